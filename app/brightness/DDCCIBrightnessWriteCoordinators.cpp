/*
 * Carries out DDC/CI brightness writes on channels that were admitted earlier. Each operation
 * takes its instance's lock, looks up the channel's display, framebuffer and interface on the bus
 * again, and hands them to a policy together with a read and a write callback. The callbacks share
 * one connection that opens at first use and closes when the operation returns, so a policy that
 * refuses before calling either one never opens the interface. Recovery adds a stage in front: the
 * connection is made only for an entry that has been admitted.
 */
#include "app/brightness/DDCCIBrightnessWriteCoordinators.hpp"

#include "core/brightness/DDCCIBrightnessCodec.hpp"

namespace zolvat {

namespace {

// The display, framebuffer and interface a channel is bound to, as the bus shows them now. One that
// is gone is an empty candidate (offline, registry identifier 0), so the binding test refuses it.
struct CurrentPath {
    DDCCIDisplayCandidate display;
    DDCCIFramebufferCandidate framebuffer;
    DDCCIBrightnessReadDiscovery::InterfaceHandle interface;
};

// Each search that matches nothing leaves its member as constructed, so the caller gets a partial
// path and no error. Interfaces are searched only under the framebuffer that was found.
CurrentPath currentPath(const DDCCIBrightnessReadDiscovery& discovery, const DDCCIChannelBinding& binding) {
    CurrentPath path;
    for (const auto& display : discovery.displayCandidates()) {
        if (display.sessionDisplayID == binding.sessionDisplayID) {
            path.display = display;
            break;
        }
    }
    for (const auto& framebuffer : discovery.framebufferCandidates()) {
        if (framebuffer.registryID == binding.framebufferRegistryID) {
            path.framebuffer = framebuffer;
            break;
        }
    }
    // Without a framebuffer there is nothing to list interfaces for, so the interface stays empty
    // as well.
    if (path.framebuffer.registryID == 0) return path;
    for (const auto& handle : discovery.interfaceHandles(path.framebuffer.registryID)) {
        if (handle.candidate.registryID == binding.interfaceRegistryID) {
            path.interface = handle;
            break;
        }
    }
    return path;
}

// One connection to an interface for the length of an operation, opened at its first use and
// closed at the end: its reads are the discovery's luminance read, its writes a set frame to the
// display's DDC/CI address. A connection that does not open reads nothing and accepts no write.
class InterfaceConnection {
public:
    InterfaceConnection(const DDCCIBrightnessReadDiscovery& discovery, const DDCCIBrightnessReadDiscovery::InterfaceHandle& handle)
        : discovery_(discovery), handle_(handle) {}
    ~InterfaceConnection() {
        // Only an open that succeeded is paired with a close; an unused or refused connection has
        // nothing to close.
        if (state_ == State::open) discovery_.bus().closeInterface(handle_.candidate.registryID);
    }
    // A copy would close the same interface a second time.
    InterfaceConnection(const InterfaceConnection&) = delete;
    InterfaceConnection& operator=(const InterfaceConnection&) = delete;

    std::optional<DDCCIBrightnessReading> read() {
        if (!opened()) return std::nullopt;
        return discovery_.readLuminance(handle_.candidate.registryID, handle_.replyTransactionType);
    }
    bool write(const Bytes& frame) {
        return opened() && discovery_.bus().sendWrite(handle_.candidate.registryID, DDCCIBrightnessCodec::displayAddress, frame);
    }

private:
    // The refused state is kept apart from unopened so that a failed open is not tried again:
    // later reads and writes of the same operation fail at once.
    enum class State { unopened, open, refused };

    bool opened() {
        if (state_ == State::unopened) {
            state_ = discovery_.bus().openInterface(handle_.candidate.registryID) ? State::open : State::refused;
        }
        return state_ == State::open;
    }

    // Held by reference, so the discovery must outlive the connection. It does here, being a
    // member of the coordinator whose method is running.
    const DDCCIBrightnessReadDiscovery& discovery_;
    DDCCIBrightnessReadDiscovery::InterfaceHandle handle_;
    State state_ = State::unopened;
};

}  // namespace

DDCCIBrightnessControlQualification DDCCIBrightnessControlCoordinator::qualify(const AdmittedDDCCIBrightnessReadChannel& channel,
                                                                               std::uint64_t topologyGeneration) {
    // Held through the bus lookups and all I2C traffic, so an apply cannot slip between the test
    // write of a qualification and its reads.
    std::lock_guard guard(operation_);
    const Date now = clock_.now();
    const CurrentPath path = currentPath(discovery_, DDCCIChannelBinding::of(channel));
    // Both callbacks below borrow this local, so they are valid only until the method returns.
    InterfaceConnection connection(discovery_, path.interface);
    return DDCCIBrightnessControlAdmissionPolicy::qualify(
        channel, path.display, path.framebuffer, path.interface.candidate, topologyGeneration, now,
        [&] { return connection.read(); }, [&](const Bytes& frame) { return connection.write(frame); });
}

DDCCIBrightnessControlApplication DDCCIBrightnessControlCoordinator::apply(std::uint16_t target,
                                                                           const DDCCIBrightnessReading& expected,
                                                                           const AdmittedDDCCIBrightnessControlChannel& channel,
                                                                           std::uint64_t topologyGeneration) {
    std::lock_guard guard(operation_);
    const Date now = clock_.now();
    // Looked up again and not remembered from the qualification, so the policy sees a display that
    // has since moved or gone.
    const CurrentPath path = currentPath(discovery_, DDCCIChannelBinding::of(channel));
    InterfaceConnection connection(discovery_, path.interface);
    return DDCCIBrightnessControlAdmissionPolicy::apply(
        target, expected, channel, path.display, path.framebuffer, path.interface.candidate, topologyGeneration, now,
        [&] { return connection.read(); }, [&](const Bytes& frame) { return connection.write(frame); });
}

DDCCIBrightnessRecoveryActuation DDCCIBrightnessRecoveryActuatorCoordinator::actuate(
    const DDCCIBrightnessRecoveryJournal& journal, const DDCCIBrightnessRecoveryEntry& entry,
    const std::optional<std::string>& currentBootIdentifier, const Bytes& installationKey,
    const AdmittedDDCCIBrightnessReadChannel& readChannel, std::uint64_t topologyGeneration) {
    std::lock_guard guard(operation_);
    const CurrentPath path = currentPath(discovery_, DDCCIChannelBinding::of(readChannel));
    // A display that is gone has no identity (the empty candidate's identifiers are 0).
    const std::optional<std::string> identity = DDCCIDisplayRecoveryIdentity::hmacSHA256(
        path.display.vendorID, path.display.productID, path.display.serialNumber, installationKey);
    // The result starts empty and stays empty on a refusal, which is how a caller tells an entry
    // that was not admitted from a restoration that ran.
    DDCCIBrightnessRecoveryActuation actuation{
        DDCCIBrightnessRecoveryActuatorPolicy::admit(journal, entry, currentBootIdentifier, identity, readChannel, clock_.now()),
        std::nullopt};
    const AdmittedDDCCIBrightnessRecoveryChannel* channel = actuation.admission.admitted();
    if (channel == nullptr) return actuation;
    InterfaceConnection connection(discovery_, path.interface);
    // The clock is read a second time, so the restoration is judged at its own start, while the
    // path is still the one looked up before the admission.
    actuation.result = DDCCIBrightnessRecoveryActuatorPolicy::restore(
        *channel, journal, path.display, path.framebuffer, path.interface.candidate, topologyGeneration, clock_.now(),
        [&] { return connection.read(); }, [&](const Bytes& frame) { return connection.write(frame); });
    return actuation;
}

}  // namespace zolvat

/*
 * Finds the one interface whose luminance readings may be believed for an external display, or
 * gives a reason for refusing. admit checks the display and topology generation, finds the
 * framebuffer with the display's identity, rules out repeated identifiers, and then weighs the
 * probe pairs of the interfaces that can send and reply. Where two framebuffers or two interfaces
 * would do, it refuses instead of choosing. An admitted channel carries the identifiers it was
 * built on, so isBound can later compare them with fresh candidates through DDCCIChannelBinding.
 */
#include "core/brightness/DDCCIBrightnessChannelAdmission.hpp"

#include <array>
#include <set>
#include <string_view>

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 2> kBusKindNames{"i2c", "displayPort"};
constexpr std::array<std::string_view, 2> kBindingNames{"physicalIdentity", "currentTopologyOnly"};
// Kept in the order of the enumerators.
constexpr std::array<std::string_view, 16> kChannelAdmissionFailureNames{
    "invalidDisplayIdentity",    "ambiguousDisplayIdentity",     "displayUnavailable",
    "builtInDisplay",            "invalidTopologyGeneration",    "duplicateFramebufferIdentity",
    "framebufferUnavailable",    "ambiguousFramebuffer",         "duplicateInterfaceIdentity",
    "duplicateProbeIdentity",    "interfaceUnavailable",         "noQualifiedLuminanceInterface",
    "ambiguousLuminanceInterface", "invalidProbeCadence",        "staleProbe",
    "changedDisplayRange"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(DDCCIBusKind, kBusKindNames)
ZOLVAT_DEFINE_ENUM_TEXT(DDCCIBindingStrength, kBindingNames)
ZOLVAT_DEFINE_ENUM_TEXT(DDCCIBrightnessChannelAdmissionFailure, kChannelAdmissionFailureNames)

std::optional<DDCCIBrightnessChannelAdmissionFailure> DDCCIBrightnessChannelAdmission::refusal() const {
    // Empty exactly when a channel was admitted, so it complements admitted().
    if (const auto* failure = std::get_if<DDCCIBrightnessChannelAdmissionFailure>(&value)) return *failure;
    return std::nullopt;
}

// The display is compared with the binding and the framebuffer with the display, so all three must
// carry the same identity. A serial number that changes to or from 0 breaks the binding as well.
// The bus kind is not part of it.
bool DDCCIChannelBinding::holds(const DDCCIDisplayCandidate& display, const DDCCIFramebufferCandidate& framebuffer,
                                const DDCCIInterfaceCandidate& interface, std::uint64_t generation) const {
    return generation == topologyGeneration && display.sessionDisplayID == sessionDisplayID &&
           display.vendorID == vendorID && display.productID == productID && display.serialNumber == serialNumber &&
           display.isOnline && display.isActive && !display.isBuiltIn && framebuffer.registryID == framebufferRegistryID &&
           framebuffer.vendorID == display.vendorID && framebuffer.productID == display.productID &&
           framebuffer.serialNumber == display.serialNumber && interface.registryID == interfaceRegistryID &&
           interface.framebufferRegistryID == framebuffer.registryID && interface.busIndex == busIndex &&
           interface.supportsSimpleSend && interface.supportsDDCCIReply;
}

bool AdmittedDDCCIBrightnessReadChannel::isBound(const DDCCIDisplayCandidate& display,
                                                 const DDCCIFramebufferCandidate& framebuffer,
                                                 const DDCCIInterfaceCandidate& interface,
                                                 std::uint64_t generation) const {
    return DDCCIChannelBinding::of(*this).holds(display, framebuffer, interface, generation);
}

namespace DDCCIBrightnessChannelAdmissionPolicy {

// The channel's constructor is private and open only to this friend, so code elsewhere can copy an
// admitted channel but not make a blank one.
struct Access {
    static AdmittedDDCCIBrightnessReadChannel make() { return AdmittedDDCCIBrightnessReadChannel(); }
};

namespace {
using ChannelAdmissionFailure = DDCCIBrightnessChannelAdmissionFailure;

DDCCIBrightnessChannelAdmission refusedChannel(ChannelAdmissionFailure failure) { return {failure}; }

// Checks run in the order cadence, age, range, and the first that fails is the one reported.
std::optional<ChannelAdmissionFailure> probeProblem(const DDCCILuminanceProbePair& pair, Date now) {
    const double gap = pair.secondCapturedAt.timeIntervalSince(pair.firstCapturedAt);
    // Written as a negated range so that a NaN gap is refused too. Readings 0.5 seconds apart
    // pass; 0.05 or 2.5 seconds apart, or in reverse order, fail.
    if (!(gap >= minimumProbeInterval && gap <= maximumProbeInterval)) return ChannelAdmissionFailure::invalidProbeCadence;
    const double age = now.timeIntervalSince(pair.secondCapturedAt);
    // Age counts from the second reading. One stamped after `now` has a negative age and is
    // treated as stale.
    if (!(age >= 0 && age <= maximumProbeAge)) return ChannelAdmissionFailure::staleProbe;
    // Only the maximum has to agree. The current value may move between the readings, so 50 of 100
    // followed by 60 of 100 passes.
    if (pair.first.maximumValue != pair.second.maximumValue) return ChannelAdmissionFailure::changedDisplayRange;
    return std::nullopt;
}
}  // namespace

DDCCIBrightnessChannelAdmission admit(const DDCCIDisplayCandidate& display,
                                      const std::vector<DDCCIFramebufferCandidate>& framebuffers,
                                      const std::vector<DDCCIInterfaceCandidate>& interfaces,
                                      const std::vector<DDCCILuminanceProbePair>& probes, std::size_t identityCount,
                                      std::uint64_t topologyGeneration, Date now) {
    // A serial number of 0 is accepted here; it only weakens the binding strength set at the end.
    if (display.vendorID == 0 || display.productID == 0 || display.sessionDisplayID == 0) {
        return refusedChannel(ChannelAdmissionFailure::invalidDisplayIdentity);
    }
    // The display counts itself, so 1 means unique. A count of 0 is refused as well.
    if (identityCount != 1) return refusedChannel(ChannelAdmissionFailure::ambiguousDisplayIdentity);
    if (!display.isOnline || !display.isActive) return refusedChannel(ChannelAdmissionFailure::displayUnavailable);
    if (display.isBuiltIn) return refusedChannel(ChannelAdmissionFailure::builtInDisplay);
    if (topologyGeneration == 0) return refusedChannel(ChannelAdmissionFailure::invalidTopologyGeneration);

    // Checked over all framebuffers, not just the matching one. A single registry ID of 0 gets
    // through here but is skipped by the match below.
    std::set<std::uint64_t> framebufferIDs;
    for (const auto& framebuffer : framebuffers) {
        if (!framebufferIDs.insert(framebuffer.registryID).second) return refusedChannel(ChannelAdmissionFailure::duplicateFramebufferIdentity);
    }
    const DDCCIFramebufferCandidate* matching = nullptr;
    for (const auto& framebuffer : framebuffers) {
        // Serial numbers are compared even when they are 0, so a display that reports none matches
        // only a framebuffer that reports none.
        if (framebuffer.registryID != 0 && framebuffer.vendorID == display.vendorID &&
            framebuffer.productID == display.productID && framebuffer.serialNumber == display.serialNumber) {
            if (matching) return refusedChannel(ChannelAdmissionFailure::ambiguousFramebuffer);
            matching = &framebuffer;
        }
    }
    if (!matching) return refusedChannel(ChannelAdmissionFailure::framebufferUnavailable);

    std::set<std::uint64_t> interfaceIDs;
    for (const auto& interface : interfaces) {
        // An ID of 0 is refused under the same reason as a repeated one. One such interface
        // refuses the whole admission, even if it belongs to another framebuffer.
        if (interface.registryID == 0 || !interfaceIDs.insert(interface.registryID).second) {
            return refusedChannel(ChannelAdmissionFailure::duplicateInterfaceIdentity);
        }
    }
    std::set<std::uint64_t> probeIDs;
    for (const auto& probe : probes) {
        if (!probeIDs.insert(probe.interfaceRegistryID).second) return refusedChannel(ChannelAdmissionFailure::duplicateProbeIdentity);
    }

    // Holds pointers into the caller's vector, which stays unchanged during the call.
    std::vector<const DDCCIInterfaceCandidate*> eligible;
    for (const auto& interface : interfaces) {
        if (interface.framebufferRegistryID == matching->registryID && interface.supportsSimpleSend &&
            interface.supportsDDCCIReply) {
            eligible.push_back(&interface);
        }
    }
    if (eligible.empty()) return refusedChannel(ChannelAdmissionFailure::interfaceUnavailable);

    // Remembers the first probe problem in interface order, and matters only if no interface
    // qualifies. A stale first interface and a good second one admit the second; a stale first and
    // a badly timed second give staleProbe.
    std::optional<ChannelAdmissionFailure> pending;
    std::vector<std::pair<const DDCCIInterfaceCandidate*, const DDCCILuminanceProbePair*>> qualified;
    for (const auto* interface : eligible) {
        const DDCCILuminanceProbePair* pair = nullptr;
        for (const auto& probe : probes) {
            if (probe.interfaceRegistryID == interface->registryID) pair = &probe;
        }
        // An interface without probes leaves `pending` alone. If that holds for every eligible
        // interface, the result is noQualifiedLuminanceInterface.
        if (!pair) continue;  // probe identities are distinct, so at most one matched
        if (std::optional<ChannelAdmissionFailure> problem = probeProblem(*pair, now)) {
            if (!pending) pending = problem;
            continue;
        }
        qualified.emplace_back(interface, pair);
    }
    // Tested before the empty case so that `front` below is reached with exactly one entry.
    if (qualified.size() > 1) return refusedChannel(ChannelAdmissionFailure::ambiguousLuminanceInterface);
    if (qualified.empty()) return refusedChannel(pending.value_or(ChannelAdmissionFailure::noQualifiedLuminanceInterface));

    const auto [interface, pair] = qualified.front();
    AdmittedDDCCIBrightnessReadChannel channel = Access::make();
    channel.sessionDisplayID = display.sessionDisplayID;
    channel.vendorID = display.vendorID;
    channel.productID = display.productID;
    channel.serialNumber = display.serialNumber;
    channel.framebufferRegistryID = matching->registryID;
    channel.interfaceRegistryID = interface->registryID;
    channel.busIndex = interface->busIndex;
    // The later reading is taken, which matches observedAt below. The maximum is the same in both
    // readings, as probeProblem has checked.
    channel.currentValue = pair->second.currentValue;
    channel.maximumValue = pair->second.maximumValue;
    // Without a serial number, two units of the same model cannot be told apart by identity, so
    // the binding rests on the current topology alone.
    channel.bindingStrength =
        display.serialNumber != 0 ? DDCCIBindingStrength::physicalIdentity : DDCCIBindingStrength::currentTopologyOnly;
    // Never 0 here, because admit refused that above. A default-constructed binding therefore
    // cannot match an admitted channel's generation.
    channel.topologyGeneration = topologyGeneration;
    channel.observedAt = pair->secondCapturedAt;
    return {channel};
}

}  // namespace DDCCIBrightnessChannelAdmissionPolicy

}  // namespace zolvat

/*
 * Finds external displays whose brightness can be read over DDC/CI and records an admission
 * verdict for each. A probe pairs displays with framebuffers by vendor, product and serial number,
 * reads the luminance twice through each I2C interface it can open on a sole match, and leaves the
 * verdict to the admission policy. Recovery observation runs the same probe, then keeps the
 * admitted displays that the recovery journal names. The asynchronous forms run this blocking work
 * on a queue.
 */
#include "app/brightness/DDCCIBrightnessReadDiscovery.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "core/brightness/DDCCIBrightnessCodec.hpp"

namespace zolvat {

namespace {

// A registry number that fits 32 bits unsigned; nothing otherwise.
std::optional<std::uint32_t> unsigned32(const JSONObject& info, std::string_view key) {
    const JSONValue* value = info.find(key);
    if (value == nullptr || !value->isNumber()) return std::nullopt;
    const double number = value->asNumber();
    // Written as a negation so that NaN, which fails every comparison, is refused too. The range
    // is checked before the casts, since converting an out-of-range double is undefined. The round
    // trip refuses fractions: 16.5 becomes 16 and no longer matches.
    if (!(number >= 0) || number >= 4294967296.0 || number != static_cast<double>(static_cast<std::uint64_t>(number))) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

// Gives nothing for a missing or non-numeric entry and cuts a fraction toward zero, so 2.9 becomes
// 2.
std::optional<std::int64_t> integer(const std::optional<JSONValue>& value) {
    if (!value || !value->isNumber()) return std::nullopt;
    return static_cast<std::int64_t>(value->asNumber());
}

}  // namespace

std::vector<DDCCIDisplayCandidate> DDCCIBrightnessReadDiscovery::displayCandidates() const {
    std::optional<std::vector<platform::DDCCIOnlineDisplay>> displays = bus_.onlineDisplays();
    // Too many displays give no candidates instead of a shortened list, which could hide a second
    // display of the same identity from the count in probe().
    if (!displays || displays->empty() || displays->size() > maximumDisplayCount) return {};
    std::vector<DDCCIDisplayCandidate> candidates;
    for (const auto& d : *displays) {
        candidates.push_back({d.displayID, d.vendorNumber, d.modelNumber, d.serialNumber, d.isOnline, d.isActive, d.isBuiltin});
    }
    return candidates;
}

std::vector<DDCCIFramebufferCandidate> DDCCIBrightnessReadDiscovery::framebufferCandidates() const {
    std::optional<std::vector<platform::DDCCIFramebufferService>> services = bus_.framebuffers();
    if (!services) return {};
    std::vector<DDCCIFramebufferCandidate> candidates;
    for (const auto& service : *services) {
        if (!service.registryID || *service.registryID == 0 || !service.displayInfo) continue;
        auto vendor = unsigned32(*service.displayInfo, "DisplayVendorID");
        auto product = unsigned32(*service.displayInfo, "DisplayProductID");
        auto serial = unsigned32(*service.displayInfo, "DisplaySerialNumber");
        // All three numbers are needed to match a display. A serial number of zero still passes;
        // only a missing or malformed one drops the framebuffer.
        if (!vendor || !product || !serial) continue;
        candidates.push_back({*service.registryID, *vendor, *product, *serial});
    }
    return candidates;
}

std::vector<DDCCIBrightnessReadDiscovery::InterfaceHandle> DDCCIBrightnessReadDiscovery::interfaceHandles(
    std::uint64_t framebufferRegistryID) const {
    std::optional<std::int64_t> count = bus_.i2cInterfaceCount(framebufferRegistryID);
    // A count above the limit is refused as a whole, not cut down to it.
    if (!count || *count <= 0 || *count > maximumInterfaceCount) return {};
    std::vector<InterfaceHandle> handles;
    for (std::uint32_t bus = 0; bus < static_cast<std::uint32_t>(*count); ++bus) {
        std::optional<platform::DDCCII2CInterfaceService> service = bus_.i2cInterface(framebufferRegistryID, bus);
        if (!service || !service->registryID || *service->registryID == 0) continue;
        std::optional<std::int64_t> busType = integer(service->busType);
        // An empty optional differs from both numbers, so an interface without a readable bus type
        // is skipped here as well.
        if (busType != 1 && busType != 2) continue;
        std::optional<std::int64_t> transactions = integer(service->transactionTypes);
        // Transaction type n is bit n of this mask. Type 1 is required for sending, and type 2 is
        // preferred for the reply. A mask of 6 therefore gives reply type 2, a mask of 2 falls
        // back to reply type 1, and a mask of 4 is skipped because it cannot send.
        if (!transactions || (*transactions & 2) == 0) continue;
        const std::uint32_t replyType = (*transactions & 4) != 0 ? 2 : 1;
        handles.push_back({.candidate = {.registryID = *service->registryID,
                                         .framebufferRegistryID = framebufferRegistryID,
                                         .busIndex = static_cast<std::uint8_t>(bus),
                                         .busKind = busType == 1 ? DDCCIBusKind::i2c : DDCCIBusKind::displayPort,
                                         .supportsSimpleSend = true,
                                         .supportsDDCCIReply = true},
                           .replyTransactionType = replyType});
    }
    return handles;
}

// Makes one attempt, without a retry, on an interface that the caller has already opened. A
// refused send, a bus error, a reply of the wrong length and a reply the codec rejects all give
// nothing, so callers cannot tell them apart.
std::optional<DDCCIBrightnessReading> DDCCIBrightnessReadDiscovery::readLuminance(std::uint64_t interfaceRegistryID,
                                                                                  std::uint32_t replyTransactionType) const {
    platform::DDCCII2CRequest request;
    request.sendTransactionType = 1;
    request.replyTransactionType = replyTransactionType;
    request.sendAddress = DDCCIBrightnessCodec::displayAddress;
    request.replyAddress = 0x6F;
    request.sendSubAddress = 0;
    request.replySubAddress = DDCCIBrightnessCodec::hostAddress;
    request.minReplyDelay = 10;
    request.sendBuffer = DDCCIBrightnessCodec::makeLuminanceReadRequest();
    // The check after the request demands exactly this length, so the two numbers must change
    // together.
    request.replyByteCount = 11;
    const platform::DDCCII2CResult result = bus_.sendRequest(interfaceRegistryID, request);
    if (!result.sent || result.result != 0 || result.reply.size() != 11) return std::nullopt;
    try {
        return DDCCIBrightnessCodec::parseLuminanceReply(result.reply);
    } catch (const DDCCIBrightnessCodecError&) {
        return std::nullopt;
    }
}

DDCCIBrightnessReadProbeCoordinator::DDCCIBrightnessReadProbeCoordinator(platform::DDCCIDisplayBus& bus, const Clock& clock, Sleep sleep)
    : discovery_(bus), clock_(clock), sleep_(std::move(sleep)), queue_("com.mervadon.zolvat.ddc-read-probe") {
    // This default blocks the thread that runs the probe, so a direct call to probe() holds up its
    // caller for each wait.
    if (!sleep_) sleep_ = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
}

// The generation is only passed on to the snapshot and the policy; nothing here checks that the
// displays stayed the same during the probe.
DDCCIBrightnessReadDiscovery::Snapshot DDCCIBrightnessReadProbeCoordinator::probe(std::uint64_t topologyGeneration) {
    DDCCIBrightnessReadDiscovery::Snapshot snapshot;
    snapshot.topologyGeneration = topologyGeneration;
    snapshot.capturedAt = clock_.now();

    std::vector<DDCCIDisplayCandidate> displays;
    for (const auto& candidate : discovery_.displayCandidates()) {
        if (!candidate.isBuiltIn) displays.push_back(candidate);
    }
    const std::vector<DDCCIFramebufferCandidate> framebuffers = discovery_.framebufferCandidates();
    auto sameIdentity = [](const auto& a, const auto& b) {
        return a.vendorID == b.vendorID && a.productID == b.productID && a.serialNumber == b.serialNumber;
    };

    for (const auto& display : displays) {
        // The display counts itself: a unique one gives 1, while two monitors with equal numbers
        // give 2 for both. Built-in panels were removed above and do not add to it.
        const auto identityCount = static_cast<std::size_t>(
            std::count_if(displays.begin(), displays.end(), [&](const auto& other) { return sameIdentity(other, display); }));
        std::vector<const DDCCIFramebufferCandidate*> matching;
        for (const auto& framebuffer : framebuffers) {
            if (sameIdentity(framebuffer, display)) matching.push_back(&framebuffer);
        }
        std::vector<DDCCIInterfaceCandidate> interfaces;
        std::vector<DDCCILuminanceProbePair> pairs;
        // With no match or several, it is not clear which framebuffer drives the display, so no
        // interface is opened. The policy is still asked, with empty lists, and the display still
        // gets a verdict.
        if (matching.size() == 1) {
            for (const auto& handle : discovery_.interfaceHandles(matching.front()->registryID)) {
                // Listed before the attempt to open it, so the policy also sees interfaces that
                // gave no readings.
                interfaces.push_back(handle.candidate);
                const std::uint64_t id = handle.candidate.registryID;
                if (!discovery_.bus().openInterface(id)) {
                    std::optional<std::string> reason = discovery_.bus().unavailableReason(id);
                    auto& reasons = snapshot.unopenedBusReasons;
                    // Several interfaces can fail for the same reason, which is then reported
                    // once.
                    if (reason && std::find(reasons.begin(), reasons.end(), *reason) == reasons.end()) reasons.push_back(*reason);
                    continue;
                }
                std::optional<DDCCIBrightnessReading> first = discovery_.readLuminance(id, handle.replyTransactionType);
                if (first) {
                    const Date firstAt = clock_.now();
                    // The pause separates the two readings, and each keeps its own time. A pair is
                    // recorded only when both succeed; whether their values agree is not judged
                    // here.
                    sleep_(0.1);
                    std::optional<DDCCIBrightnessReading> second = discovery_.readLuminance(id, handle.replyTransactionType);
                    if (second) pairs.push_back({id, *first, *second, firstAt, clock_.now()});
                }
                // Reached after failed reads too, so an opened interface does not stay open when
                // the loop moves on.
                discovery_.bus().closeInterface(id);
            }
        }
        snapshot.admissions.emplace(display.sessionDisplayID,
                                    DDCCIBrightnessChannelAdmissionPolicy::admit(display, framebuffers, interfaces, pairs,
                                                                                 identityCount, topologyGeneration, clock_.now()));
    }
    for (const auto& display : displays) snapshot.displays.emplace(display.sessionDisplayID, display);
    return snapshot;
}

// The queued work uses this object, which must still exist when it runs. The callback is called
// from that work, so a caller that needs another thread has to switch there itself.
void DDCCIBrightnessReadProbeCoordinator::probeAsync(std::uint64_t topologyGeneration,
                                                     std::function<void(DDCCIBrightnessReadDiscovery::Snapshot)> done) {
    queue_.submit([this, topologyGeneration, done = std::move(done)] { done(probe(topologyGeneration)); });
}

DDCCIBrightnessRecoveryObservationCoordinator::DDCCIBrightnessRecoveryObservationCoordinator(
    platform::DDCCIDisplayBus& bus, const Clock& clock, DDCCIBrightnessReadProbeCoordinator::Sleep sleep)
    : readCoordinator_(bus, clock, std::move(sleep)), queue_("com.mervadon.zolvat.ddc-recovery-observation") {}

std::vector<DDCCIBrightnessRecoveryObservation> DDCCIBrightnessRecoveryObservationCoordinator::observe(
    const DDCCIBrightnessRecoveryEnvironment& environment, std::uint64_t topologyGeneration) {
    // Without journal entries there is nothing to compare, and the bus is left alone.
    if (!environment.journal || environment.journal->entries.empty()) return {};
    std::set<std::string> identities;
    for (const auto& entry : environment.journal->entries) identities.insert(entry.displayIdentityHMACSHA256);

    const DDCCIBrightnessReadDiscovery::Snapshot snapshot = readCoordinator_.probe(topologyGeneration);
    std::vector<DDCCIBrightnessRecoveryObservation> observations;
    for (const auto& [id, display] : snapshot.displays) {
        // The journal names displays by keyed digest, so each connected display is hashed with the
        // installation key and looked up by the result. A display without a digest is skipped.
        std::optional<std::string> digest = DDCCIDisplayRecoveryIdentity::hmacSHA256(display.vendorID, display.productID,
                                                                                     display.serialNumber, environment.installationKey);
        if (!digest || !identities.contains(*digest)) continue;
        auto admission = snapshot.admissions.find(id);
        if (admission == snapshot.admissions.end()) continue;
        const AdmittedDDCCIBrightnessReadChannel* channel = admission->second.admitted();
        // Being admitted is not enough here: a channel bound by anything other than physical
        // identity is left out, as it could attribute the reading to the wrong display.
        if (!channel || channel->bindingStrength != DDCCIBindingStrength::physicalIdentity) continue;
        observations.push_back({*digest, {channel->currentValue, channel->maximumValue}, topologyGeneration, channel->observedAt});
    }
    // Orders the result by digest instead of by session display identifier; equal digests keep the
    // snapshot's order.
    std::stable_sort(observations.begin(), observations.end(), [](const auto& a, const auto& b) {
        return a.displayIdentityHMACSHA256 < b.displayIdentityHMACSHA256;
    });
    return observations;
}

void DDCCIBrightnessRecoveryObservationCoordinator::observeAsync(
    DDCCIBrightnessRecoveryEnvironment environment, std::uint64_t topologyGeneration,
    std::function<void(std::vector<DDCCIBrightnessRecoveryObservation>)> done) {
    // The environment is moved into the work, so the caller need not keep it. observe() uses the
    // reader's blocking probe(), so the waits happen on this queue and not on the reader's own.
    queue_.submit([this, environment = std::move(environment), topologyGeneration, done = std::move(done)] {
        done(observe(environment, topologyGeneration));
    });
}

}  // namespace zolvat

/*
 * Puts a display back to the brightness recorded in a recovery journal, in two stages. Admission
 * compares the journal entry with the current boot, display identity and a recent reading, and
 * issues a channel that carries the values and a digest of the journal. Restoring checks that
 * channel against the journal and topology again, then reads, writes at most once and judges by a
 * final read. A brightness that is neither the original nor the target is treated as someone
 * else's choice and left alone.
 */
#include "core/brightness/DDCCIBrightnessRecoveryActuator.hpp"

#include <array>
#include <string_view>

#include "base/Crypto.hpp"
#include "core/brightness/DDCCIBrightnessCodec.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 13> kActuatorFailureNames{
    "invalidJournal",  "journalChanged",      "bootChanged",     "displayIdentityChanged", "observationExpired",
    "observationNotPhysical", "displayRangeChanged", "targetNoLongerOwned", "authorityExpired", "topologyChanged",
    "readUnavailable", "writeRejected",       "readbackMismatch"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(DDCCIBrightnessRecoveryActuatorFailure, kActuatorFailureNames)

std::optional<DDCCIBrightnessRecoveryActuatorFailure> DDCCIBrightnessRecoveryActuatorAdmission::refusal() const {
    if (const auto* failure = std::get_if<DDCCIBrightnessRecoveryActuatorFailure>(&value)) return *failure;
    return std::nullopt;
}

namespace DDCCIBrightnessRecoveryActuatorPolicy {

struct Access {
    static AdmittedDDCCIBrightnessRecoveryChannel make() { return AdmittedDDCCIBrightnessRecoveryChannel(); }
};

namespace {

using ActuatorFailure = DDCCIBrightnessRecoveryActuatorFailure;
using ActuationResult = DDCCIBrightnessRecoveryActuationResult;

// Any standard exception while encoding or hashing becomes nullopt, which admission reports as
// invalidJournal and restoring as journalChanged.
std::optional<std::string> digestOf(const DDCCIBrightnessRecoveryJournal& journal, Date now) {
    try {
        return hexEncodedDigest(Crypto::sha256(DDCCIBrightnessRecoveryCodec::encode(journal, now)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Both ends are included. A negative age, from a timestamp later than now, is refused, and so is
// NaN.
bool isAgeWithin(double age, double maximum) { return age >= 0 && age <= maximum; }

}  // namespace

// Works on the given facts alone and sends nothing to the display. The first failed check decides
// the reason, with the journal tested before boot, identity and reading.
DDCCIBrightnessRecoveryActuatorAdmission admit(const DDCCIBrightnessRecoveryJournal& journal,
                                               const DDCCIBrightnessRecoveryEntry& entry,
                                               const std::optional<std::string>& currentBootIdentifier,
                                               const std::optional<std::string>& currentDisplayIdentity,
                                               const AdmittedDDCCIBrightnessReadChannel& channel, Date now) {
    std::optional<std::string> digest = digestOf(journal, now);
    if (!digest) return {ActuatorFailure::invalidJournal};
    std::vector<DDCCIBrightnessRecoveryEntry> matching;
    for (const auto& candidate : journal.entries) {
        if (candidate.displayIdentityHMACSHA256 == entry.displayIdentityHMACSHA256) matching.push_back(candidate);
    }
    // One comparison covers three faults: no entry for this identity, several of them, or a single
    // one that differs from the entry passed in. Two entries with the same identity are refused
    // even if they are equal.
    if (matching != std::vector<DDCCIBrightnessRecoveryEntry>{entry}) return {ActuatorFailure::invalidJournal};
    // An unknown boot identifier counts as a changed one, and the display identity below is
    // handled the same way.
    if (!currentBootIdentifier || *currentBootIdentifier != journal.bootIdentifier) return {ActuatorFailure::bootChanged};
    if (!currentDisplayIdentity || *currentDisplayIdentity != entry.displayIdentityHMACSHA256) {
        return {ActuatorFailure::displayIdentityChanged};
    }
    if (channel.bindingStrength != DDCCIBindingStrength::physicalIdentity) return {ActuatorFailure::observationNotPhysical};
    if (!isAgeWithin(now.timeIntervalSince(channel.observedAt), maximumObservationAge)) return {ActuatorFailure::observationExpired};
    if (channel.maximumValue != entry.maximumValue) return {ActuatorFailure::displayRangeChanged};
    // The display must still show the value the entry recorded as its target. With original 80 and
    // target 30, a reading of 45 means that something else has set it since.
    if (channel.currentValue != entry.targetValue) return {ActuatorFailure::targetNoLongerOwned};

    AdmittedDDCCIBrightnessRecoveryChannel admitted = Access::make();
    admitted.sessionDisplayID = channel.sessionDisplayID;
    admitted.vendorID = channel.vendorID;
    admitted.productID = channel.productID;
    admitted.serialNumber = channel.serialNumber;
    admitted.framebufferRegistryID = channel.framebufferRegistryID;
    admitted.interfaceRegistryID = channel.interfaceRegistryID;
    admitted.busIndex = channel.busIndex;
    admitted.topologyGeneration = channel.topologyGeneration;
    admitted.displayIdentityHMACSHA256 = entry.displayIdentityHMACSHA256;
    admitted.originalValue = entry.originalValue;
    admitted.targetValue = channel.currentValue;
    admitted.maximumValue = channel.maximumValue;
    // Ties the channel to this exact journal; restoring recomputes the digest and refuses if it
    // differs.
    admitted.journalSHA256 = *digest;
    admitted.admittedAt = now;
    return {admitted};
}

// Expects a channel from admission and the journal it was made from. The flag given to failed is
// true when a read fails or the display still shows the target after the write, and false for the
// other failures.
ActuationResult restore(const AdmittedDDCCIBrightnessRecoveryChannel& channel, const DDCCIBrightnessRecoveryJournal& journal,
               const DDCCIDisplayCandidate& display, const DDCCIFramebufferCandidate& framebuffer,
               const DDCCIInterfaceCandidate& interface, std::uint64_t topologyGeneration, Date now,
               const ReadOperation& read, const WriteOperation& write) {
    std::optional<std::string> digest = digestOf(journal, now);
    if (!digest || *digest != channel.journalSHA256) return ActuationResult::failed(ActuatorFailure::journalChanged, false);
    bool entryFound = false;
    for (const auto& entry : journal.entries) {
        // All four fields must match within one entry; matches spread over several entries do not
        // count.
        entryFound = entryFound || (entry.displayIdentityHMACSHA256 == channel.displayIdentityHMACSHA256 &&
                                    entry.originalValue == channel.originalValue &&
                                    entry.targetValue == channel.targetValue && entry.maximumValue == channel.maximumValue);
    }
    if (!entryFound) return ActuationResult::failed(ActuatorFailure::journalChanged, false);
    // Measured from admission, not from the reading that admission relied on.
    if (!isAgeWithin(now.timeIntervalSince(channel.admittedAt), maximumAuthorityAge)) {
        return ActuationResult::failed(ActuatorFailure::authorityExpired, false);
    }
    const bool bound = DDCCIChannelBinding::of(channel).holds(display, framebuffer, interface, topologyGeneration);
    if (!bound) return ActuationResult::failed(ActuatorFailure::topologyChanged, false);

    std::optional<DDCCIBrightnessReading> before = read();
    if (!before) return ActuationResult::failed(ActuatorFailure::readUnavailable, true);
    if (before->maximumValue != channel.maximumValue) return ActuationResult::failed(ActuatorFailure::displayRangeChanged, false);
    // Tested before the target, so a display already at its original value, or an entry whose two
    // values are equal, counts as restored without a write.
    if (before->currentValue == channel.originalValue) return ActuationResult::of(ActuationResult::Case::restored);
    // With original 80 and target 30, a reading of 30 goes on to the write, while 45 ends here
    // untouched.
    if (before->currentValue != channel.targetValue) return ActuationResult::of(ActuationResult::Case::externalOverrideAccepted);

    Bytes frame;
    try {
        // The codec throws for a zero maximum or an original above the maximum; such values came
        // from the journal, hence the reason below.
        frame = DDCCIBrightnessCodec::makeLuminanceWriteRequest(channel.originalValue, channel.maximumValue);
    } catch (const DDCCIBrightnessCodecError&) {
        return ActuationResult::failed(ActuatorFailure::invalidJournal, false);
    }
    // The answer is kept but does not end the attempt, because the display may have changed
    // despite a rejection. The read that follows decides: a rejected write that still shows the
    // original value counts as restored.
    const bool accepted = write(frame);
    std::optional<DDCCIBrightnessReading> after = read();
    if (!after) return ActuationResult::failed(ActuatorFailure::readUnavailable, true);
    if (after->maximumValue != channel.maximumValue) return ActuationResult::failed(ActuatorFailure::displayRangeChanged, false);
    if (after->currentValue == channel.originalValue) return ActuationResult::of(ActuationResult::Case::restored);
    if (after->currentValue == channel.targetValue) {
        // Only here does the write's answer matter, to tell a display that accepted the frame
        // without changing from one that refused it.
        return ActuationResult::failed(accepted ? ActuatorFailure::readbackMismatch : ActuatorFailure::writeRejected, true);
    }
    // A third value after the write is accepted as an outside change, with no second attempt to
    // force the original.
    return ActuationResult::of(ActuationResult::Case::externalOverrideAccepted);
}

}  // namespace DDCCIBrightnessRecoveryActuatorPolicy

}  // namespace zolvat

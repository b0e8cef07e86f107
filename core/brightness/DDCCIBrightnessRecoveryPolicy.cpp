/*
 * Turns one journal entry and what is known about its display into a decision through a chain of
 * checks, where the first that applies wins. The brightness values are compared last, once boot,
 * identity and maximum have matched. Nothing is written here; carrying out the decision is left to
 * the caller.
 */
#include "core/brightness/DDCCIBrightnessRecoveryPolicy.hpp"

namespace zolvat::DDCCIBrightnessRecoveryPolicy {

DDCCIBrightnessRecoveryDecision decide(const DDCCIBrightnessRecoveryEntry& entry, const std::string& journalBootIdentifier,
                                       const std::optional<std::string>& currentBootIdentifier,
                                       const std::optional<std::string>& currentDisplayIdentity,
                                       const std::optional<DDCCIBrightnessReading>& reading) {
    using Decision = DDCCIBrightnessRecoveryDecision;
    using Case = Decision::Case;
    // Boot and identity first: an entry that cannot be tied to this boot and display is never acted on.
    if (!currentBootIdentifier || *currentBootIdentifier != journalBootIdentifier) return Decision::of(Case::manualReviewRequired);
    if (!currentDisplayIdentity || *currentDisplayIdentity != entry.displayIdentityHMACSHA256) {
        return Decision::of(Case::manualReviewRequired);
    }
    if (!reading) return Decision::of(Case::retryLater);
    if (reading->maximumValue != entry.maximumValue) return Decision::of(Case::manualReviewRequired);
    // With original 40 and target 70, a reading of 40 clears the entry, 70 restores 40, and 55
    // counts as a change from elsewhere and is left alone.
    if (reading->currentValue == entry.originalValue) return Decision::of(Case::clearWithoutWrite);
    if (reading->currentValue == entry.targetValue) return Decision::restoreOriginal(entry.originalValue);
    return Decision::of(Case::relinquishExternalOverride);
}

}  // namespace zolvat::DDCCIBrightnessRecoveryPolicy

/*
 * Tests a journal against a fixed sequence of rules and returns the first one broken. The sequence
 * runs from the schema through identifiers, digests and builds to the fan set, and ends with the
 * rules that relate times, phase and attempt count to each other. The functions keep no state: the
 * current time and the limits on lease length and clock skew come from the caller. The identifier
 * check is shared with the observation admission, which applies it to the boot identifier.
 */
#include "core/fan/FanRecoveryJournalValidator.hpp"

#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

// Same order and number as the enumerators; a new rule needs its name at the matching place.
constexpr std::array<std::string_view, 12> kValidationErrorNames{
    "unsupportedSchema",     "invalidBootIdentifier", "invalidModelIdentifier",     "invalidDigest",
    "invalidHelperBuild",    "invalidGuardianBuild",  "invalidOperatingSystemBuild", "invalidAuthorityCampaign",
    "invalidFanSet",         "invalidLease",          "invalidTimeline",            "invalidRestorationEvidence",
};

// Counts characters of text, not raw digest bytes: 64 hex digits spell 32 bytes.
constexpr std::size_t kDigestBytes = 64;
constexpr std::string_view kBuildExtras = "._-";

bool isLowercaseHexDigest(std::string_view text) {
    return text.size() == kDigestBytes && !containsNonLowercaseHexCharacter(text);
}

bool isJournalBuild(std::string_view text) { return FanRecoveryJournalValidator::isValidIdentifier(text, 32, kBuildExtras); }

// The lease must be issued no later than the journal was created and must last longer than zero.
// With a maximum of 60 seconds, a lease issued at 100 may expire at 160 but not at 161.
bool hasValidLease(const FanRecoveryJournal& journal, Seconds maximumLeaseDuration) {
    const FanControlLease& lease = journal.lease;
    return lease.issuedAt <= journal.createdAt && lease.expiresAt > lease.issuedAt &&
           timeBetween(lease.issuedAt, lease.expiresAt) <= maximumLeaseDuration;
}

bool hasValidRestorationEvidence(const FanRecoveryJournal& journal) {
    std::int64_t count = journal.restorationAttemptCount;
    // With the maximum of 3, counts 0 to 3 pass in principle; the phase then narrows them.
    if (count < 0 || count > FanRecoveryJournalValidator::maximumRestorationAttempts) return false;
    const auto& verifiedAt = journal.restorationVerifiedAt;
    switch (journal.phase) {
        case FanRecoveryJournalPhase::prepared:
        case FanRecoveryJournalPhase::boostActive: return count == 0 && !verifiedAt;
        // A pending restoration has at least one attempt on record, so count 0 is refused here
        // although it is required in the two phases above.
        case FanRecoveryJournalPhase::restorationPending: return count >= 1 && !verifiedAt;
        case FanRecoveryJournalPhase::restoredVerified:
            // The verification must fall within the journal's own life, from creation to last
            // update, both ends included.
            return count >= 1 && verifiedAt && journal.createdAt <= *verifiedAt && *verifiedAt <= journal.updatedAt;
        // A lock may come after any permitted number of attempts, even none, but never together
        // with a verified restoration.
        case FanRecoveryJournalPhase::unsafeLocked: return !verifiedAt;
    }
    // Reached when the phase holds a value outside the enumerators, which is refused.
    return false;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanRecoveryJournalValidationError, kValidationErrorNames)

namespace FanRecoveryJournalValidator {

bool isValidFanIndexList(const std::vector<std::int64_t>& indices) {
    constexpr std::size_t kMaximumFans = 8;
    if (indices.empty() || indices.size() > kMaximumFans) return false;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // Comparing each entry with its position rules out gaps, duplicates and wrong order at
        // once: {0, 2} fails at position 1.
        if (indices[i] != static_cast<std::int64_t>(i)) return false;
    }
    return true;
}

bool isValidIdentifier(std::string_view text, std::size_t maximumBytes, std::string_view extraCharacters) {
    if (text.empty() || text.size() > maximumBytes) return false;
    for (char c : text) {
        // Plain ASCII ranges keep the result independent of the locale, and the bytes of non-ASCII
        // UTF-8 characters fail. With "," as the extra character, "Ab1,2" passes and "Ab1.2" does
        // not.
        bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alphanumeric && extraCharacters.find(c) == std::string_view::npos) return false;
    }
    return true;
}

std::optional<FanRecoveryJournalValidationError> validate(const FanRecoveryJournal& journal, Date now,
                                                          Seconds maximumLeaseDuration, Seconds allowedClockSkew) {
    using E = FanRecoveryJournalValidationError;
    // Tested first, so a journal of another schema is reported as such and not by whichever field
    // happens to differ.
    if (journal.schemaVersion != FanRecoveryJournal::currentSchemaVersion) return E::unsupportedSchema;
    if (!isValidIdentifier(journal.bootIdentifier, 80, kBuildExtras)) return E::invalidBootIdentifier;
    if (!isValidIdentifier(journal.modelIdentifier, 32, ",")) return E::invalidModelIdentifier;
    // The three digests share one error, which does not tell which of them was malformed.
    for (const std::string* digest : {&journal.fanSetDigest, &journal.recoveryProfileDigest, &journal.boostRequestDigest}) {
        if (!isLowercaseHexDigest(*digest)) return E::invalidDigest;
    }
    if (!isJournalBuild(journal.helperBuild)) return E::invalidHelperBuild;
    if (!isJournalBuild(journal.guardianBuild)) return E::invalidGuardianBuild;
    if (!isJournalBuild(journal.operatingSystemBuild)) return E::invalidOperatingSystemBuild;
    // The campaign digest must also differ from the recovery profile digest, so one value cannot
    // serve as both.
    if (!isLowercaseHexDigest(journal.authorityCampaignDigest) ||
        journal.authorityCampaignDigest == journal.recoveryProfileDigest) {
        return E::invalidAuthorityCampaign;
    }
    if (!isValidFanIndexList(journal.fanIndices)) return E::invalidFanSet;
    if (!hasValidLease(journal, maximumLeaseDuration)) return E::invalidLease;
    // The negated comparisons also refuse times that do not compare, such as NaN. With now at 1000
    // and a skew of 5, an update stamped 1005 passes and 1006 fails; createdAt is bounded through
    // updatedAt.
    if (!(journal.createdAt <= journal.updatedAt) || !(journal.updatedAt <= now + allowedClockSkew)) {
        return E::invalidTimeline;
    }
    if (!hasValidRestorationEvidence(journal)) return E::invalidRestorationEvidence;
    return std::nullopt;
}

}  // namespace FanRecoveryJournalValidator

}  // namespace zolvat

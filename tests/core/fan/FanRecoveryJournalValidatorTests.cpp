/*
 * Checks the journal validator rule by rule. A table of small changes is applied to a fresh valid
 * journal each time, and the returned error, or none, is compared with the expected one. Many
 * entries come in pairs on either side of a limit, so an off-by-one in a bound shows up. Rules
 * that tie several fields together, such as a verified restoration and its time, get a test of
 * their own, as does the byte-wise identifier check.
 */
#include "core/fan/FanRecoveryJournalValidator.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/fan/FanRecoveryJournalFixtures.hpp"

namespace zolvat {
namespace {

using testing_fan::digest;
using testing_fan::kJournalNow;
using testing_fan::validJournal;
using JournalValidationError = FanRecoveryJournalValidationError;
using JournalValidationPhase = FanRecoveryJournalPhase;

// Fixes the limits that the cases probe: a lease of at most 900 seconds and timestamps at most 2
// seconds ahead of the clock.
std::optional<JournalValidationError> validateJournal(const FanRecoveryJournal& journal) {
    return FanRecoveryJournalValidator::validate(journal, kJournalNow, Seconds(900), Seconds(2));
}

struct Breach {
    const char* name;
    // Edits a valid journal in place.
    std::function<void(FanRecoveryJournal&)> change;
    // Empty when the changed journal must still be accepted.
    std::optional<JournalValidationError> expected;
};

TEST(FanRecoveryJournalValidatorTests, EachRuleAndItsBounds) {
    // "schema first" breaks two rules and expects the schema error, which fixes the order of those
    // checks. "campaign equals profile" uses a well-formed digest that is refused because the
    // fixture's recovery profile is already 64 times 'b'. Fan indices must count up from 0 without
    // gaps or repeats: 0,1,2 passes, while 1,2 and 0,0 fail. The 900-second lease starts ten
    // seconds before kJournalNow and so ends 890 seconds after it.
    const std::vector<Breach> breaches{
        {"schema 3", [](auto& j) { j.schemaVersion = 3; }, JournalValidationError::unsupportedSchema},
        {"schema first", [](auto& j) { j.schemaVersion = 3; j.fanSetDigest = "x"; }, JournalValidationError::unsupportedSchema},
        {"boot 80 bytes", [](auto& j) { j.bootIdentifier = std::string(80, 'b'); }, std::nullopt},
        {"boot 81 bytes", [](auto& j) { j.bootIdentifier = std::string(81, 'b'); }, JournalValidationError::invalidBootIdentifier},
        {"boot comma", [](auto& j) { j.bootIdentifier = "a,b"; }, JournalValidationError::invalidBootIdentifier},
        {"model space", [](auto& j) { j.modelIdentifier = "Mac16 6"; }, JournalValidationError::invalidModelIdentifier},
        {"model 33 bytes", [](auto& j) { j.modelIdentifier = std::string(33, 'M'); }, JournalValidationError::invalidModelIdentifier},
        {"model empty", [](auto& j) { j.modelIdentifier = ""; }, JournalValidationError::invalidModelIdentifier},
        {"upper-case digest", [](auto& j) { j.boostRequestDigest = digest('A'); }, JournalValidationError::invalidDigest},
        {"short digest", [](auto& j) { j.fanSetDigest = digest('a').substr(1); }, JournalValidationError::invalidDigest},
        {"helper build é", [](auto& j) { j.helperBuild = "1\xC3\xA9"; }, JournalValidationError::invalidHelperBuild},
        {"guardian build slash", [](auto& j) { j.guardianBuild = "7/1"; }, JournalValidationError::invalidGuardianBuild},
        {"os build 33", [](auto& j) { j.operatingSystemBuild = std::string(33, '1'); }, JournalValidationError::invalidOperatingSystemBuild},
        {"campaign equals profile", [](auto& j) { j.authorityCampaignDigest = digest('b'); }, JournalValidationError::invalidAuthorityCampaign},
        {"campaign upper", [](auto& j) { j.authorityCampaignDigest = digest('D'); }, JournalValidationError::invalidAuthorityCampaign},
        {"fans 0..2", [](auto& j) { j.fanIndices = {0, 1, 2}; }, std::nullopt},
        {"fans 1,2", [](auto& j) { j.fanIndices = {1, 2}; }, JournalValidationError::invalidFanSet},
        {"fans 0,0", [](auto& j) { j.fanIndices = {0, 0}; }, JournalValidationError::invalidFanSet},
        {"no fans", [](auto& j) { j.fanIndices = {}; }, JournalValidationError::invalidFanSet},
        {"nine fans", [](auto& j) { j.fanIndices = {0, 1, 2, 3, 4, 5, 6, 7, 8}; }, JournalValidationError::invalidFanSet},
        {"lease 900 s", [](auto& j) { j.lease.expiresAt = j.lease.issuedAt + 900; }, std::nullopt},
        {"lease 900.001 s", [](auto& j) { j.lease.expiresAt = j.lease.issuedAt + 900.001; }, JournalValidationError::invalidLease},
        {"lease issued after creation", [](auto& j) { j.lease.issuedAt = j.createdAt + 1; }, JournalValidationError::invalidLease},
        {"lease empty", [](auto& j) { j.lease.expiresAt = j.lease.issuedAt; }, JournalValidationError::invalidLease},
        {"lease expired an hour ago",
         [](auto& j) {
             // The lease runs for 4000 - 3600 = 400 seconds and ended long before the journal was
             // created, yet it is accepted. Its length and its start are judged, not whether it is
             // still running, so a journal can be read after its lease has run out.
             j.lease.issuedAt = kJournalNow - 4000;
             j.lease.expiresAt = kJournalNow - 3600;
         },
         std::nullopt},
        {"updated skew 2 s", [](auto& j) { j.updatedAt = kJournalNow + 2; }, std::nullopt},
        {"updated skew 2.001 s", [](auto& j) { j.updatedAt = kJournalNow + 2.001; }, JournalValidationError::invalidTimeline},
        {"updated before created", [](auto& j) { j.updatedAt = kJournalNow - 1; }, JournalValidationError::invalidTimeline},
        {"count 4", [](auto& j) { j.restorationAttemptCount = 4; }, JournalValidationError::invalidRestorationEvidence},
        {"count -1 locked",
         [](auto& j) {
             // This phase accepts a count of 0, as the next entry shows, so it is the negative
             // number that is refused.
             j.phase = JournalValidationPhase::unsafeLocked;
             j.restorationAttemptCount = -1;
         },
         JournalValidationError::invalidRestorationEvidence},
        {"locked count 0", [](auto& j) { j.phase = JournalValidationPhase::unsafeLocked; }, std::nullopt},
        {"active verified", [](auto& j) { j.restorationVerifiedAt = kJournalNow; }, JournalValidationError::invalidRestorationEvidence},
        {"prepared count 1",
         [](auto& j) {
             // No attempt may be on record before a restoration has begun, so even one is too many
             // here.
             j.phase = JournalValidationPhase::prepared;
             j.restorationAttemptCount = 1;
         },
         JournalValidationError::invalidRestorationEvidence},
        {"pending count 0", [](auto& j) { j.phase = JournalValidationPhase::restorationPending; }, JournalValidationError::invalidRestorationEvidence},
        {"pending count 3",
         [](auto& j) {
             // The upper end for a pending restoration; the entry before shows that 0 is too few.
             j.phase = JournalValidationPhase::restorationPending;
             j.restorationAttemptCount = 3;
         },
         std::nullopt},
    };
    for (const auto& breach : breaches) {
        // A new journal for each entry keeps one change from leaking into the next.
        FanRecoveryJournal journal = validJournal();
        breach.change(journal);
        EXPECT_EQ(validateJournal(journal), breach.expected) << breach.name;
    }
}

TEST(FanRecoveryJournalValidatorTests, VerifiedRestorationNeedsAnAttemptAndATimeInsideTheJournal) {
    FanRecoveryJournal journal = validJournal();
    journal.phase = JournalValidationPhase::restoredVerified;
    // Opens a five-second window between creation and the last update, which stays at kJournalNow.
    // The lease was issued ten seconds before kJournalNow, so it still precedes creation.
    journal.createdAt = kJournalNow - 5;
    journal.restorationAttemptCount = 1;
    EXPECT_EQ(validateJournal(journal), JournalValidationError::invalidRestorationEvidence);  // no verification time
    // Both ends count as inside: -5 is the moment of creation and 0 that of the last update.
    for (double offset : {-5.0, -2.0, 0.0}) {
        journal.restorationVerifiedAt = kJournalNow + offset;
        EXPECT_EQ(validateJournal(journal), std::nullopt) << offset;
    }
    // One millisecond outside either end is refused. The 2-second allowance for clock skew doesn't
    // widen this window.
    for (double offset : {-5.001, 0.001}) {
        journal.restorationVerifiedAt = kJournalNow + offset;
        EXPECT_EQ(validateJournal(journal), JournalValidationError::invalidRestorationEvidence) << offset;
    }
    journal.restorationVerifiedAt = kJournalNow;
    // The time is valid again, so the missing attempt is what breaks the rule.
    journal.restorationAttemptCount = 0;
    EXPECT_EQ(validateJournal(journal), JournalValidationError::invalidRestorationEvidence);
}

TEST(FanRecoveryJournalValidatorTests, IdentifierTestCountsBytes) {
    using FanRecoveryJournalValidator::isValidIdentifier;
    // The third argument lists extra characters to allow. The comma passes because it is named
    // there, and the same text fails in the next line without it.
    EXPECT_TRUE(isValidIdentifier("Mac16,6", 32, ","));
    EXPECT_FALSE(isValidIdentifier("Mac16,6", 32, ""));
    EXPECT_FALSE(isValidIdentifier("", 32, ","));
    EXPECT_FALSE(isValidIdentifier("\xC3\xA9", 32, "\xC3"));  // the second byte is still foreign
    // The limit is inclusive: four bytes fit into four, five don't.
    EXPECT_TRUE(isValidIdentifier(std::string(4, 'a'), 4, ""));
    EXPECT_FALSE(isValidIdentifier(std::string(5, 'a'), 4, ""));
}

}  // namespace
}  // namespace zolvat

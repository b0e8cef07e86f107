/*
 * Drives boost and recovery transactions against an in-memory journal and scripted hardware, then
 * compares the reported stage, the logs of both and the journal left behind. A boost goes through
 * preparation checks, a safety check, a journal write, the fan change, a mode read-back, a second
 * safety check and the activating write. A failure before the journal write touches nothing; one
 * after it runs recovery, which counts an attempt, restores, reads back, marks the journal
 * verified and removes it. Tables of changes to a fresh harness cover the branches.
 */
#include "core/fan/FanBoostTransactionCoordinator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/core/fan/FanBoostFixtures.hpp"

namespace zolvat {
namespace {

using namespace testing_fan;
using BoostTransactionStage = FanBoostTransactionStage;
using BoostTransactionOutcome = FanBoostRecoveryOutcome;
using BoostTransactionPhase = FanRecoveryJournalPhase;

// Holds what a coordinator depends on, set so that a boost succeeds. Fields changed before
// coordinator() is called take effect, as each call builds a new coordinator from them.
struct BoostTransactionHarness {
    std::shared_ptr<MemoryJournalRepository> repository = std::make_shared<MemoryJournalRepository>();
    ScriptedActuator hardware;
    Date now = kJournalNow;
    FanControlSafetyPolicy policy = grantingPolicy();
    Seconds maximumModeEvidenceAge{1};
    std::int64_t maximumRestorationAttempts = 3;

    // The scripted hardware shares the clock through a pointer to a member, so time spent there
    // also passes for the coordinator. A copied or moved harness would leave that pointer aimed at
    // the original object.
    BoostTransactionHarness() { hardware.clock = &now; }

    FanBoostTransactionCoordinator coordinator() {
        // The clock callback captures this, so the harness must outlive the coordinator.
        return FanBoostTransactionCoordinator(repository, hardware.actuator(), [this] { return now; },
                                              maximumModeEvidenceAge, maximumRestorationAttempts, policy);
    }

    // The failure of a boost, or none when it succeeded.
    std::optional<FanBoostTransactionFailure> boost(const FanBoostRequest& request = boostRequest(),
                                                    std::optional<FanRecoveryJournal> journal = std::nullopt,
                                                    const FanHardwareEnvelope& envelope = twoFanEnvelope()) {
        try {
            // Without a journal given, one is prepared from the same request so that the two
            // agree. Only transaction failures are caught below; another exception escapes and
            // fails the test.
            coordinator().boost(request, journal.value_or(preparedJournal(request)), envelope, grantingSnapshot());
        } catch (const FanBoostTransactionFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }
};

TEST(FanBoostTransactionCoordinatorTests, RequestDigestIgnoresTargetOrderButNotTheLastBit) {
    auto request = boostRequest();
    auto digest = FanBoostRequestDigest::digest(request);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size(), 64u);
    auto reordered = request;
    std::swap(reordered.targets[0], reordered.targets[1]);
    EXPECT_EQ(FanBoostRequestDigest::digest(reordered), digest);
    auto nudged = request;
    // The next representable double towards 1e9 is the smallest possible step, so the digest must
    // cover the exact value rather than a rounded one.
    nudged.targets[0].targetRPM = std::nextafter(nudged.targets[0].targetRPM, 1e9);
    EXPECT_NE(FanBoostRequestDigest::digest(nudged), digest);
    auto later = request;
    later.lease.expiresAt += 0.001;
    EXPECT_NE(FanBoostRequestDigest::digest(later), digest);

    // An empty list, nine targets, a repeated fan, a negative index and an infinite speed each
    // yield no digest, so callers have to handle its absence.
    for (auto targets : std::vector<std::vector<FanBoostTarget>>{
             {},
             std::vector<FanBoostTarget>(9, FanBoostTarget{0, 1}),
             {{0, 1}, {0, 2}},
             {{-1, 1}},
             {{0, std::numeric_limits<double>::infinity()}}}) {
        EXPECT_EQ(FanBoostRequestDigest::digest({request.lease, targets}), std::nullopt);
    }
    EXPECT_TRUE(FanBoostRequestDigest::digest({request.lease, {{0, -5}}}));  // speeds are the engine's concern
}

TEST(FanBoostTransactionCoordinatorTests, SuccessfulBoostPersistsBeforeTouchingFansAndActivates) {
    BoostTransactionHarness harness;
    auto active = harness.coordinator().boost(boostRequest(), preparedJournal(), twoFanEnvelope(), grantingSnapshot());
    // Repository and hardware keep separate logs, so these lists give the order within each but
    // not between them. That the journal comes first shows in the occupied repository of the next
    // test, where a refused write leaves the hardware log empty.
    EXPECT_EQ(harness.repository->log, (std::vector<std::string>{"replace prepared", "replace boostActive"}));
    EXPECT_EQ(harness.hardware.log, (std::vector<std::string>{"apply", "read"}));
    EXPECT_EQ(harness.hardware.manual, (std::vector<std::int64_t>{0, 1}));
    auto expected = preparedJournal();
    // Activation changes the phase alone; the rest of the journal has to equal the prepared one.
    expected.phase = BoostTransactionPhase::boostActive;
    EXPECT_EQ(active, expected);
    EXPECT_EQ(harness.repository->stored, expected);
}

TEST(FanBoostTransactionCoordinatorTests, ChecksBeforeTheJournalTouchNothing) {
    using Change = std::function<void(BoostTransactionHarness&, FanBoostRequest&, FanRecoveryJournal&, FanHardwareEnvelope&)>;
    struct Row {
        const char* name;
        Change change;
        BoostTransactionStage expected;
    };
    // The row that appends a second target for fan 0 leaves the request without a digest, since
    // repeated fans have none, and preparation refuses it.
    const std::vector<Row> rows{
        {"fans listed 1, 0 in the journal", [](auto&, auto&, auto& j, auto&) { j.fanIndices = {1, 0}; },
         BoostTransactionStage::invalidPreparation},
        {"journal already active", [](auto&, auto&, auto& j, auto&) { j.phase = BoostTransactionPhase::boostActive; },
         BoostTransactionStage::invalidPreparation},
        {"lease differs in issuedAt",
         [](auto&, auto& r, auto& j, auto&) {
             // The digest is renewed after the change, so it matches the request and the refusal
             // must come from comparing the lease with the journal's.
             r.lease.issuedAt += 1;
             j.boostRequestDigest = *FanBoostRequestDigest::digest(r);
         },
         BoostTransactionStage::invalidPreparation},
        {"request without digest", [](auto&, auto& r, auto&, auto&) { r.targets.push_back({0, 4500}); },
         BoostTransactionStage::invalidPreparation},
        {"journal the validator refuses", [](auto&, auto&, auto& j, auto&) { j.bootIdentifier = ""; },
         BoostTransactionStage::invalidPreparation},
        {"no profile for the model", [](auto& h, auto&, auto&, auto&) { h.policy.authorizedRecoveryProfiles.clear(); },
         BoostTransactionStage::recoveryProfileMismatch},
        {"one fan more than the profile",
         [](auto&, auto&, auto&, auto& e) { e.fans.push_back({2, 1200, 6000, 2000}); },
         BoostTransactionStage::recoveryProfileMismatch},
        {"journal of another campaign", [](auto&, auto&, auto& j, auto&) { j.authorityCampaignDigest = digest('e'); },
         BoostTransactionStage::recoveryProfileMismatch},
        {"safety engine refuses: too hot target",
         [](auto&, auto& r, auto& j, auto&) {
             // With the digest renewed the journal still fits the request, so the target of 7000
             // gets past preparation and is stopped by the safety check.
             r.targets[0].targetRPM = 7000;
             j.boostRequestDigest = *FanBoostRequestDigest::digest(r);
         },
         BoostTransactionStage::safetyRefusal},
    };
    for (const auto& row : rows) {
        BoostTransactionHarness harness;
        auto request = boostRequest();
        auto journal = preparedJournal();
        auto envelope = twoFanEnvelope();
        row.change(harness, request, journal, envelope);
        auto failure = harness.boost(request, journal, envelope);
        ASSERT_TRUE(failure) << row.name;
        EXPECT_EQ(failure->stage(), row.expected) << row.name;
        // No recovery result means recovery was not run, as nothing had been journaled or changed
        // yet.
        EXPECT_EQ(failure->recovery(), std::nullopt) << row.name;
        EXPECT_TRUE(harness.repository->log.empty()) << row.name;
        EXPECT_TRUE(harness.hardware.log.empty()) << row.name;
    }

    BoostTransactionHarness occupied;
    // A journal already stored blocks the first write, and the boost fails without running
    // recovery or touching fans. The stored journal stays in place, so the second call fails in
    // the same way.
    occupied.repository->stored = validJournal();
    EXPECT_EQ(occupied.boost()->stage(), BoostTransactionStage::journalPrepare);
    EXPECT_EQ(occupied.boost()->recovery(), std::nullopt);
    EXPECT_TRUE(occupied.hardware.log.empty());
}

TEST(FanBoostTransactionCoordinatorTests, FailuresAfterTheJournalRunRecovery) {
    // The result when the hardware returns to automatic and confirms it: nothing failed during
    // recovery, so no stage is given.
    const FanBoostRecoveryResult cleared{BoostTransactionOutcome::restoredAndCleared, std::nullopt};
    using Change = std::function<void(BoostTransactionHarness&)>;
    struct Row {
        const char* name;
        Change change;
        BoostTransactionStage expected;
    };
    // Mode evidence lists the fans seen, the fans in manual mode and the time of reading. The
    // boost covers fans 0 and 1, so a manual fan 2 is refused.
    const std::vector<Row> rows{
        {"apply fails", [](BoostTransactionHarness& h) { h.hardware.applyFails = true; }, BoostTransactionStage::boostMutation},
        {"another fan manual",
         [](BoostTransactionHarness& h) { h.hardware.readBack = FanRecoveryModeEvidence{{0, 1}, {0, 1, 2}, h.now}; },
         BoostTransactionStage::boostReadBack},
        {"read-back from the future",
         [](BoostTransactionHarness& h) { h.hardware.readBack = FanRecoveryModeEvidence{{0, 1}, {1, 0}, h.now + 0.5}; },
         BoostTransactionStage::boostReadBack},
        {"heartbeat ages out during apply", [](BoostTransactionHarness& h) { h.hardware.secondsPerApply = 3.5; },
         BoostTransactionStage::activationSafetyRefusal},
        {"activation write fails", [](BoostTransactionHarness& h) { h.repository->refusedPhases = {BoostTransactionPhase::boostActive}; },
         BoostTransactionStage::journalActivation},
    };
    for (const auto& row : rows) {
        BoostTransactionHarness harness;
        // Raised from 1 second so that an apply taking 3.5 seconds stays under the evidence limit.
        // That row then fails in the safety check repeated before activation, by which time the
        // heartbeat in the snapshot has aged.
        harness.maximumModeEvidenceAge = Seconds(5);
        row.change(harness);
        auto failure = harness.boost();
        ASSERT_TRUE(failure) << row.name;
        EXPECT_EQ(failure->stage(), row.expected) << row.name;
        // A scripted read-back keeps showing manual fans, so restoration cannot be proven.
        const FanBoostRecoveryResult unproven{BoostTransactionOutcome::deferredToGuardian, BoostTransactionStage::restorationReadBack};
        EXPECT_EQ(failure->recovery(), harness.hardware.readBack ? unproven : cleared) << row.name;
        EXPECT_EQ(harness.hardware.log.back() == "read" && harness.hardware.log.size() >= 2, true) << row.name;
    }

    BoostTransactionHarness failingRead;
    // The flag affects both the read after the boost and the one after restoring, so neither can
    // be confirmed. The journal stays at restorationPending, which keeps a record that restoration
    // is still owed.
    failingRead.hardware.readFails = true;
    auto failure = failingRead.boost();
    EXPECT_EQ(failure->stage(), BoostTransactionStage::boostReadBack);
    EXPECT_EQ(failure->recovery(), (FanBoostRecoveryResult{BoostTransactionOutcome::deferredToGuardian, BoostTransactionStage::restorationReadBack}));
    EXPECT_EQ(failingRead.repository->stored->phase, BoostTransactionPhase::restorationPending);
}

struct RecoveryHarness : BoostTransactionHarness {
    FanRecoveryJournal journal = validJournal();
    // The stored copy equals the journal given to recover(). A test that changes journal has to
    // store it again, or recovery finds a mismatch and stops at restorationPrepare.
    RecoveryHarness() { repository->stored = journal; }
    FanBoostRecoveryResult recover() { return coordinator().recover(journal); }
};

TEST(FanBoostTransactionCoordinatorTests, RecoveryCountsTheAttemptAndClearsTheJournal) {
    RecoveryHarness harness;
    harness.journal.phase = BoostTransactionPhase::restorationPending;
    // Two of three attempts are used, so this is the last one allowed. The first log entry
    // rewrites a journal that is already pending, which is how attempt 3 gets counted.
    harness.journal.restorationAttemptCount = 2;
    harness.repository->stored = harness.journal;
    EXPECT_EQ(harness.recover(), (FanBoostRecoveryResult{BoostTransactionOutcome::restoredAndCleared, std::nullopt}));
    EXPECT_EQ(harness.repository->log,
              (std::vector<std::string>{"replace restorationPending", "replace restoredVerified", "remove"}));
    EXPECT_EQ(harness.hardware.log, (std::vector<std::string>{"restore", "read"}));
    EXPECT_FALSE(harness.repository->stored);

    RecoveryHarness retained;
    retained.journal.phase = BoostTransactionPhase::restorationPending;
    retained.journal.restorationAttemptCount = 2;
    retained.repository->stored = retained.journal;
    // With removal failing, the last version of the journal stays readable: the count has gone
    // from 2 to 3 and the verification time is set. The outcome still reports the fans as restored
    // and names the leftover journal separately.
    retained.repository->failRemove = true;
    EXPECT_EQ(retained.recover(), (FanBoostRecoveryResult{BoostTransactionOutcome::restoredJournalRetained, BoostTransactionStage::journalRemoval}));
    ASSERT_TRUE(retained.repository->stored);
    EXPECT_EQ(retained.repository->stored->phase, BoostTransactionPhase::restoredVerified);
    EXPECT_EQ(retained.repository->stored->restorationAttemptCount, 3);
    EXPECT_EQ(retained.repository->stored->restorationVerifiedAt, retained.now);
}

TEST(FanBoostTransactionCoordinatorTests, RecoveryDecisionTable) {
    using Change = std::function<void(RecoveryHarness&)>;
    struct Row {
        const char* name;
        Change change;
        FanBoostRecoveryResult expected;
        std::optional<BoostTransactionPhase> left;  // the stored phase afterwards; none when removed
    };
    const auto deferred = [](BoostTransactionStage stage) { return FanBoostRecoveryResult{BoostTransactionOutcome::deferredToGuardian, stage}; };
    // The age limit is inclusive: evidence read exactly now passes with a limit of 0, while
    // evidence 0.001 seconds old is stale. Fan lists are compared in order, so 1, 0 does not count
    // as 0, 1. A failed verified write has its own outcome, because automatic mode was already
    // observed although the stored journal still says restorationPending.
    const std::vector<Row> rows{
        {"invalid journal", [](auto& h) { h.journal.modelIdentifier = ""; }, deferred(BoostTransactionStage::restorationPrepare),
         BoostTransactionPhase::boostActive},
        {"attempts exhausted",
         [](auto& h) {
             // Three of three attempts are used, so recovery locks the journal instead of
             // restoring once more.
             h.journal.phase = BoostTransactionPhase::restorationPending;
             h.journal.restorationAttemptCount = 3;
             h.repository->stored = h.journal;
         },
         {BoostTransactionOutcome::unsafeLocked, std::nullopt}, BoostTransactionPhase::unsafeLocked},
        {"lock write fails",
         [](auto& h) {
             // Here the lock itself cannot be written, so the journal stays pending and the
             // outcome defers rather than claiming a lock.
             h.journal.phase = BoostTransactionPhase::restorationPending;
             h.journal.restorationAttemptCount = 3;
             h.repository->stored = h.journal;
             h.repository->refusedPhases = {BoostTransactionPhase::unsafeLocked};
         },
         deferred(BoostTransactionStage::unsafeLockCommit), BoostTransactionPhase::restorationPending},
        {"another writer got there first", [](auto& h) { h.repository->stored->updatedAt += 1; },
         deferred(BoostTransactionStage::restorationPrepare), BoostTransactionPhase::boostActive},
        {"restore fails", [](auto& h) { h.hardware.restoreFails = true; }, deferred(BoostTransactionStage::restorationMutation),
         BoostTransactionPhase::restorationPending},
        {"read lists an extra fan",
         [](auto& h) { h.hardware.readBack = FanRecoveryModeEvidence{{0, 1, 2}, {}, h.now}; },
         deferred(BoostTransactionStage::restorationReadBack), BoostTransactionPhase::restorationPending},
        {"read lists fans in another order",
         [](auto& h) { h.hardware.readBack = FanRecoveryModeEvidence{{1, 0}, {}, h.now}; },
         deferred(BoostTransactionStage::restorationReadBack), BoostTransactionPhase::restorationPending},
        {"read is stale with age 0",
         [](auto& h) {
             h.maximumModeEvidenceAge = Seconds(0);
             h.hardware.readBack = FanRecoveryModeEvidence{{0, 1}, {}, h.now - 0.001};
         },
         deferred(BoostTransactionStage::restorationReadBack), BoostTransactionPhase::restorationPending},
        {"read at now with age 0",
         [](auto& h) {
             h.maximumModeEvidenceAge = Seconds(0);
             h.hardware.readBack = FanRecoveryModeEvidence{{0, 1}, {}, h.now};
         },
         {BoostTransactionOutcome::restoredAndCleared, std::nullopt}, std::nullopt},
        {"verified write fails", [](auto& h) { h.repository->refusedPhases = {BoostTransactionPhase::restoredVerified}; },
         {BoostTransactionOutcome::automaticObservedJournalPending, BoostTransactionStage::restorationVerification}, BoostTransactionPhase::restorationPending},
    };
    for (const auto& row : rows) {
        RecoveryHarness harness;
        row.change(harness);
        EXPECT_EQ(harness.recover(), row.expected) << row.name;
        auto stored = harness.repository->stored;
        EXPECT_EQ(stored ? std::optional<BoostTransactionPhase>(stored->phase) : std::nullopt, row.left) << row.name;
        if (row.expected.outcome == BoostTransactionOutcome::unsafeLocked) {
            // A lock has to be reached without another command to the fans or a read from them.
            EXPECT_TRUE(harness.hardware.log.empty());
        }
    }
}

TEST(FanBoostTransactionCoordinatorTests, RecoveryResultJSON) {
    FanBoostRecoveryResult result{BoostTransactionOutcome::deferredToGuardian, BoostTransactionStage::restorationReadBack};
    EXPECT_EQ(encodeJSON(result), R"({"outcome":"deferredToGuardian","failedStage":"restorationReadBack"})");
    // A missing stage drops its key instead of writing null.
    EXPECT_EQ(encodeJSON(FanBoostRecoveryResult{BoostTransactionOutcome::unsafeLocked, std::nullopt}), R"({"outcome":"unsafeLocked"})");
    EXPECT_EQ(decodeJSON<FanBoostRecoveryResult>(encodeJSON(result)), result);
}

}  // namespace
}  // namespace zolvat

/*
 * Exercises the decision the guardian takes from a stored journal, an observation and the current
 * time: wait, clear the journal, lock it or restore the fans. Most tests use
 * GuardianCoordinatorHarness, whose in-memory repository and scripted hardware log what was done
 * to them. Each test picks a journal phase, spoils the matching observation where needed, and
 * compares the outcome with the stored journal and the logs. The last test uses the real journal
 * store, since its limit on recorded attempts is the point there.
 */
#include "core/fan/FanRecoveryGuardianCoordinator.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/fan/FanRecoveryJournalStore.hpp"
#include "tests/core/fan/FanBoostFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using namespace testing_fan;
using GuardianCoordinatorReason = FanRecoveryGuardianReason;
using GuardianCoordinatorReconciliation = FanRecoveryGuardianReconciliation;
using GuardianCoordinatorPhase = FanRecoveryJournalPhase;

// The heartbeat limit is a parameter because it competes with the lease deadline for the next
// evaluation time, and the tests move it to either side.
FanRecoveryGuardianPolicy guardianPolicy(Seconds maximumHeartbeatAge = Seconds(30)) {
    FanRecoveryProfileAuthority authority{"Mac16,6", 2, digest('b'), digest('d'), "25E100", "7"};
    return FanRecoveryGuardianPolicy{.authorizedRecoveryProfiles = {{"Mac16,6", authority}},
                                     .maximumLeaseDuration = Seconds(900),
                                     .maximumHeartbeatAge = maximumHeartbeatAge,
                                     .maximumModeEvidenceAge = Seconds(10),
                                     .maximumRestorationAttempts = 3};
}

// What the guardian sees when everything matches the fixture journal, with a heartbeat a second old.
FanRecoveryGuardianObservation coordinatorObservation(std::vector<std::int64_t> manual = {}) {
    const auto journal = validJournal();
    // The identity values are copied from the journal, so a test that changes one of them gets a
    // mismatch for that field alone.
    return FanRecoveryGuardianObservation{
        journal.bootIdentifier, journal.modelIdentifier, journal.fanSetDigest, journal.recoveryProfileDigest,
        journal.operatingSystemBuild, journal.guardianBuild, journal.authorityCampaignDigest, true,
        FanRecoveryModeEvidence{{0, 1}, std::move(manual), kJournalNow},
        AuthenticatedFanControllerHeartbeat{journal.controllerInstanceID, journal.lease.id, kJournalNow - 1},
        FanControlLifecycle::normal};
}

struct GuardianCoordinatorHarness {
    // The pointer is shared with the coordinator, so a test can still inspect the stored journal
    // and the log after the coordinator is gone.
    std::shared_ptr<MemoryJournalRepository> repository = std::make_shared<MemoryJournalRepository>();
    ScriptedActuator hardware;
    Date now = kJournalNow;
    FanRecoveryGuardianPolicy policy = guardianPolicy();

    explicit GuardianCoordinatorHarness(std::optional<FanRecoveryJournal> journal = std::nullopt) {
        repository->stored = std::move(journal);
        // The hardware keeps a pointer to this object's now. Copying or moving the harness would
        // leave that pointer aimed at the old object.
        hardware.clock = &now;
    }
    GuardianCoordinatorReconciliation reconcile(const FanRecoveryGuardianObservation& seen) {
        // A new coordinator is built for each call, so nothing is remembered between passes except
        // through the repository, and changes to the policy or the time take effect at once.
        return FanRecoveryGuardianCoordinator(repository, hardware.actuator(), policy, [this] { return now; })
            .reconcile(seen);
    }
};

FanRecoveryJournal coordinatorJournalIn(GuardianCoordinatorPhase phase) {
    auto journal = validJournal();
    journal.phase = phase;
    return journal;
}

TEST(FanRecoveryGuardianCoordinatorTests, WaitingPassesAskToBeEvaluatedAgain) {
    const Date deadline = validJournal().lease.expiresAt;  // 590 s ahead
    GuardianCoordinatorHarness active(coordinatorJournalIn(GuardianCoordinatorPhase::boostActive));
    // The heartbeat was seen 1 s ago and lasts 30 s, so it runs out 29 s from now, well before the
    // lease at 590 s. The earlier time becomes the next evaluation.
    EXPECT_EQ(active.reconcile(coordinatorObservation({0, 1})), GuardianCoordinatorReconciliation::monitoring(deadline, kJournalNow - 1 + 30));

    GuardianCoordinatorHarness prepared(coordinatorJournalIn(GuardianCoordinatorPhase::prepared));
    // With this limit the heartbeat lasts until 590 s from now, since it is already 1 s old. That
    // is the moment of the deadline, so both values in the result are equal.
    prepared.policy = guardianPolicy(Seconds(591));  // heartbeat expiry after the deadline
    EXPECT_EQ(prepared.reconcile(coordinatorObservation()), GuardianCoordinatorReconciliation::armed(deadline, deadline));
    // A limit slightly longer must not push the next evaluation past the deadline.
    prepared.policy = guardianPolicy(Seconds(591 + 1e-9));
    EXPECT_EQ(prepared.reconcile(coordinatorObservation()), GuardianCoordinatorReconciliation::armed(deadline, deadline));

    EXPECT_EQ(GuardianCoordinatorReconciliation::armed(deadline, kJournalNow).nextEvaluationAt(), kJournalNow);
    EXPECT_EQ(GuardianCoordinatorReconciliation::dormant().nextEvaluationAt(), std::nullopt);
    // Waiting changes nothing: no journal write and no hardware call.
    EXPECT_TRUE(active.repository->log.empty());
    EXPECT_TRUE(active.hardware.log.empty());
}

TEST(FanRecoveryGuardianCoordinatorTests, LoadAndMissingJournalOutcomes) {
    GuardianCoordinatorHarness failing(coordinatorJournalIn(GuardianCoordinatorPhase::boostActive));
    // The fixture journal and observation would otherwise lead to monitoring, so the outcome is
    // due to the failed load alone.
    failing.repository->failLoad = true;
    EXPECT_EQ(failing.reconcile(coordinatorObservation({0, 1})), GuardianCoordinatorReconciliation::journalLoadFailed());

    GuardianCoordinatorHarness empty;
    EXPECT_EQ(empty.reconcile(coordinatorObservation()), GuardianCoordinatorReconciliation::dormant());
    // A fan in manual mode without a journal has no record to recover from. It is reported as
    // locked with false, and the empty logs confirm that nothing was stored and no fan was
    // touched.
    EXPECT_EQ(empty.reconcile(coordinatorObservation({1})), GuardianCoordinatorReconciliation::unsafeLocked(GuardianCoordinatorReason::orphanedManualMode, false));
    EXPECT_TRUE(empty.hardware.log.empty());
    EXPECT_TRUE(empty.repository->log.empty());
}

TEST(FanRecoveryGuardianCoordinatorTests, LockingIsPersistedOnceByCompareAndSwap) {
    GuardianCoordinatorHarness locked(coordinatorJournalIn(GuardianCoordinatorPhase::unsafeLocked));
    EXPECT_EQ(locked.reconcile(coordinatorObservation({0})), GuardianCoordinatorReconciliation::unsafeLocked(GuardianCoordinatorReason::unsafeLockPersisted, true));
    // The journal was already locked, so the pass reports it without writing it again.
    EXPECT_TRUE(locked.repository->log.empty());

    auto otherModel = coordinatorObservation({0, 1});
    otherModel.currentModelIdentifier = "Mac17,7";
    GuardianCoordinatorHarness active(coordinatorJournalIn(GuardianCoordinatorPhase::boostActive));
    // The clock moves on by 5 s so that the time of the lock can be told from the journal's
    // earlier update time.
    active.now = kJournalNow + 5;
    EXPECT_EQ(active.reconcile(otherModel), GuardianCoordinatorReconciliation::unsafeLocked(GuardianCoordinatorReason::modelMismatch, true));
    // Locking may change the phase and the update time and nothing else; comparing the whole
    // journal catches any other field being lost.
    auto expected = coordinatorJournalIn(GuardianCoordinatorPhase::boostActive);
    expected.phase = GuardianCoordinatorPhase::unsafeLocked;
    expected.updatedAt = kJournalNow + 5;
    EXPECT_EQ(active.repository->stored, expected);

    GuardianCoordinatorHarness refused(coordinatorJournalIn(GuardianCoordinatorPhase::boostActive));
    // When the repository refuses the write, the outcome is journalMutationFailed rather than a
    // lock that was not stored.
    refused.repository->refusedPhases = {GuardianCoordinatorPhase::unsafeLocked};
    EXPECT_EQ(refused.reconcile(otherModel), GuardianCoordinatorReconciliation::journalMutationFailed());
}

TEST(FanRecoveryGuardianCoordinatorTests, ClearingAndRecovery) {
    GuardianCoordinatorHarness verified(coordinatorJournalIn(GuardianCoordinatorPhase::boostActive));
    // The journal says the boost is active, but the evidence shows no fan in manual mode, so the
    // journal can be removed without a restore.
    EXPECT_EQ(verified.reconcile(coordinatorObservation()), GuardianCoordinatorReconciliation::journalCleared(std::nullopt));
    EXPECT_FALSE(verified.repository->stored);

    GuardianCoordinatorHarness changed(coordinatorJournalIn(GuardianCoordinatorPhase::boostActive));
    auto newer = coordinatorJournalIn(GuardianCoordinatorPhase::boostActive);
    // Another writer replaces the journal between the load and the removal. The removal must then
    // fail, and the newer journal must stay in place.
    newer.updatedAt += 1;
    changed.repository->replacedAfterLoad = newer;
    EXPECT_EQ(changed.reconcile(coordinatorObservation()), GuardianCoordinatorReconciliation::journalMutationFailed());
    EXPECT_EQ(changed.repository->stored, newer);

    GuardianCoordinatorHarness expired(coordinatorJournalIn(GuardianCoordinatorPhase::boostActive));
    expired.now = validJournal().lease.expiresAt + 1;
    auto late = coordinatorObservation({0, 1});
    // The clock now stands 591 s later, far beyond the 10 s allowed for mode evidence and the 30 s
    // for the heartbeat. Both are renewed so that the expired lease is the reason reported.
    late.modeEvidence->observedAt = expired.now;
    late.controllerHeartbeat->observedAt = expired.now;
    EXPECT_EQ(expired.reconcile(late),
              GuardianCoordinatorReconciliation::recovery(GuardianCoordinatorReason::leaseExpired,
                                       {FanBoostRecoveryOutcome::restoredAndCleared, std::nullopt}));
    // The restore is followed by a read that confirms it, and the journal is removed after that.
    EXPECT_EQ(expired.hardware.log, (std::vector<std::string>{"restore", "read"}));
    EXPECT_FALSE(expired.repository->stored);
}

// Against the real store, which refuses a journal with more attempts than it can record: a
// maximum above that bound must still end the last recorded attempt in a lock.
TEST(FanRecoveryGuardianCoordinatorTests, AMaximumAboveTheJournalsBoundLocksAtTheBound) {
    testing::TemporaryDirectory temporary;
    // canonical resolves symbolic links in the temporary path, such as /var on macOS, so the store
    // gets the folder's real path.
    const auto folder = std::filesystem::canonical(temporary.path()) / "Guardian";
    // The mode of a new folder depends on the process umask, so the next line sets owner-only
    // access explicitly.
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    auto store = std::make_shared<FanRecoveryJournalStore>(folder, FanRecoveryJournalStore::defaultFileName(),
                                                           ::geteuid(), ::getegid());
    auto lastAttempt = coordinatorJournalIn(GuardianCoordinatorPhase::restorationPending);
    // Three attempts is the most the store can record, so a fourth could not be written down.
    lastAttempt.restorationAttemptCount = 3;
    Date now = kJournalNow;
    ScriptedActuator hardware;
    hardware.clock = &now;

    // The guardian's decision.
    store->replace(lastAttempt, std::nullopt, now);
    auto policy = guardianPolicy();
    // By this policy alone a fourth attempt would be allowed, which is what brings the two limits
    // into conflict.
    policy.maximumRestorationAttempts = 4;
    EXPECT_EQ(FanRecoveryGuardianCoordinator(store, hardware.actuator(), policy, [&now] { return now; })
                  .reconcile(coordinatorObservation({0, 1})),
              GuardianCoordinatorReconciliation::unsafeLocked(GuardianCoordinatorReason::restorationFailed, true));
    // Loading from the store again shows that the lock reached the disk and is not just the
    // returned outcome.
    EXPECT_EQ(store->load(now)->phase, GuardianCoordinatorPhase::unsafeLocked);

    // A recovery run directly with the same maximum.
    store->remove(*store->load(now), now);
    // The locked journal was removed just above, so the store is empty and no previous journal is
    // expected here.
    store->replace(lastAttempt, std::nullopt, now);
    // The 4 is again the maximum number of attempts, given straight to the transaction coordinator
    // without the guardian in between.
    const FanBoostTransactionCoordinator recovery(store, hardware.actuator(), [&now] { return now; }, Seconds(10), 4,
                                                  grantingPolicy());
    EXPECT_EQ(recovery.recover(lastAttempt), (FanBoostRecoveryResult{FanBoostRecoveryOutcome::unsafeLocked, std::nullopt}));
    EXPECT_EQ(store->load(now)->phase, GuardianCoordinatorPhase::unsafeLocked);
    // Neither path called the hardware: both locked the journal instead of starting an attempt
    // that could not be recorded.
    EXPECT_TRUE(hardware.log.empty());
}

}  // namespace
}  // namespace zolvat

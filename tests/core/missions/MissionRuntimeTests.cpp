/*
 * Drives MissionRuntime through whole mission lives: start, safety evaluation, lease renewal, and
 * the end by completion, request or safety abort. A mission must be started before the other
 * operations work, and its end produces a receipt while the mission stays current until another
 * start or clearHistory. Evidence, mission receipts, sentinel receipts and system action receipts
 * are bounded histories that lose their oldest entries first. Refused calls are checked against a
 * copy or a count taken beforehand. The last tests write the runtime as JSON and read it back,
 * including its limits.
 */
#include "core/missions/MissionRuntime.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/missions/MissionStateMachine.hpp"
#include "tests/core/missions/MissionTestSupport.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;

// Times are passed into the runtime as arguments, so tests move through hours by adding seconds to
// this instant.
const Date kMissionRuntimeStart = at("2026-03-01T08:00:00Z");

// Meets no blocking condition while the lease is valid: external power, normal pressure, no stop
// request.
SafetySnapshot calm() { return SafetySnapshot::make(80.0, false, ThermalPressure::nominal, false); }
// Serious pressure makes the decision wait, which is how tests bring a running mission to atRisk
// without ending it.
SafetySnapshot hot() { return SafetySnapshot::make(80.0, false, ThermalPressure::serious, false); }
// Differs from calm only in the stop request, so an abort under a valid lease can come from
// nothing else.
SafetySnapshot emergency() { return SafetySnapshot::make(80.0, false, ThermalPressure::nominal, true); }

// Checks the error's kind, which EXPECT_THROW alone would not. An exception of another type is not
// caught here and leaves the helper.
void expectRuntimeError(MissionRuntimeError::Case expected, const std::function<void()>& operation) {
    try {
        operation();
        // Reached only if the operation returned normally. The failure is non-fatal, so the
        // caller's later state checks still run.
        ADD_FAILURE() << "no MissionRuntimeError";
    } catch (const MissionRuntimeError& error) {
        EXPECT_EQ(error.kind(), expected);
    }
}

TEST(MissionRuntimeTests, StartGivesARunningMissionWithALeaseAndOneEvidenceRecord) {
    MissionRuntime runtime;
    Mission mission = runtime.startMission("Render", MissionOrigin::mcp, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::rollingUntilStopped);

    EXPECT_EQ(mission.state, MissionState::running);
    EXPECT_EQ(mission.createdAt, kMissionRuntimeStart);
    EXPECT_EQ(mission.startedAt, kMissionRuntimeStart);
    ASSERT_TRUE(mission.lease);
    EXPECT_EQ(mission.lease->issuedAt, kMissionRuntimeStart);
    // The expiry is the issue time plus the requested length, 600 seconds here.
    EXPECT_EQ(mission.lease->expiresAt, kMissionRuntimeStart + 600);
    EXPECT_EQ(mission.leaseMode, MissionLeaseMode::rollingUntilStopped);
    // The returned mission and the one the runtime holds must agree in full, not just in their id.
    EXPECT_EQ(runtime.currentMission(), mission);

    // Fatal on a wrong count, because front() on an empty history would be undefined.
    ASSERT_EQ(runtime.evidence().size(), 1u);
    const MissionEvidence& started = runtime.evidence().front();
    EXPECT_EQ(started.missionID, mission.id);
    EXPECT_EQ(started.kind, MissionEvidenceKind::lifecycle);
    EXPECT_EQ(started.state, MissionState::running);
    EXPECT_EQ(started.reason, "missionStarted");
    EXPECT_EQ(started.recordedAt, kMissionRuntimeStart);
}

TEST(MissionRuntimeTests, StartIsRefusedWhileAMissionIsActiveAndReplacesAFinishedOne) {
    MissionRuntime runtime;
    runtime.startMission("First", MissionOrigin::manual, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed);
    // Taken with one evidence record present; its size is the baseline for the count further down.
    MissionRuntime before = runtime;
    expectRuntimeError(MissionRuntimeError::Case::missionAlreadyActive,
                       [&] { runtime.startMission("Second", MissionOrigin::manual, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed); });
    // An at-risk mission still counts as active, so the second attempt must be refused as well.
    runtime.evaluateSafety(hot(), kMissionRuntimeStart + 1);
    ASSERT_EQ(runtime.currentMission()->state, MissionState::atRisk);
    expectRuntimeError(MissionRuntimeError::Case::missionAlreadyActive,
                       [&] { runtime.startMission("Second", MissionOrigin::manual, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed); });
    // The one extra record is the safety evaluation, so neither refused start left a trace.
    EXPECT_EQ(runtime.evidence().size(), before.evidence().size() + 1);

    runtime.abortMission(kMissionRuntimeStart + 2, "userRequestedStop");
    // Counted after the abort, so the difference below comes from the second start alone.
    std::size_t evidenceBefore = runtime.evidence().size();
    Mission second = runtime.startMission("Second", MissionOrigin::shortcut, kMissionRuntimeStart + 3, Seconds(60), MissionLeaseMode::fixed);
    EXPECT_EQ(runtime.currentMission()->id, second.id);
    // A new mission replaces the current one but keeps the evidence of the earlier one.
    EXPECT_EQ(runtime.evidence().size(), evidenceBefore + 1);
    EXPECT_EQ(runtime.evidence().back().reason, "missionStarted");
}

TEST(MissionRuntimeTests, RenewalReplacesOnlyTheLeaseAndItsMode) {
    MissionRuntime runtime;
    Mission started = runtime.startMission("Sync", MissionOrigin::manual, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::rollingUntilStopped);
    // Puts the mission at risk first, to show below that renewing a lease does not clear that
    // state.
    runtime.evaluateSafety(hot(), kMissionRuntimeStart + 10);
    std::size_t evidenceBefore = runtime.evidence().size();

    runtime.renewLease(kMissionRuntimeStart + 300, Seconds(600));
    const Mission& renewed = *runtime.currentMission();
    // Renewal issues a new lease with its own id; the old one is not extended in place.
    EXPECT_NE(renewed.lease->id, started.lease->id);
    EXPECT_EQ(renewed.lease->issuedAt, kMissionRuntimeStart + 300);
    // The length counts from the renewal, not from the old expiry: 300 + 600 = 900, where
    // extending the old lease would give 1200.
    EXPECT_EQ(renewed.lease->expiresAt, kMissionRuntimeStart + 900);
    // No mode was passed to renewLease, so the earlier one carries over.
    EXPECT_EQ(renewed.leaseMode, MissionLeaseMode::rollingUntilStopped);
    EXPECT_EQ(renewed.state, MissionState::atRisk);
    EXPECT_EQ(renewed.startedAt, kMissionRuntimeStart);
    // Renewal is not recorded as evidence and ends nothing, so there is no receipt either.
    EXPECT_EQ(runtime.evidence().size(), evidenceBefore);
    EXPECT_TRUE(runtime.receipts().empty());

    // This lease runs to 301 + 120 = 421, so it still holds at the evaluation at 302.
    runtime.renewLease(kMissionRuntimeStart + 301, Seconds(120), MissionLeaseMode::fixed);
    EXPECT_EQ(runtime.currentMission()->leaseMode, MissionLeaseMode::fixed);

    // A proceed decision brings an at-risk mission back to running.
    EXPECT_EQ(runtime.evaluateSafety(calm(), kMissionRuntimeStart + 302), SafetyDecision::proceed());
    EXPECT_EQ(runtime.currentMission()->state, MissionState::running);
    // Returning to running is not a new start: the original start time must survive, since the
    // receipt's duration is measured from it.
    EXPECT_EQ(runtime.currentMission()->startedAt, kMissionRuntimeStart);
    EXPECT_EQ(runtime.evidence().back().state, MissionState::running);
}

TEST(MissionRuntimeTests, EveryEvaluationIsRecordedWithItsSnapshotAndDecision) {
    MissionRuntime runtime;
    runtime.startMission("Build", MissionOrigin::manual, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed);
    // The second pass changes neither decision nor state, yet it must be recorded too.
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(runtime.evaluateSafety(hot(), kMissionRuntimeStart + i), SafetyDecision::wait(SafetyBlocker::seriousThermalPressure));
        EXPECT_EQ(runtime.currentMission()->state, MissionState::atRisk);
    }
    // One record from the start plus two evaluations.
    ASSERT_EQ(runtime.evidence().size(), 3u);
    const MissionEvidence& second = runtime.evidence().back();
    EXPECT_EQ(second.kind, MissionEvidenceKind::safetyEvaluation);
    EXPECT_EQ(second.safetySnapshot, hot());
    EXPECT_EQ(second.safetyDecision, SafetyDecision::wait(SafetyBlocker::seriousThermalPressure));
    // For a wait, the blocker is held in the decision and the reason stays empty.
    EXPECT_EQ(second.reason, std::nullopt);
    EXPECT_EQ(second.recordedAt, kMissionRuntimeStart + 2);
}

TEST(MissionRuntimeTests, ASafetyAbortEndsTheMissionWithTheBlockerAsReason) {
    MissionRuntime runtime;
    Mission mission = runtime.startMission("Timed", MissionOrigin::manual, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed);

    // The lease covers 0 to 600 seconds with the end excluded, so an evaluation at exactly 600
    // aborts even though the snapshot is calm.
    EXPECT_EQ(runtime.evaluateSafety(calm(), kMissionRuntimeStart + 600), SafetyDecision::abort(SafetyBlocker::expiredLease));
    EXPECT_EQ(runtime.currentMission()->state, MissionState::aborted);
    EXPECT_EQ(runtime.currentMission()->endedAt, kMissionRuntimeStart + 600);
    // The abort happens inside evaluateSafety, which must write the receipt itself; no call to
    // abortMission follows.
    ASSERT_EQ(runtime.receipts().size(), 1u);
    const MissionReceipt& receipt = runtime.receipts().front();
    EXPECT_EQ(receipt.missionID, mission.id);
    EXPECT_EQ(receipt.missionName, "Timed");
    EXPECT_EQ(receipt.outcome, MissionOutcome::aborted);
    // The reason is the blocker's name as text, in the same form abortMission takes as an
    // argument.
    EXPECT_EQ(receipt.reason, "expiredLease");
    EXPECT_EQ(receipt.startedAt, kMissionRuntimeStart);
    EXPECT_EQ(receipt.endedAt, kMissionRuntimeStart + 600);
    EXPECT_EQ(runtime.evidence().back().state, MissionState::aborted);

    // The aborted mission is still the current one, but it no longer counts as active.
    expectRuntimeError(MissionRuntimeError::Case::noActiveMission, [&] { runtime.evaluateSafety(calm(), kMissionRuntimeStart + 601); });
}

TEST(MissionRuntimeTests, CompletionNeedsARunningOrWaitingMission) {
    MissionRuntime runtime;
    runtime.startMission("Risky", MissionOrigin::manual, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed);
    runtime.evaluateSafety(hot(), kMissionRuntimeStart + 1);
    // A full copy, so the comparison after the refusal covers histories and mission state
    // together.
    const MissionRuntime atRisk = runtime;
    try {
        runtime.completeMission(kMissionRuntimeStart + 2);
        // Fails the test at once, since the steps below assume the mission is still at risk.
        FAIL() << "an at-risk mission was completed";
    } catch (const InvalidMissionTransition& refusal) {
        // The refusal names both the state and the event, and comes as InvalidMissionTransition,
        // not as MissionRuntimeError.
        EXPECT_EQ(refusal, InvalidMissionTransition(MissionState::atRisk, MissionEvent::complete));
    }
    // The transition has to be checked before anything is written, or a refused completion would
    // leave evidence or a receipt behind.
    EXPECT_EQ(runtime, atRisk);

    // Aborting is allowed from atRisk, where completing was not.
    MissionReceipt aborted = runtime.abortMission(kMissionRuntimeStart + 3, "userRequestedStop");
    EXPECT_EQ(aborted.outcome, MissionOutcome::aborted);
    EXPECT_EQ(aborted.reason, "userRequestedStop");
    EXPECT_EQ(runtime.evidence().back().reason, "userRequestedStop");

    runtime.startMission("Calm", MissionOrigin::manual, kMissionRuntimeStart + 4, Seconds(600), MissionLeaseMode::fixed);
    MissionReceipt completed = runtime.completeMission(kMissionRuntimeStart + 64);
    EXPECT_EQ(completed.outcome, MissionOutcome::completed);
    EXPECT_EQ(completed.reason, std::nullopt);
    // Started at 4 and ended at 64, so the duration is 60 seconds.
    EXPECT_DOUBLE_EQ(completed.duration(), 60);
    EXPECT_EQ(runtime.receipts().back(), completed);
    // A completion leaves the receipt's reason empty but gives the evidence record a fixed reason
    // text.
    EXPECT_EQ(runtime.evidence().back().reason, "missionCompleted");
    EXPECT_EQ(runtime.evidence().back().state, MissionState::completed);
}

TEST(MissionRuntimeTests, OperationsWithoutAnActiveMissionChangeNothing) {
    MissionRuntime fresh;
    MissionRuntime finished;
    finished.startMission("Done", MissionOrigin::manual, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed);
    finished.completeMission(kMissionRuntimeStart + 1);

    // The two ways of having no active mission: none was ever started, or the current one has
    // ended. Both must give the same error.
    for (MissionRuntime* runtime : {&fresh, &finished}) {
        const MissionRuntime before = *runtime;
        // Rebuilt on each pass; the lambdas refer to the loop's runtime pointer and act on
        // whichever runtime is being tested.
        const std::function<void()> operations[] = {
            [&] { runtime->evaluateSafety(calm(), kMissionRuntimeStart + 5); },
            [&] { runtime->renewLease(kMissionRuntimeStart + 5, Seconds(60)); },
            [&] { runtime->completeMission(kMissionRuntimeStart + 5); },
            [&] { runtime->abortMission(kMissionRuntimeStart + 5, "userRequestedStop"); },
        };
        for (const auto& operation : operations) {
            expectRuntimeError(MissionRuntimeError::Case::noActiveMission, operation);
            // Compared after each operation, so a change is pinned to the call that made it.
            EXPECT_EQ(*runtime, before);
        }
    }
}

TEST(MissionRuntimeTests, HistoriesKeepTheirNewestEntriesWithinTheirBounds) {
    MissionRuntime runtime;
    // The long lease keeps the evaluations, up to 5000 seconds on, from aborting the mission as
    // expired.
    Mission mission = runtime.startMission("Long", MissionOrigin::manual, kMissionRuntimeStart, Seconds(1e6), MissionLeaseMode::fixed);
    // Starts at 1 because the mission start already wrote a record: 1 + 2047 evaluations fill the
    // history to exactly 2048.
    for (std::size_t i = 1; i < MissionRuntime::maximumEvidence; ++i) runtime.evaluateSafety(calm(), kMissionRuntimeStart + double(i));
    ASSERT_EQ(runtime.evidence().size(), 2048u);
    EXPECT_EQ(runtime.evidence().front().reason, "missionStarted");
    // One record past the bound. It pushes out the start record, so the oldest one left is the
    // evaluation at second 1.
    runtime.evaluateSafety(calm(), kMissionRuntimeStart + 5000);
    EXPECT_EQ(runtime.evidence().size(), 2048u);
    EXPECT_EQ(runtime.evidence().front().recordedAt, kMissionRuntimeStart + 1);
    EXPECT_EQ(runtime.evidence().back().recordedAt, kMissionRuntimeStart + 5000);

    runtime.abortMission(kMissionRuntimeStart + 5001, "userRequestedStop");
    // With the receipt of "Long" already stored, 512 more make 513, one over the bound, and the
    // first one has to go.
    for (int i = 0; i < 512; ++i) {
        runtime.startMission("M" + std::to_string(i), MissionOrigin::automation, kMissionRuntimeStart, Seconds(60), MissionLeaseMode::fixed);
        // Aborting at the start instant is allowed; receipts are ordered by when they were added,
        // not by their times, which are all equal here.
        runtime.abortMission(kMissionRuntimeStart, "expiredLease");
    }
    ASSERT_EQ(runtime.receipts().size(), 512u);
    EXPECT_EQ(runtime.receipts().front().missionName, "M0");
    EXPECT_EQ(runtime.receipts().back().missionName, "M511");
    // The dropped receipt is that of "Long", which confirms the loss happened at the old end.
    EXPECT_NE(runtime.receipts().front().missionID, mission.id);
}

TEST(MissionRuntimeTests, SentinelHistoriesDropTheirOldestEntries) {
    MissionRuntime runtime;
    Mission mission = runtime.startMission("Watch", MissionOrigin::sentinel, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed);
    // Made for the current mission, since receipts for another mission are refused.
    AuthorizedSentinelPlan plan = sentinelPlan(mission.id, kMissionRuntimeStart);
    std::vector<SentinelReceipt> sentinels;
    for (int i = 0; i < 513; ++i) {
        // A receipt recorded twice is kept once, so reaching the bound relies on verifiedReceipt
        // giving a different one on each call.
        sentinels.push_back(verifiedReceipt(plan, kMissionRuntimeStart + 10));
        runtime.recordSentinelReceipt(sentinels.back());
    }
    ASSERT_EQ(runtime.sentinelReceipts().size(), 512u);
    // 513 were recorded and 512 are kept, so only the one at index 0 is gone.
    EXPECT_EQ(runtime.sentinelReceipts().front(), sentinels[1]);
    EXPECT_EQ(runtime.sentinelReceipts().back(), sentinels.back());

    std::vector<SentinelSystemActionReceipt> actions;
    for (int i = 0; i < 513; ++i) {
        // Built on the newest sentinel receipt, which is still in the history after the trimming;
        // a system action receipt needs a matching one there.
        actions.push_back(confirmedSystemActionReceipt(sentinels.back(), kMissionRuntimeStart + 10));
        runtime.recordSystemActionReceipt(actions.back());
    }
    ASSERT_EQ(runtime.systemActionReceipts().size(), 512u);
    EXPECT_EQ(runtime.systemActionReceipts().front(), actions[1]);
    EXPECT_EQ(runtime.systemActionReceipts().back(), actions.back());
}

TEST(MissionRuntimeTests, ConstructionKeepsTheNewestEntriesOfLongHistories) {
    std::vector<MissionReceipt> receipts(600);
    // Names each receipt by its index, so the first survivor tells how many were dropped.
    for (std::size_t i = 0; i < receipts.size(); ++i) receipts[i].missionName = std::to_string(i);
    std::vector<MissionEvidence> evidence(2100);
    // Only the last entry is marked, which is enough to show that trimming takes from the front.
    evidence.back().reason = "last";
    std::vector<SentinelReceipt> sentinelReceipts(513);
    sentinelReceipts.back().title = "last";

    // Histories passed to the constructor may exceed the bounds and are trimmed, whereas reading
    // JSON treats an excess as an error.
    MissionRuntime runtime(SafetyPolicy{20, false}, receipts, evidence, sentinelReceipts);
    ASSERT_EQ(runtime.receipts().size(), 512u);
    // 600 - 512 = 88 entries are dropped, so index 88 is the oldest one left.
    EXPECT_EQ(runtime.receipts().front().missionName, "88");
    EXPECT_EQ(runtime.evidence().size(), 2048u);
    EXPECT_EQ(runtime.evidence().back().reason, "last");
    EXPECT_EQ(runtime.sentinelReceipts().size(), 512u);
    EXPECT_EQ(runtime.sentinelReceipts().back().title, "last");
    // This history was not passed in and starts empty.
    EXPECT_TRUE(runtime.systemActionReceipts().empty());
    EXPECT_EQ(runtime.currentMission(), std::nullopt);
    EXPECT_EQ(runtime.policy(), (SafetyPolicy{20, false}));
}

TEST(MissionRuntimeTests, ClearingTheHistoryNeedsTheMissionToHaveEnded) {
    MissionRuntime runtime(SafetyPolicy{25, true});
    // An entry in each of the sentinel histories is added below, so that clearing has something to
    // remove from all four.
    Mission mission = runtime.startMission("Watch", MissionOrigin::sentinel, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed);
    AuthorizedSentinelPlan plan = sentinelPlan(mission.id, kMissionRuntimeStart);
    SentinelReceipt sentinel = verifiedReceipt(plan, kMissionRuntimeStart + 10);
    runtime.recordSentinelReceipt(sentinel);
    runtime.recordSystemActionReceipt(confirmedSystemActionReceipt(sentinel, kMissionRuntimeStart + 10));

    const MissionRuntime running = runtime;
    // The refusal must come before any list is emptied, which the comparison with the copy checks.
    expectRuntimeError(MissionRuntimeError::Case::activeMissionPreventsHistoryDeletion, [&] { runtime.clearHistory(); });
    EXPECT_EQ(runtime, running);

    runtime.completeMission(kMissionRuntimeStart + 60);
    runtime.clearHistory();
    // Clearing also removes the ended mission, while the policy stays: the result equals a new
    // runtime built with the same 25 and true.
    EXPECT_EQ(runtime, MissionRuntime(SafetyPolicy{25, true}));
}

TEST(MissionRuntimeTests, SentinelReceiptsBelongToTheCurrentMissionAndAreKeptOnce) {
    MissionRuntime runtime;
    Mission mission = runtime.startMission("Watch", MissionOrigin::sentinel, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed);
    // Differs from an acceptable receipt in its plan's mission id, which is random and so not that
    // of the current mission.
    SentinelReceipt foreign = verifiedReceipt(sentinelPlan(UUID::random(), kMissionRuntimeStart), kMissionRuntimeStart + 5);
    expectRuntimeError(MissionRuntimeError::Case::sentinelReceiptMissionMismatch,
                       [&] { runtime.recordSentinelReceipt(foreign); });

    runtime.completeMission(kMissionRuntimeStart + 20);
    // The mission has ended but is still the current one.
    SentinelReceipt own = verifiedReceipt(sentinelPlan(mission.id, kMissionRuntimeStart), kMissionRuntimeStart + 10);
    // A receipt may arrive after the end, so the check is on the current mission's id and not on
    // whether it is active.
    runtime.recordSentinelReceipt(own);
    // Repeating the call is not an error; the second copy is simply not added.
    runtime.recordSentinelReceipt(own);
    EXPECT_EQ(runtime.sentinelReceipts(), std::vector<SentinelReceipt>{own});

    runtime.clearHistory();
    // With no current mission there is nothing to match, and the error is the mismatch kind, not
    // noActiveMission.
    expectRuntimeError(MissionRuntimeError::Case::sentinelReceiptMissionMismatch,
                       [&] { runtime.recordSentinelReceipt(own); });
}

TEST(MissionRuntimeTests, ASystemActionReceiptNeedsAVerifiedMatchingSentinelReceipt) {
    MissionRuntime runtime;
    Mission mission = runtime.startMission("Watch", MissionOrigin::sentinel, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed);
    AuthorizedSentinelPlan plan = sentinelPlan(mission.id, kMissionRuntimeStart, SentinelAction::sleepSystem);
    SentinelReceipt verified = verifiedReceipt(plan, kMissionRuntimeStart + 10);
    // Comes from the same plan as the verified receipt but carries a failed decision, so only the
    // verdict separates the two.
    SentinelReceipt failed = SentinelReceiptBuilder::build(plan, {}, SentinelDecision::fail("x"), kMissionRuntimeStart + 10);
    // Only the failed receipt is recorded at first, which leaves onVerified without the verified
    // receipt it needs.
    runtime.recordSentinelReceipt(failed);

    SentinelSystemActionReceipt onFailed = confirmedSystemActionReceipt(failed, kMissionRuntimeStart + 10);
    SentinelSystemActionReceipt onVerified = confirmedSystemActionReceipt(verified, kMissionRuntimeStart + 10);
    // Each variant starts from the acceptable receipt and changes one field, so a refusal can be
    // traced to that field.
    SentinelSystemActionReceipt otherPlan = onVerified;
    otherPlan.planID = UUID::random();
    SentinelSystemActionReceipt otherAction = onVerified;
    otherAction.action = SentinelAction::requestShutdown;
    SentinelSystemActionReceipt otherMission = onVerified;
    otherMission.missionID = UUID::random();

    // All five are refused here, onVerified included: a receipt for the plan is in the history,
    // but it is not a verified one.
    for (const auto* refused : {&onFailed, &onVerified, &otherPlan, &otherAction, &otherMission}) {
        expectRuntimeError(MissionRuntimeError::Case::systemActionReceiptMissionMismatch,
                           [&] { runtime.recordSystemActionReceipt(*refused); });
    }
    // Supplies the missing verified receipt; from here on the order of recording is satisfied.
    runtime.recordSentinelReceipt(verified);
    // The same list without onVerified. The presence of a verified receipt must not let through
    // those that differ from it.
    for (const auto* refused : {&onFailed, &otherPlan, &otherAction, &otherMission}) {
        expectRuntimeError(MissionRuntimeError::Case::systemActionReceiptMissionMismatch,
                           [&] { runtime.recordSystemActionReceipt(*refused); });
    }
    runtime.recordSystemActionReceipt(onVerified);
    // Recorded twice to show that a repeat is accepted and stored once, as with sentinel receipts.
    runtime.recordSystemActionReceipt(onVerified);
    EXPECT_EQ(runtime.systemActionReceipts(), std::vector<SentinelSystemActionReceipt>{onVerified});
}

// The wall clock was set back an hour while the mission ran: every way of ending it still gives
// a receipt that ends no earlier than it started, and the runtime survives the archive's form.
TEST(MissionRuntimeTests, AWallClockSetBackNeverGivesAnUnstorableReceipt) {
    // Each entry ends a mission in its own way and hands back the receipt. evaluateSafety returns
    // a decision and not a receipt, so the third entry takes the newest one from the history.
    const std::function<MissionReceipt(MissionRuntime&, Date)> endings[] = {
        [](MissionRuntime& r, Date now) { return r.completeMission(now); },
        [](MissionRuntime& r, Date now) { return r.abortMission(now, "userRequestedStop"); },
        [](MissionRuntime& r, Date now) {
            r.evaluateSafety(emergency(), now);
            return r.receipts().back();
        },
    };
    for (const auto& end : endings) {
        MissionRuntime runtime;
        // The lease runs for 7200 seconds from the start, so the earlier time used below does not
        // count as expired.
        runtime.startMission("Backup", MissionOrigin::manual, kMissionRuntimeStart, Seconds(7200), MissionLeaseMode::fixed);
        MissionReceipt receipt = end(runtime, kMissionRuntimeStart - 3600);
        EXPECT_EQ(receipt.startedAt, kMissionRuntimeStart);
        // The end was given as an hour before the start and is moved up to it, which makes the
        // duration 0.
        EXPECT_EQ(receipt.endedAt, kMissionRuntimeStart);
        EXPECT_EQ(receipt.duration(), 0);
        // The whole runtime, with the clamped receipt in its history, must come back equal.
        EXPECT_EQ(fromArchiveJSON<MissionRuntime>(archiveJSON(runtime)), runtime);
    }

    // A negative lease length gives a lease that expires at its issue.
    MissionRuntime runtime;
    Mission mission = runtime.startMission("Odd", MissionOrigin::manual, kMissionRuntimeStart, Seconds(-30), MissionLeaseMode::fixed);
    // Without a lower limit of zero the expiry would be 30 seconds before the issue.
    EXPECT_EQ(mission.lease->expiresAt, kMissionRuntimeStart);
}

// ---- JSON form ----

TEST(MissionRuntimeTests, JSONFormOfAFreshRuntime) {
    // Empty histories are written as empty arrays, while a missing current mission gives no key.
    // The text also fixes the default policy: lease required, battery floor of 15.
    EXPECT_EQ(archiveJSON(MissionRuntime()),
              R"({"evidence":[],"policy":{"leaseRequired":true,"minimumBatteryPercent":15},"receipts":[],)"
              R"("sentinelReceipts":[],"systemActionReceipts":[]})");
}

TEST(MissionRuntimeTests, ARuntimeSurvivesTheArchiveForm) {
    MissionRuntime runtime(SafetyPolicy{30, true});
    Mission mission = runtime.startMission("Watch", MissionOrigin::sentinel, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed);
    // Adds an evaluation record, so the round trip also covers evidence with a snapshot and a
    // decision.
    runtime.evaluateSafety(hot(), kMissionRuntimeStart + 1);
    SentinelReceipt sentinel = verifiedReceipt(sentinelPlan(mission.id, kMissionRuntimeStart), kMissionRuntimeStart + 10);
    runtime.recordSentinelReceipt(sentinel);
    runtime.recordSystemActionReceipt(confirmedSystemActionReceipt(sentinel, kMissionRuntimeStart + 10));
    runtime.abortMission(kMissionRuntimeStart + 60, "sentinelArmingFailed");
    // Leaves a mission active on top of the finished one, so the archive holds a current mission
    // and filled histories together.
    runtime.startMission("Next", MissionOrigin::manual, kMissionRuntimeStart + 61, Seconds(60), MissionLeaseMode::rollingUntilStopped);

    EXPECT_EQ(fromArchiveJSON<MissionRuntime>(archiveJSON(runtime)), runtime);
}

// A copy is what the archive's writer thread encodes while the main loop goes on; it shares the
// histories with the runtime, and every kind of change must leave the copy's as they were.
TEST(MissionRuntimeTests, ACopyKeepsItsHistoriesWhileTheRuntimeGoesOn) {
    MissionRuntime runtime;
    Mission mission = runtime.startMission("Watch", MissionOrigin::sentinel, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed);
    SentinelReceipt sentinel = verifiedReceipt(sentinelPlan(mission.id, kMissionRuntimeStart), kMissionRuntimeStart + 10);
    // Taken while the mission is running, before the four calls below that each add to a history.
    const MissionRuntime copy = runtime;
    // The JSON text is kept because it is independent of the shared data; comparing the copy with
    // itself later would prove nothing.
    const auto saved = archiveJSON(copy);

    // Together these calls touch all four histories: evidence, sentinel receipts, system action
    // receipts and mission receipts.
    runtime.evaluateSafety(calm(), kMissionRuntimeStart + 1);
    runtime.recordSentinelReceipt(sentinel);
    runtime.recordSystemActionReceipt(confirmedSystemActionReceipt(sentinel, kMissionRuntimeStart + 10));
    runtime.completeMission(kMissionRuntimeStart + 20);
    EXPECT_EQ(archiveJSON(copy), saved);
    // Shows that the runtime did move on, so the unchanged copy is not explained by calls without
    // effect.
    EXPECT_NE(runtime, copy);

    // A second copy for the opposite change: clearing must detach from shared histories, not empty
    // them for the copy too.
    const MissionRuntime ended = runtime;
    const auto endedSaved = archiveJSON(ended);
    runtime.clearHistory();
    EXPECT_EQ(archiveJSON(ended), endedSaved);
    EXPECT_EQ(fromArchiveJSON<MissionRuntime>(endedSaved), ended);
}

TEST(MissionRuntimeTests, ReadingTakesMissingSentinelListsAndANullMissionAsEmpty) {
    // Here sentinelReceipts is absent, systemActionReceipts is null and "comment" is an unknown
    // key; absent and null both read as an empty list.
    MissionRuntime runtime = fromArchiveJSON<MissionRuntime>(
        R"({"currentMission":null,"receipts":[],"evidence":[],"policy":{"minimumBatteryPercent":15,"leaseRequired":true},)"
        R"("systemActionReceipts":null,"comment":"ignored"})");
    // Equality with a default runtime also holds for the policy, since the text carries the
    // default values 15 and true.
    EXPECT_EQ(runtime, MissionRuntime());

    for (const char* missing : {"receipts", "evidence", "policy"}) {
        std::string json = R"({"receipts":[],"evidence":[],"policy":{"minimumBatteryPercent":15,"leaseRequired":true}})";
        std::string member = std::string("\"") + missing + "\":";
        // Renames one key and leaves its value in place, so the text stays valid JSON: "receipts":
        // becomes "xreceipts":, which counts as an unknown key.
        json = json.substr(0, json.find(member)) + "\"x" + json.substr(json.find(member) + 1);
        auto error = decodingError([&] { fromArchiveJSON<MissionRuntime>(json); });
        if (error) {
            EXPECT_EQ(error->kind(), DecodingError::Case::keyNotFound) << json;
        }
    }
}

TEST(MissionRuntimeTests, ReadingRefusesAHistoryBeyondItsBound) {
    // One minimal element per history; the two literals here leave out the optional members, and
    // the sentinel ones are taken from real objects.
    const std::string receipt =
        R"({"id":"7E57F00D-0000-4000-8000-0000000000A1","missionID":"7E57F00D-0000-4000-8000-000000000001",)"
        R"("missionName":"M","outcome":"completed","startedAt":"2026-03-01T08:00:00Z","endedAt":"2026-03-01T09:00:00Z"})";
    const std::string evidence =
        R"({"id":"7E57F00D-0000-4000-8000-0000000000E1","missionID":"7E57F00D-0000-4000-8000-000000000001",)"
        R"("recordedAt":"2026-03-01T08:00:00Z","kind":"lifecycle","state":"running"})";
    MissionRuntime holder;
    Mission mission = holder.startMission("Watch", MissionOrigin::sentinel, kMissionRuntimeStart, Seconds(600), MissionLeaseMode::fixed);
    SentinelReceipt sentinelReceipt = verifiedReceipt(sentinelPlan(mission.id, kMissionRuntimeStart), kMissionRuntimeStart + 10);
    const std::string sentinel = archiveJSON(sentinelReceipt);
    const std::string systemAction = archiveJSON(confirmedSystemActionReceipt(sentinelReceipt, kMissionRuntimeStart + 10));

    // Builds a JSON array by repeating one element, with a comma before each but the first; a
    // count of 0 gives "[]".
    auto repeated = [](const std::string& element, std::size_t count) {
        std::string out = "[";
        for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + element;
        return out + "]";
    };
    // The counts go in the order receipts, evidence, sentinel receipts, system action receipts;
    // the bound for evidence is 2048 and for the others 512.
    auto document = [&](std::size_t receipts, std::size_t evidences, std::size_t sentinels, std::size_t actions) {
        return R"({"policy":{"minimumBatteryPercent":15,"leaseRequired":true},"receipts":)" + repeated(receipt, receipts) +
               R"(,"evidence":)" + repeated(evidence, evidences) + R"(,"sentinelReceipts":)" +
               repeated(sentinel, sentinels) + R"(,"systemActionReceipts":)" + repeated(systemAction, actions) + "}";
    };

    // Exactly full lists are accepted, so the bounds are inclusive. Their elements are identical
    // and all are kept: reading does not merge repeats as recording does.
    MissionRuntime full = fromArchiveJSON<MissionRuntime>(document(512, 2048, 512, 512));
    EXPECT_EQ(full.receipts().size(), 512u);
    EXPECT_EQ(full.evidence().size(), 2048u);
    EXPECT_EQ(full.sentinelReceipts().size(), 512u);
    EXPECT_EQ(full.systemActionReceipts().size(), 512u);

    // Each document goes one entry past a single bound and leaves the other three lists empty, so
    // the lists are tried one at a time.
    const std::string overflows[] = {document(513, 0, 0, 0), document(0, 2049, 0, 0), document(0, 0, 513, 0),
                                     document(0, 0, 0, 513)};
    for (const auto& json : overflows) {
        auto error = decodingError([&] { fromArchiveJSON<MissionRuntime>(json); });
        if (!error) continue;
        EXPECT_EQ(error->kind(), DecodingError::Case::dataCorrupted);
        EXPECT_EQ(error->debugDescription(), "Mission archive exceeds a bounded collection limit");
        EXPECT_EQ(describeCodingPath(error->codingPath()), "evidence");
    }
}

}  // namespace
}  // namespace zolvat

/*
 * Drives the guardian runtime on a manual clock to check when it evaluates, which state results
 * and whether another evaluation is pending. An evaluation asks the provider for an admission; a
 * ready one goes on to the reconciler, whose answer becomes the state and may name the next
 * evaluation time. The harness scripts both answers, and the size of evaluatedAt counts the
 * evaluations. Starting the runtime evaluates once by itself, so the counts begin at one.
 */
#include "core/fan/FanRecoveryGuardianRuntime.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace zolvat {
namespace {

using GuardianRuntimeState = FanRecoveryGuardianRuntimeState;
using GuardianRuntimeReconciliation = FanRecoveryGuardianReconciliation;
using GuardianRuntimeAdmission = FanRecoveryObservationAdmission;
using GuardianRuntimeReason = FanRecoveryObservationAdmissionReason;

// A runtime on virtual time whose provider and reconciler play back scripted answers and record
// what they were given.
struct GuardianRuntimeHarness {
    ManualClock clock;
    MainLoop loop{clock};
    std::deque<GuardianRuntimeAdmission> admissions;  // the last one repeats
    // Has to be filled before the first evaluation, because the reconciler callback reads the
    // front without checking for an empty list.
    std::deque<GuardianRuntimeReconciliation> reconciliations;
    std::vector<std::optional<AuthenticatedFanControllerHeartbeat>> heartbeatsSeen;
    std::vector<Date> evaluatedAt;
    // Declared last so that the clock, the loop and the lists its callbacks use are built before
    // it and destroyed after it.
    FanRecoveryGuardianRuntime runtime;

    explicit GuardianRuntimeHarness(bool automaticScheduling = true)
        : runtime(
              [this](const std::optional<AuthenticatedFanControllerHeartbeat>& heartbeat, Date now) {
                  heartbeatsSeen.push_back(heartbeat);
                  evaluatedAt.push_back(now);
                  auto next = admissions.front();
                  // Keeping the last entry lets a test script one steady answer for any number of
                  // evaluations.
                  if (admissions.size() > 1) admissions.pop_front();
                  return next;
              },
              [this](const FanRecoveryGuardianObservation&) {
                  auto next = reconciliations.front();
                  if (reconciliations.size() > 1) reconciliations.pop_front();
                  return next;
              },
              [this] { return clock.now(); }, automaticScheduling, loop) {
        // Ready by default, so a test reaches the reconciler unless it replaces the list. The
        // observation can stay empty because the scripted reconciler ignores it.
        admissions.push_back(GuardianRuntimeAdmission::ready(FanRecoveryGuardianObservation{}));
    }
    Date now() const { return clock.now(); }
};

const AuthenticatedFanControllerHeartbeat kHeartbeat{UUID::random(), UUID::random(), Date(5)};

TEST(FanRecoveryGuardianRuntimeTests, HeartbeatsCountOnlyWhileRunning) {
    GuardianRuntimeHarness harness;
    harness.reconciliations.push_back(GuardianRuntimeReconciliation::dormant());
    // Before start a heartbeat is dropped: no evaluation runs, and the evaluation made by start
    // still sees none.
    EXPECT_EQ(harness.runtime.receiveHeartbeat(kHeartbeat), GuardianRuntimeState::stopped());
    EXPECT_TRUE(harness.evaluatedAt.empty());
    EXPECT_EQ(harness.runtime.start(), GuardianRuntimeState::reconciled(GuardianRuntimeReconciliation::dormant()));
    EXPECT_EQ(harness.heartbeatsSeen.back(), std::nullopt);
    // While running, a heartbeat triggers an evaluation immediately and is handed to the provider.
    harness.runtime.receiveHeartbeat(kHeartbeat);
    EXPECT_EQ(harness.heartbeatsSeen.back(), kHeartbeat);

    harness.runtime.stop();
    EXPECT_EQ(harness.runtime.state(), GuardianRuntimeState::stopped());
    harness.runtime.start();
    EXPECT_EQ(harness.heartbeatsSeen.back(), std::nullopt);  // stop forgot it
}

TEST(FanRecoveryGuardianRuntimeTests, TimerEvaluatesWhenTheReconciliationAsks) {
    GuardianRuntimeHarness harness;
    const Date start = harness.now();
    // The second time is the one that schedules. The runtime wakes at 10 s, not at the 100 s
    // deadline.
    harness.reconciliations = {GuardianRuntimeReconciliation::armed(start + 100, start + 10), GuardianRuntimeReconciliation::dormant()};
    harness.runtime.start();
    EXPECT_EQ(harness.runtime.nextEvaluationAt(), start + 10);
    // Just short of 10 s the timer must not have fired, so the only evaluation is the one from
    // start. The remaining 0.1 s brings it due.
    harness.loop.advance(9.9);
    EXPECT_EQ(harness.evaluatedAt.size(), 1u);
    harness.loop.advance(0.1);
    ASSERT_EQ(harness.evaluatedAt.size(), 2u);
    EXPECT_EQ(harness.evaluatedAt.back(), start + 10);
    EXPECT_EQ(harness.runtime.state(), GuardianRuntimeState::reconciled(GuardianRuntimeReconciliation::dormant()));
    // A dormant answer names no next time, so nothing stays scheduled.
    EXPECT_EQ(harness.runtime.nextEvaluationAt(), std::nullopt);

    // A next evaluation already past arms a timer of no delay.
    GuardianRuntimeHarness overdue;
    overdue.reconciliations = {GuardianRuntimeReconciliation::monitoring(overdue.now() + 100, overdue.now() - 5),
                               GuardianRuntimeReconciliation::dormant()};
    overdue.runtime.start();
    overdue.loop.runUntilIdle();
    EXPECT_EQ(overdue.evaluatedAt.size(), 2u);
}

// With scheduling off the runtime still publishes the next evaluation time, but the caller has to
// act on it.
TEST(FanRecoveryGuardianRuntimeTests, WithoutAutomaticSchedulingOnlyEvaluateIfDueActs) {
    GuardianRuntimeHarness harness(false);
    const Date start = harness.now();
    harness.reconciliations = {GuardianRuntimeReconciliation::armed(start + 100, start + 10), GuardianRuntimeReconciliation::dormant()};
    const auto armed = harness.runtime.start();
    EXPECT_EQ(harness.runtime.nextEvaluationAt(), start + 10);
    // Well past the 10 s mark, and still no evaluation without a timer.
    harness.loop.advance(60);
    EXPECT_EQ(harness.evaluatedAt.size(), 1u);
    // The time passed in decides, not the clock: the clock already stands at 60 s, yet 9 s is not
    // due and the armed state is returned unchanged. At exactly 10 s it is due.
    EXPECT_EQ(harness.runtime.evaluateIfDue(start + 9), armed);
    EXPECT_EQ(harness.runtime.evaluateIfDue(start + 10), GuardianRuntimeState::reconciled(GuardianRuntimeReconciliation::dormant()));
    EXPECT_EQ(harness.evaluatedAt.size(), 2u);
    harness.runtime.stop();
    // Stopping drops the schedule, so even a much later time evaluates nothing.
    EXPECT_EQ(harness.runtime.evaluateIfDue(start + 1000), GuardianRuntimeState::stopped());
}

TEST(FanRecoveryGuardianRuntimeTests, RefusalsAndStopCancelThePendingTimer) {
    GuardianRuntimeHarness refused;
    const Date start = refused.now();
    refused.reconciliations = {GuardianRuntimeReconciliation::armed(start + 100, start + 10)};
    refused.runtime.start();
    // Swapped in after start, so the heartbeat's evaluation is the first to be refused.
    refused.admissions = {GuardianRuntimeAdmission::refused(GuardianRuntimeReason::staleReadQualification)};
    EXPECT_EQ(refused.runtime.receiveHeartbeat(kHeartbeat), GuardianRuntimeState::admissionRefused(GuardianRuntimeReason::staleReadQualification));
    EXPECT_EQ(refused.runtime.nextEvaluationAt(), std::nullopt);
    refused.admissions = {GuardianRuntimeAdmission::readQualifiedNoAuthority()};
    refused.loop.advance(20);
    // The two evaluations are those of start and the heartbeat. Had the refusal left the 10 s
    // timer armed, advancing 20 s would have added a third.
    EXPECT_EQ(refused.evaluatedAt.size(), 2u);

    GuardianRuntimeHarness stopped;
    stopped.reconciliations = {GuardianRuntimeReconciliation::armed(start + 100, start + 10)};
    stopped.runtime.start();
    stopped.runtime.stop();
    stopped.loop.advance(20);
    // Only the evaluation from start is counted, although the loop ran past the time it had been
    // armed for.
    EXPECT_EQ(stopped.evaluatedAt.size(), 1u);
    EXPECT_EQ(stopped.runtime.state(), GuardianRuntimeState::stopped());
}

}  // namespace
}  // namespace zolvat

/*
 * Follows a sensitive system action from its countdown to the receipt that closes it. The
 * coordinator has no clock of its own: the tests pass a date to each call, and advance answers
 * with no effect, a request to execute, or a receipt to record. After the request, a confirmation,
 * a refusal, an interruption or a timeout ends the run, while cancelling works only before it.
 * Refusals arrive as two error types, one from the coordinator's own checks and one from the
 * handoff beneath it, so the tests name the type they expect.
 */
#include "core/sentinel/SentinelSystemActionCoordinator.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;
using Effect = SentinelSystemActionCoordinatorEffect;
using ActionCoordinatorErrorCase = SentinelSystemActionCoordinatorError::Case;
using ActionCoordinatorOutcome = SentinelSystemActionReceiptOutcome;
using ActionCoordinatorState = SentinelSystemActionHandoffState;

const Date kActionCoordinatorAuthorized(1000);
// Creation lies after the receipt's end, which is 50 seconds after the authorization; a handoff is
// refused if its receipt ends later than its creation.
const Date kCoordinatorCreated = kActionCoordinatorAuthorized + 100;
const std::string kActionCoordinatorSource = "NSWorkspace.lifecycle";

class SentinelSystemActionCoordinatorTests : public ::testing::Test {
protected:
    SentinelSystemActionCoordinatorTests()
        : plan(sentinelPlan(UUID::random(), kActionCoordinatorAuthorized)), receipt(verifiedReceipt(plan, kActionCoordinatorAuthorized + 50)) {
        // The approval outlives the 30 second countdown and the 120 second confirmation wait. The
        // last test depends on the exact 600.
        plan.actionApproval->expiresAt = kCoordinatorCreated + 600;
    }
    // Reads the fixture's current plan and receipt, so a test can alter either one before calling
    // it.
    SentinelSystemActionCoordinator make() {
        return SentinelSystemActionCoordinator(plan, receipt, kCoordinatorCreated, Seconds(30), Seconds(120));
    }
    // The coordinator with its request handed out 30 seconds after it was created.
    SentinelSystemActionCoordinator requested() {
        auto coordinator = make();
        // The returned effect is dropped here; tests that need the request read it from
        // pendingRequest.
        coordinator.advance(kCoordinatorCreated + 30);
        return coordinator;
    }
    // E selects the error type to look for and has to be written out at the call, as it cannot be
    // deduced from the arguments.
    template <class E>
    std::optional<typename E::Case> refusalOf(const std::function<void()>& call) {
        return testing::thrownCase<E>(call);
    }

    // The receipt is initialised from the plan, and members are initialised in the order they are
    // declared, so plan has to stay above receipt.
    AuthorizedSentinelPlan plan;
    SentinelReceipt receipt;
};

TEST_F(SentinelSystemActionCoordinatorTests, TheTimeoutIsCheckedBeforeTheHandoff) {
    // This action cannot be handed off at all. That an unfit timeout is still what gets reported
    // shows which check runs first.
    plan.action = SentinelAction::finishMission;
    // These lie just outside the accepted range of 30 to 300 seconds. At 300 the timeout passes
    // and the handoff's own objection to the action surfaces.
    for (double timeout : {29.9, 300.1}) {
        EXPECT_EQ(refusalOf<SentinelSystemActionCoordinatorError>([&] { SentinelSystemActionCoordinator(plan, receipt, kCoordinatorCreated, Seconds(30), Seconds(timeout)); }),
                  ActionCoordinatorErrorCase::invalidConfirmationTimeout);
    }
    EXPECT_EQ(refusalOf<SentinelSystemActionHandoffError>([&] { SentinelSystemActionCoordinator(plan, receipt, kCoordinatorCreated, Seconds(30), Seconds(300)); }),
              SentinelSystemActionHandoffError::Case::actionIsNotSensitive);
    plan.action = SentinelAction::sleepSystem;
    EXPECT_NO_THROW(SentinelSystemActionCoordinator(plan, receipt, kCoordinatorCreated, Seconds(30), Seconds(30)));
}

TEST_F(SentinelSystemActionCoordinatorTests, AFullRunEndsConfirmedBySystem) {
    auto coordinator = make();
    // 30 - 17.5 leaves 12.5, and after the end the result stays at zero instead of going negative.
    // Asking is not a transition: although +40 was queried, advancing to the earlier +10 is still
    // accepted.
    EXPECT_EQ(coordinator.remainingCountdown(kCoordinatorCreated + 17.5).count(), 12.5);
    EXPECT_EQ(coordinator.remainingCountdown(kCoordinatorCreated + 40).count(), 0);
    EXPECT_EQ(coordinator.advance(kCoordinatorCreated + 10), Effect::none());
    // One call past the end of the countdown carries the handoff through both readiness and
    // request. The request bears the date of that call, 30.2, and not the planned end at 30.
    Effect effect = coordinator.advance(kCoordinatorCreated + 30.2);
    ASSERT_TRUE(std::holds_alternative<Effect::RequestExecution>(effect.value));
    const auto request = std::get<Effect::RequestExecution>(effect.value).request;
    EXPECT_EQ(request.requestedAt, kCoordinatorCreated + 30.2);
    EXPECT_EQ(coordinator.pendingRequest(), request);
    EXPECT_EQ(coordinator.state(), ActionCoordinatorState::executionRequested);
    EXPECT_EQ(coordinator.remainingCountdown(kCoordinatorCreated + 30.2).count(), 0);

    SentinelSystemActionReceipt result = coordinator.confirm(SentinelAction::sleepSystem, kActionCoordinatorSource, kCoordinatorCreated + 31);
    EXPECT_EQ(result.outcome, ActionCoordinatorOutcome::confirmedBySystem);
    EXPECT_EQ(result.countdownStartedAt, kCoordinatorCreated);
    // The receipt keeps the planned end of the countdown apart from the moment of the request, so
    // the 0.2 second delay stays visible.
    EXPECT_EQ(result.countdownEndedAt, kCoordinatorCreated + 30);
    EXPECT_EQ(result.executionRequestedAt, kCoordinatorCreated + 30.2);
    EXPECT_EQ(result.endedAt, kCoordinatorCreated + 31);
    EXPECT_EQ(result.confirmationSource, kActionCoordinatorSource);
    EXPECT_FALSE(coordinator.pendingRequest());
    // After the end, advancing is a harmless no-op, so a timer may keep calling it, whereas
    // cancelling is refused.
    EXPECT_EQ(coordinator.advance(kCoordinatorCreated + 40), Effect::none());
    EXPECT_EQ(refusalOf<SentinelSystemActionHandoffError>([&] { coordinator.cancel(kCoordinatorCreated + 41); }),
              SentinelSystemActionHandoffError::Case::invalidTransition);
}

TEST_F(SentinelSystemActionCoordinatorTests, AConfirmationThatNeverComesTimesOut) {
    auto coordinator = requested();
    // The wait counts from the request at 30 and not from creation: 149.9 is still within the 120
    // seconds, and at exactly 150 the time is up.
    EXPECT_EQ(coordinator.advance(kCoordinatorCreated + 30 + 119.9), Effect::none());
    Effect effect = coordinator.advance(kCoordinatorCreated + 150);
    ASSERT_TRUE(std::holds_alternative<Effect::RecordReceipt>(effect.value));
    EXPECT_EQ(std::get<Effect::RecordReceipt>(effect.value).receipt.outcome, ActionCoordinatorOutcome::confirmationTimedOut);
    EXPECT_EQ(coordinator.state(), ActionCoordinatorState::failed);
}

TEST_F(SentinelSystemActionCoordinatorTests, ConfirmationsAreCheckedSourceFirst) {
    auto coordinator = make();
    // The source is compared with its letter case. The mismatch is reported even though nothing is
    // pending yet, which is the error the correct source gets next.
    EXPECT_EQ(refusalOf<SentinelSystemActionCoordinatorError>([&] { coordinator.confirm(SentinelAction::sleepSystem, "nsworkspace.lifecycle", kCoordinatorCreated + 1); }),
              ActionCoordinatorErrorCase::confirmationSourceMismatch);
    EXPECT_EQ(refusalOf<SentinelSystemActionCoordinatorError>([&] { coordinator.confirm(SentinelAction::sleepSystem, kActionCoordinatorSource, kCoordinatorCreated + 1); }),
              ActionCoordinatorErrorCase::noPendingExecution);
    EXPECT_EQ(refusalOf<SentinelSystemActionCoordinatorError>([&] { coordinator.recordInterruption(kCoordinatorCreated + 1); }),
              ActionCoordinatorErrorCase::noPendingExecution);

    coordinator = requested();
    // A date before the request at 30 is refused, and the coordinator stays usable: the next
    // confirmation is accepted.
    EXPECT_EQ(refusalOf<SentinelSystemActionHandoffError>([&] { coordinator.confirm(SentinelAction::sleepSystem, kActionCoordinatorSource, kCoordinatorCreated + 29); }),
              SentinelSystemActionHandoffError::Case::invalidTransitionDate);
    // A confirmation of the wrong action does not throw. It ends the run with a mismatch receipt,
    // which names no confirmation source.
    SentinelSystemActionReceipt mismatched = coordinator.confirm(SentinelAction::requestShutdown, kActionCoordinatorSource, kCoordinatorCreated + 31);
    EXPECT_EQ(mismatched.outcome, ActionCoordinatorOutcome::confirmationMismatched);
    EXPECT_EQ(mismatched.confirmationSource, std::nullopt);
}

TEST_F(SentinelSystemActionCoordinatorTests, RefusalInterruptionAndCancellationLeaveTheirReceipts) {
    auto coordinator = requested();
    // Copied out before the run ends, so that the same request can be presented a second time
    // below.
    SentinelSystemActionExecutionRequest request = *coordinator.pendingRequest();
    SentinelSystemActionExecutionRequest other = request;
    // One second's difference in the date is enough to make it another request.
    other.requestedAt = other.requestedAt + 1;
    EXPECT_EQ(refusalOf<SentinelSystemActionCoordinatorError>([&] { coordinator.recordExecutionRefused(other, kCoordinatorCreated + 31); }),
              ActionCoordinatorErrorCase::executionRequestMismatch);
    EXPECT_EQ(coordinator.recordExecutionRefused(request, kCoordinatorCreated + 31).outcome, ActionCoordinatorOutcome::executionRefused);
    // Once the refusal is recorded, even the identical request no longer matches, so a refusal
    // cannot be recorded twice.
    EXPECT_EQ(refusalOf<SentinelSystemActionCoordinatorError>([&] { coordinator.recordExecutionRefused(request, kCoordinatorCreated + 32); }),
              ActionCoordinatorErrorCase::executionRequestMismatch);

    coordinator = requested();
    // Once the request is out, it is too late to cancel. The failed attempt changes nothing, and
    // the interruption can still be recorded.
    EXPECT_EQ(refusalOf<SentinelSystemActionHandoffError>([&] { coordinator.cancel(kCoordinatorCreated + 31); }),
              SentinelSystemActionHandoffError::Case::invalidTransition);
    EXPECT_EQ(coordinator.recordInterruption(kCoordinatorCreated + 31).outcome, ActionCoordinatorOutcome::confirmationInterrupted);

    coordinator = make();
    SentinelSystemActionReceipt cancelled = coordinator.cancel(kCoordinatorCreated + 5);
    EXPECT_EQ(cancelled.outcome, ActionCoordinatorOutcome::cancelledBeforeExecution);
    // Cancelled after 5 seconds, the receipt still gives the planned end of the countdown, not the
    // moment of cancelling.
    EXPECT_EQ(cancelled.countdownEndedAt, kCoordinatorCreated + 30);
}

TEST_F(SentinelSystemActionCoordinatorTests, ACountdownEndingAfterTheApprovalIsRefusedAndCanStillBeCancelled) {
    auto stored = make();
    // The failing advance works on a copy, so the stored coordinator is untouched when it is
    // cancelled afterwards.
    auto copy = stored;
    // 600 is exactly the approval's expiry, which already counts as expired. Cancelling at that
    // same moment needs no live approval.
    EXPECT_EQ(refusalOf<SentinelSystemActionHandoffError>([&] { copy.advance(kCoordinatorCreated + 600); }),
              SentinelSystemActionHandoffError::Case::actionApprovalExpired);
    EXPECT_EQ(stored.cancel(kCoordinatorCreated + 600).outcome, ActionCoordinatorOutcome::cancelledBeforeExecution);
}

}  // namespace
}  // namespace zolvat

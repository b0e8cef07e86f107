#include "core/sentinel/SentinelSystemActionCoordinator.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;
using Effect = SentinelSystemActionCoordinatorEffect;
using ErrorCase = SentinelSystemActionCoordinatorError::Case;
using Outcome = SentinelSystemActionReceiptOutcome;
using State = SentinelSystemActionHandoffState;

const Date kAuthorized(1000);
const Date T = kAuthorized + 100;
const std::string kSource = "NSWorkspace.lifecycle";

class SentinelSystemActionCoordinatorTests : public ::testing::Test {
protected:
    SentinelSystemActionCoordinatorTests()
        : plan(sentinelPlan(UUID::random(), kAuthorized)), receipt(verifiedReceipt(plan, kAuthorized + 50)) {
        plan.actionApproval->expiresAt = T + 600;
    }
    SentinelSystemActionCoordinator make() {
        return SentinelSystemActionCoordinator(plan, receipt, T, Seconds(30), Seconds(120));
    }
    // The coordinator with its request handed out at T + 30.
    SentinelSystemActionCoordinator requested() {
        auto coordinator = make();
        coordinator.advance(T + 30);
        return coordinator;
    }
    template <class E>
    std::optional<typename E::Case> refusalOf(const std::function<void()>& call) {
        return testing::thrownCase<E>(call);
    }

    AuthorizedSentinelPlan plan;
    SentinelReceipt receipt;
};

TEST_F(SentinelSystemActionCoordinatorTests, TheTimeoutIsCheckedBeforeTheHandoff) {
    plan.action = SentinelAction::finishMission;
    for (double timeout : {29.9, 300.1}) {
        EXPECT_EQ(refusalOf<SentinelSystemActionCoordinatorError>([&] { SentinelSystemActionCoordinator(plan, receipt, T, Seconds(30), Seconds(timeout)); }),
                  ErrorCase::invalidConfirmationTimeout);
    }
    EXPECT_EQ(refusalOf<SentinelSystemActionHandoffError>([&] { SentinelSystemActionCoordinator(plan, receipt, T, Seconds(30), Seconds(300)); }),
              SentinelSystemActionHandoffError::Case::actionIsNotSensitive);
    plan.action = SentinelAction::sleepSystem;
    EXPECT_NO_THROW(SentinelSystemActionCoordinator(plan, receipt, T, Seconds(30), Seconds(30)));
}

TEST_F(SentinelSystemActionCoordinatorTests, AFullRunEndsConfirmedBySystem) {
    auto coordinator = make();
    EXPECT_EQ(coordinator.remainingCountdown(T + 17.5).count(), 12.5);
    EXPECT_EQ(coordinator.remainingCountdown(T + 40).count(), 0);
    EXPECT_EQ(coordinator.advance(T + 10), Effect::none());
    Effect effect = coordinator.advance(T + 30.2);
    ASSERT_TRUE(std::holds_alternative<Effect::RequestExecution>(effect.value));
    const auto request = std::get<Effect::RequestExecution>(effect.value).request;
    EXPECT_EQ(request.requestedAt, T + 30.2);
    EXPECT_EQ(coordinator.pendingRequest(), request);
    EXPECT_EQ(coordinator.state(), State::executionRequested);
    EXPECT_EQ(coordinator.remainingCountdown(T + 30.2).count(), 0);

    SentinelSystemActionReceipt result = coordinator.confirm(SentinelAction::sleepSystem, kSource, T + 31);
    EXPECT_EQ(result.outcome, Outcome::confirmedBySystem);
    EXPECT_EQ(result.countdownStartedAt, T);
    EXPECT_EQ(result.countdownEndedAt, T + 30);
    EXPECT_EQ(result.executionRequestedAt, T + 30.2);
    EXPECT_EQ(result.endedAt, T + 31);
    EXPECT_EQ(result.confirmationSource, kSource);
    EXPECT_FALSE(coordinator.pendingRequest());
    EXPECT_EQ(coordinator.advance(T + 40), Effect::none());
    EXPECT_EQ(refusalOf<SentinelSystemActionHandoffError>([&] { coordinator.cancel(T + 41); }),
              SentinelSystemActionHandoffError::Case::invalidTransition);
}

TEST_F(SentinelSystemActionCoordinatorTests, AConfirmationThatNeverComesTimesOut) {
    auto coordinator = requested();
    EXPECT_EQ(coordinator.advance(T + 30 + 119.9), Effect::none());
    Effect effect = coordinator.advance(T + 150);
    ASSERT_TRUE(std::holds_alternative<Effect::RecordReceipt>(effect.value));
    EXPECT_EQ(std::get<Effect::RecordReceipt>(effect.value).receipt.outcome, Outcome::confirmationTimedOut);
    EXPECT_EQ(coordinator.state(), State::failed);
}

TEST_F(SentinelSystemActionCoordinatorTests, ConfirmationsAreCheckedSourceFirst) {
    auto coordinator = make();
    EXPECT_EQ(refusalOf<SentinelSystemActionCoordinatorError>([&] { coordinator.confirm(SentinelAction::sleepSystem, "nsworkspace.lifecycle", T + 1); }),
              ErrorCase::confirmationSourceMismatch);
    EXPECT_EQ(refusalOf<SentinelSystemActionCoordinatorError>([&] { coordinator.confirm(SentinelAction::sleepSystem, kSource, T + 1); }),
              ErrorCase::noPendingExecution);
    EXPECT_EQ(refusalOf<SentinelSystemActionCoordinatorError>([&] { coordinator.recordInterruption(T + 1); }),
              ErrorCase::noPendingExecution);

    coordinator = requested();
    EXPECT_EQ(refusalOf<SentinelSystemActionHandoffError>([&] { coordinator.confirm(SentinelAction::sleepSystem, kSource, T + 29); }),
              SentinelSystemActionHandoffError::Case::invalidTransitionDate);
    SentinelSystemActionReceipt mismatched = coordinator.confirm(SentinelAction::requestShutdown, kSource, T + 31);
    EXPECT_EQ(mismatched.outcome, Outcome::confirmationMismatched);
    EXPECT_EQ(mismatched.confirmationSource, std::nullopt);
}

TEST_F(SentinelSystemActionCoordinatorTests, RefusalInterruptionAndCancellationLeaveTheirReceipts) {
    auto coordinator = requested();
    SentinelSystemActionExecutionRequest request = *coordinator.pendingRequest();
    SentinelSystemActionExecutionRequest other = request;
    other.requestedAt = other.requestedAt + 1;
    EXPECT_EQ(refusalOf<SentinelSystemActionCoordinatorError>([&] { coordinator.recordExecutionRefused(other, T + 31); }),
              ErrorCase::executionRequestMismatch);
    EXPECT_EQ(coordinator.recordExecutionRefused(request, T + 31).outcome, Outcome::executionRefused);
    EXPECT_EQ(refusalOf<SentinelSystemActionCoordinatorError>([&] { coordinator.recordExecutionRefused(request, T + 32); }),
              ErrorCase::executionRequestMismatch);

    coordinator = requested();
    EXPECT_EQ(refusalOf<SentinelSystemActionHandoffError>([&] { coordinator.cancel(T + 31); }),
              SentinelSystemActionHandoffError::Case::invalidTransition);
    EXPECT_EQ(coordinator.recordInterruption(T + 31).outcome, Outcome::confirmationInterrupted);

    coordinator = make();
    SentinelSystemActionReceipt cancelled = coordinator.cancel(T + 5);
    EXPECT_EQ(cancelled.outcome, Outcome::cancelledBeforeExecution);
    EXPECT_EQ(cancelled.countdownEndedAt, T + 30);
}

TEST_F(SentinelSystemActionCoordinatorTests, ACountdownEndingAfterTheApprovalIsRefusedAndCanStillBeCancelled) {
    auto stored = make();
    auto copy = stored;
    EXPECT_EQ(refusalOf<SentinelSystemActionHandoffError>([&] { copy.advance(T + 600); }),
              SentinelSystemActionHandoffError::Case::actionApprovalExpired);
    EXPECT_EQ(stored.cancel(T + 600).outcome, Outcome::cancelledBeforeExecution);
}

}  // namespace
}  // namespace zolvat

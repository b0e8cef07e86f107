#include "app/sentinel/PendingSystemActionHandoff.hpp"

#include <gtest/gtest.h>

#include "base/Coding.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using Hold = SentinelSystemActionRequestHold;
using ReceiptOutcome = SentinelSystemActionReceiptOutcome;

// The receipt the launch after a death writes: "interrupted" only where nothing of the request
// can still act, and never ending before the handoff's last step.
TEST(PendingSystemActionHandoffTests, TheReceiptAfterADeathSaysOnlyWhatIsKnown) {
    const Date start(800000000);
    const struct {
        const char* name;
        SentinelAction action;
        SentinelSystemActionHandoffState state;
        std::optional<Hold> hold;
        ReceiptOutcome expected;
    } cases[]{
        {"in the countdown", SentinelAction::requestShutdown, SentinelSystemActionHandoffState::countingDown, std::nullopt,
         ReceiptOutcome::cancelledBeforeExecution},
        {"a sleep asked", SentinelAction::sleepSystem, SentinelSystemActionHandoffState::executionRequested,
         Hold::sentToTheSystem, ReceiptOutcome::confirmationInterrupted},
        {"a sleep while being asked", SentinelAction::sleepSystem, SentinelSystemActionHandoffState::executionRequested,
         std::nullopt, ReceiptOutcome::confirmationInterrupted},
        {"Zolvat's own confirmation", SentinelAction::requestShutdown,
         SentinelSystemActionHandoffState::executionRequested, Hold::ownConfirmation, ReceiptOutcome::confirmationInterrupted},
        {"the session's dialog", SentinelAction::requestShutdown, SentinelSystemActionHandoffState::executionRequested,
         Hold::sessionDialog, ReceiptOutcome::confirmationTimedOut},
        // It may have reached a session's dialog before the death.
        {"a shutdown while being asked", SentinelAction::requestShutdown,
         SentinelSystemActionHandoffState::executionRequested, std::nullopt, ReceiptOutcome::confirmationTimedOut},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        AuthorizedSentinelPlan plan = testing::sentinelPlan(UUID::random(), start, test.action);
        PendingSystemActionHandoff pending{testing::handoffFor(testing::verifiedReceipt(plan, start), start, test.state),
                                           test.hold};
        if (test.state == SentinelSystemActionHandoffState::executionRequested) {
            pending.handoff.executionRequestedAt = pending.handoff.transitionedAt = start + 30;
        }
        // Written and read back as the next launch finds it.
        const PendingSystemActionHandoff stored =
            decodeFromJSONValue<PendingSystemActionHandoff>(encodeToJSONValue(pending));
        ASSERT_EQ(stored, pending);
        SentinelSystemActionReceipt receipt = stored.receiptAfterRelaunch(start + 600);
        EXPECT_EQ(receipt.outcome, test.expected);
        EXPECT_EQ(receipt.handoffID, pending.handoff.id);
        EXPECT_EQ(receipt.endedAt, start + 600);
        // A clock set back since the death ends it at its last step.
        EXPECT_EQ(stored.receiptAfterRelaunch(start - 3600).endedAt, pending.handoff.transitionedAt);
    }
}

}  // namespace
}  // namespace zolvat

#include <gtest/gtest.h>

#include "tests/app/StartedControllerFixture.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using ControllerSignalOutcome = SentinelSignalOutcome;
using ControllerReceiptOutcome = SentinelSystemActionReceiptOutcome;

// The controller around its sentinels: its stops, the lease's end and quitting reach the armed
// sentinel and the handoff, and the companion sees the sentinel's mission. The sentinel's own
// steps are SentinelMissionSupervisorTests'.
class ZolvatControllerSentinelTests : public testing::StartedControllerFixture {
protected:
    // The completion's error; fails the test when arming has not completed.
    std::exception_ptr arm(SentinelAction action = SentinelAction::finishMission, bool approved = false,
                           Seconds duration = Hours(1), std::string title = "Render finished") {
        std::optional<std::exception_ptr> result;
        c().armSentinel(std::move(title), {testing::signalClause(UUID::random(), "done")}, action, approved, duration,
                        [&](std::exception_ptr error) { result = error; });
        loop.runUntilIdle();
        EXPECT_TRUE(result.has_value()) << "arming did not complete";
        return result.value_or(nullptr);
    }
    void armSleep() { ASSERT_EQ(arm(SentinelAction::sleepSystem, true), nullptr); }
    const AuthorizedSentinelPlan& plan() { return c().sentinelSession().value()->plan(); }
    const MissionReceipt& lastReceipt() { return c().missionRuntime().value().receipts().back(); }
    bool assertionHeld() { return !mac.powerAssertions().empty(); }
    std::optional<ControllerReceiptOutcome> lastSystemActionOutcome() {
        const auto& receipts = c().missionRuntime().value().systemActionReceipts();
        return receipts.empty() ? std::nullopt : std::optional(receipts.back().outcome);
    }
};

// The title reaches the companion as the mission's name, which it refuses with surrounding spaces.
TEST_F(ZolvatControllerSentinelTests, TitleIsTrimmedWhenArmed) {
    ASSERT_EQ(arm(SentinelAction::finishMission, false, Hours(1), "  Render finished \n"), nullptr);
    EXPECT_EQ(plan().title, "Render finished");
    ASSERT_TRUE(c().activeMission());
    EXPECT_EQ(c().activeMission()->name, "Render finished");
    auto& companion = services.companion->handlers;
    auto status = companion.statusProvider();
    ASSERT_TRUE(status.mission);
    EXPECT_EQ(status.mission->name, "Render finished");

    c().abortSentinelMission("userRequestedStop");
    EXPECT_EQ(lastReceipt().missionName, "Render finished");
    ASSERT_EQ(companion.receiptsProvider().size(), 1u);
}

TEST_F(ZolvatControllerSentinelTests, StopsLeaseExpiryAndQuittingAbortTheSentinelWithTheirReasons) {
    ASSERT_EQ(arm(), nullptr);
    c().stopMission("userRequestedStop");
    EXPECT_EQ(lastReceipt().reason, "userRequestedStop");
    EXPECT_EQ(c().missionRuntime().value().sentinelReceipts().size(), 1u);

    ASSERT_EQ(arm(SentinelAction::finishMission, false, Minutes(1)), nullptr);
    loop.advance(61);
    EXPECT_FALSE(c().activeMission());
    EXPECT_EQ(lastReceipt().reason, "expiredLease");
    // The lease's end is the authorization's: the sentinel expired, it did not fail.
    EXPECT_EQ(c().sentinelSession().value()->receipt()->outcome, SentinelReceiptOutcome::expired);
    EXPECT_EQ(c().sentinelSession().value()->receipt()->endedAt, plan().expiresAt);

    ASSERT_EQ(arm(), nullptr);
    c().applicationTerminated();
    EXPECT_EQ(lastReceipt().reason, "applicationTerminated");
    EXPECT_FALSE(assertionHeld());
}

// ---- System actions ----

TEST_F(ZolvatControllerSentinelTests, EveryHandoffEndsWithTheReceiptOfWhatHappened) {
    const struct {
        const char* name;
        std::function<void()> during;
        ControllerReceiptOutcome expected;
    } cases[]{
        {"cancelled in the countdown", [&] { c().cancelPendingSystemAction(); }, ControllerReceiptOutcome::cancelledBeforeExecution},
        {"stopped in the countdown", [&] { c().stopMission("userRequestedStop"); },
         ControllerReceiptOutcome::cancelledBeforeExecution},
        {"stopped while waiting",
         [&] {
             loop.advance(30.25);
             c().stopMission("userRequestedStop");
         },
         ControllerReceiptOutcome::confirmationInterrupted},
        {"never confirmed", [&] { loop.advance(30.25 + 120.25); }, ControllerReceiptOutcome::confirmationTimedOut},
        {"the other action confirmed",
         [&] {
             loop.advance(30.25);
             services.confirmationMonitor->handler(SentinelAction::requestShutdown, clock.now());
         },
         ControllerReceiptOutcome::confirmationMismatched},
        {"refused by the system",
         [&] {
             services.executor->refuses = true;
             loop.advance(30.25);
         },
         ControllerReceiptOutcome::executionRefused},
        // The user's Cancel in a confirmation whose answer is seen ends it then, not 120 s later.
        {"refused by the user's answer",
         [&] {
             loop.advance(30.25);
             services.executor->refuseLater();
             loop.runUntilIdle();
         },
         ControllerReceiptOutcome::executionRefused},
        {"quit while waiting (last: the controller is not started again)",
         [&] {
             loop.advance(30.25);
             c().applicationTerminated();
         },
         ControllerReceiptOutcome::confirmationInterrupted},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        services.executor->refuses = false;
        services.executor->refuseLater = nullptr;
        armSleep();
        ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), ControllerSignalOutcome::completed);
        std::size_t before = c().missionRuntime().value().systemActionReceipts().size();
        test.during();
        EXPECT_EQ(c().missionRuntime().value().systemActionReceipts().size(), before + 1);
        EXPECT_EQ(lastSystemActionOutcome(), test.expected);
        EXPECT_FALSE(c().hasPendingSystemAction());
        EXPECT_TRUE(c().systemActionCoordinator().value());  // kept, ended, until the next arming
        EXPECT_FALSE(assertionHeld());
        EXPECT_FALSE(c().appState().isManuallyActivated);
        // An answer that comes after the handoff ended changes nothing.
        if (services.executor->refuseLater) {
            services.executor->refuseLater();
            loop.runUntilIdle();
            EXPECT_EQ(c().missionRuntime().value().systemActionReceipts().size(), before + 1);
            EXPECT_TRUE(c().systemActionCoordinator().value());
        }
    }
}

}  // namespace
}  // namespace zolvat

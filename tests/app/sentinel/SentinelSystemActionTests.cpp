/*
 * Runs the executor and the confirmation monitor against one simulated Mac, so that a power
 * request made through the first comes back to the second as a system notice. Notices wait for the
 * main loop, which is why the tests that check confirmations after a request or notice call
 * runUntilIdle first. The manual clock stands still, so the time in a confirmation can be compared
 * exactly.
 */
#include <gtest/gtest.h>

#include "app/sentinel/SentinelSystemActionConfirmationMonitor.hpp"
#include "app/sentinel/SentinelSystemActionExecutor.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using platform::SimulatedMac;
using PowerRequest = SimulatedMac::SystemPowerRequest;

class SentinelSystemActionTests : public ::testing::Test {
protected:
    SentinelSystemActionExecutionRequest request(SentinelAction action) {
        return {UUID::random(), UUID::random(), UUID::random(), action, clock.now()};
    }
    void watch() {
        monitor.start([this](SentinelAction action, Date at) { confirmations.emplace_back(action, at); });
    }

    // Order matters here: the loop takes the clock, and the executor and monitor take their parts
    // from mac, so what they use is built before them and destroyed after them.
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    SimulatedMac mac;
    SentinelSystemActionExecutor executor{mac.systemPowerControl(), mac.workspace()};
    SentinelSystemActionConfirmationMonitor monitor{loop, clock, mac.workspace()};
    std::vector<std::pair<SentinelAction, Date>> confirmations;
};

TEST_F(SentinelSystemActionTests, AnAcceptedRequestIsConfirmedByTheSystemsNoticeOnTheMainLoop) {
    watch();
    watch();  // a second start replaces the first registrations
    executor.execute(request(SentinelAction::sleepSystem), {});
    EXPECT_TRUE(confirmations.empty());  // handled on the loop's next turn, not inside execute
    loop.runUntilIdle();
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_EQ(confirmations[0].first, SentinelAction::sleepSystem);
    EXPECT_EQ(confirmations[0].second, clock.now());

    // The same monitor is still watching after its first report, so one start serves several
    // requests.
    executor.execute(request(SentinelAction::requestShutdown), {});
    loop.runUntilIdle();
    ASSERT_EQ(confirmations.size(), 2u);
    EXPECT_EQ(confirmations[1].first, SentinelAction::requestShutdown);
    // A shutdown reaches the Mac as shutdownConfirmation, and the list shows one entry for each
    // execute, in order.
    EXPECT_EQ(mac.systemPowerRequests(), (std::vector{PowerRequest::sleep, PowerRequest::shutdownConfirmation}));
}

TEST_F(SentinelSystemActionTests, AStoppedMonitorReportsNothingNotEvenANoticeAlreadyQueued) {
    watch();
    // Posted while the monitor still watches, but the loop has not run, so this notice is pending
    // when stop comes.
    mac.post(SimulatedMac::Notification::willSleep);
    monitor.stop();
    monitor.stop();
    mac.post(SimulatedMac::Notification::willPowerOff);
    loop.runUntilIdle();
    EXPECT_TRUE(confirmations.empty());
    EXPECT_FALSE(monitor.isWatching());
}

TEST_F(SentinelSystemActionTests, RefusedOrUnsupportedRequestsFail) {
    using Case = SentinelSystemActionExecutionError::Case;
    auto failure = [&](SentinelAction action) -> std::optional<Case> {
        return testing::thrownCase<SentinelSystemActionExecutionError>([&] {
            executor.execute(request(action), {});
        });
    };
    EXPECT_EQ(failure(SentinelAction::finishMission), Case::unsupportedAction);
    EXPECT_EQ(failure(SentinelAction::finishMissionAndNotify), Case::unsupportedAction);
    // Unsupported actions fail before the Mac is asked for anything.
    EXPECT_TRUE(mac.systemPowerRequests().empty());

    mac.setRefusesSystemSleep(true);
    mac.setRefusesShutdownRequests(true);
    watch();
    EXPECT_EQ(failure(SentinelAction::sleepSystem), Case::sleepRefused);
    EXPECT_EQ(failure(SentinelAction::requestShutdown), Case::shutdownRequestFailed);
    // Gives a stray notice its chance to arrive; without this turn the empty list would prove
    // nothing.
    loop.runUntilIdle();
    EXPECT_TRUE(confirmations.empty());
}

// Another user's session at the machine: the machine is theirs, and nothing is asked of it.
TEST_F(SentinelSystemActionTests, NothingIsAskedWhileTheOwnersSessionIsNotActive) {
    using Case = SentinelSystemActionExecutionError::Case;
    mac.setSessionActive(false);
    for (SentinelAction action : {SentinelAction::sleepSystem, SentinelAction::requestShutdown}) {
        EXPECT_EQ(testing::thrownCase<SentinelSystemActionExecutionError>([&] { executor.execute(request(action), {}); }),
                  Case::sessionNotActive);
    }
    EXPECT_TRUE(mac.systemPowerRequests().empty());
    mac.setSessionActive(true);
    executor.execute(request(SentinelAction::sleepSystem), {});
    // The single entry shows that the session is checked on each execute and that the two refused
    // requests left no trace.
    EXPECT_EQ(mac.systemPowerRequests(), std::vector{PowerRequest::sleep});
}

}  // namespace
}  // namespace zolvat

/*
 * Drives a ThermalMonitor with a simulated Mac, a manual clock and a loop run by hand, and checks
 * what it reports and which notifications it posts. A state set on the Mac reaches the monitor
 * when the loop runs, so a test can place a stop or a destruction between the change and its
 * delivery.
 */
#include "app/monitors/ThermalMonitor.hpp"

#include <gtest/gtest.h>

#include "platform/sim/SimulatedMac.hpp"

namespace zolvat {
namespace {

using platform::SimulatedMac;

const char* kWarning = "Zolvat — Thermal Warning";
const char* kCritical = "Zolvat — Thermal Critical";

class ThermalMonitorTests : public ::testing::Test {
protected:
    // The monitor is declared after the clock, loop and Mac it is built from, so it is destroyed
    // before them.
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    SimulatedMac mac;
    ThermalMonitor monitor{loop, mac.processInfoService(), mac.userNotificationCenter()};
    std::vector<int> reported;

    void start() {
        monitor.start([this](int state) { reported.push_back(state); });
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& request : mac.userNotifications()) out.push_back(request.title);
        return out;
    }
    // The state changes on the Mac, and its notification is delivered on the loop.
    void moveTo(int state) {
        mac.setThermalState(state);
        loop.runUntilIdle();
    }
};

TEST_F(ThermalMonitorTests, NotifiesOnEnteringSeriousOrCriticalOnly) {
    struct Step {
        int state;
        std::vector<std::string> newTitles;
    };
    // From 3 back to 2 warns again, and the jump from 0 to 3 gives the critical title without a
    // warning first.
    std::vector<Step> steps{
        {1, {}}, {2, {kWarning}}, {3, {kCritical}}, {2, {kWarning}}, {0, {}}, {3, {kCritical}}, {1, {}},
    };
    start();
    // Counts the titles already compared, so each step sees just its own: after the step to 3 it
    // is 2, and the next comparison starts at index 2.
    std::size_t seen = 0;
    for (const auto& step : steps) {
        moveTo(step.state);
        auto all = titles();
        std::vector<std::string> added(all.begin() + static_cast<long>(seen), all.end());
        EXPECT_EQ(added, step.newTitles) << "to " << step.state;
        seen = all.size();
        EXPECT_EQ(monitor.isWarning(), step.state >= 2);
        EXPECT_EQ(monitor.isCritical(), step.state == 3);
    }
    auto requests = mac.userNotifications();
    EXPECT_EQ(requests[1].body, "Temperature critical. Releasing sleep prevention for safety.");
    EXPECT_EQ(requests[0].body, "Your Mac is getting hot. Consider opening the lid or reducing workload.");
    // Requests 0 and 2 are both warnings. On a Mac, a request that reuses an identifier replaces
    // the earlier notification.
    EXPECT_NE(requests[0].identifier, requests[2].identifier);
}

TEST_F(ThermalMonitorTests, StartEvaluatesAtOnceAndTheTimerRepeatsWithoutRenotifying) {
    mac.setThermalState(3);  // already critical when the application starts
    start();
    EXPECT_EQ(reported, std::vector<int>{3});
    EXPECT_EQ(titles(), std::vector<std::string>{kCritical});
    // The clock moves 5 seconds alone and the loop 25 more, so the repeat is observed at 800000000
    // + 30.
    clock.advance(5);
    loop.advance(25);
    EXPECT_EQ(reported, (std::vector<int>{3, 3}));
    EXPECT_EQ(monitor.observedAt(), Date(800000030));
    EXPECT_EQ(titles().size(), 1u);
}

TEST_F(ThermalMonitorTests, UnknownRawStateCountsAsSeriousEvidenceWithoutFlags) {
    start();
    moveTo(7);
    EXPECT_EQ(monitor.stateTitle(), "Unknown");
    EXPECT_EQ(monitor.performanceEvidence().pressure, ThermalPressure::serious);
    EXPECT_FALSE(monitor.isWarning());
    EXPECT_FALSE(monitor.isCritical());
    EXPECT_TRUE(mac.userNotifications().empty());
    EXPECT_EQ(ThermalMonitor::stateTitle(0), "Normal");
    EXPECT_EQ(ThermalMonitor::stateTitle(1), "Warm");
    EXPECT_EQ(ThermalMonitor::stateTitle(2), "Hot");
    EXPECT_EQ(ThermalMonitor::stateTitle(3), "Critical");
}

TEST_F(ThermalMonitorTests, StopEndsNotificationsAndTicks) {
    start();
    mac.setThermalState(2);  // delivered before the stop, handled after it
    monitor.stop();
    loop.runUntilIdle();
    moveTo(3);
    loop.advance(120);
    // The single 0 comes from start(): the pending 2, the later 3 and 120 seconds of timer add
    // nothing.
    EXPECT_EQ(reported, std::vector<int>{0});
    EXPECT_EQ(monitor.currentState(), 0);
}

TEST_F(ThermalMonitorTests, RestartKeepsOneObserver) {
    start();
    start();
    // Drops what both starts reported. An observer left over from the first would turn the next
    // check into {1, 1}.
    reported.clear();
    moveTo(1);
    EXPECT_EQ(reported, std::vector<int>{1});
}

TEST_F(ThermalMonitorTests, DestroyedMonitorIgnoresPendingDelivery) {
    auto owned = std::make_unique<ThermalMonitor>(loop, mac.processInfoService(), mac.userNotificationCenter());
    owned->start([](int) {});
    mac.setThermalState(2);
    owned.reset();
    loop.runUntilIdle();
    loop.advance(60);
    EXPECT_EQ(titles().size(), 0u);
}

}  // namespace
}  // namespace zolvat

/*
 * Checks how PresenceMonitor turns idle time, session state and screen state into one presence
 * state, when it reports a change, and how often it polls. Idle time is only sampled, by poll() or
 * by a timer on the manual clock, while session and screen changes arrive as notifications once
 * the loop runs. Tests therefore advance the clock for the first and call runUntilIdle() for the
 * others. The last test takes the screen state from a mocked desktop screen saver on a private
 * bus.
 */
#include "app/monitors/PresenceMonitor.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/linux/DesktopScreenSaver.hpp"
#include "platform/linux/LogindWorkspace.hpp"
#include "platform/linux/MessageBus.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using platform::SimulatedMac;

class PresenceMonitorTests : public ::testing::Test {
protected:
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    SimulatedMac mac;
    PresenceMonitor monitor{loop, mac.inputEventSource(), mac.workspace()};
    std::vector<PresenceState> reported;

    PresenceMonitoring::StateChange recorder() {
        return [this](PresenceState state) { reported.push_back(state); };
    }
    // How many polls happen within `seconds`, told apart by a falling idle time.
    int pollsWithin(double seconds) {
        int polls = 0;
        double idle = 1000;
        mac.setSecondsSinceLastInput(idle);
        // The observer hears changes of the idle time, and the loop lowers that time by 1 before
        // every quarter second, so each poll sees a new value and is counted.
        auto token = monitor.fields().idleSeconds.observe([&](double, double) { ++polls; });
        for (double t = 0; t < seconds; t += 0.25) {
            mac.setSecondsSinceLastInput(idle -= 1);
            loop.advance(0.25);
        }
        // The observer refers to the local counter, so it has to go before this function returns.
        monitor.fields().idleSeconds.removeObserver(token);
        return polls;
    }
};

TEST_F(PresenceMonitorTests, DerivesTheStateFromIdleTimeSessionAndScreens) {
    struct Row {
        double idle;
        bool session, screens;
        PresenceState expected;
    };
    // Both limits are inclusive: 120 seconds is idle and 600 is away. Negative and NaN idle times
    // count as active. Sleeping screens outweigh any idle time, even 9000 seconds, and an inactive
    // session outweighs sleeping screens.
    std::vector<Row> rows{
        {119.9, true, true, PresenceState::active},
        {120, true, true, PresenceState::idle},
        {599.9, true, true, PresenceState::idle},
        {600, true, true, PresenceState::away},
        {-5, true, true, PresenceState::active},
        {NAN, true, true, PresenceState::active},
        {5, true, false, PresenceState::displayAsleep},
        {9000, true, false, PresenceState::displayAsleep},
        {5, false, false, PresenceState::sessionInactive},
    };
    monitor.start(recorder());
    for (const auto& row : rows) {
        mac.setSecondsSinceLastInput(row.idle);
        mac.setSessionActive(row.session);
        mac.setScreensAwake(row.screens);
        monitor.poll();
        // Delivers the notifications from the setters now, so none is left to affect the next row.
        loop.runUntilIdle();
        EXPECT_EQ(monitor.state(), row.expected) << row.idle << " " << row.session << " " << row.screens;
    }
}

TEST_F(PresenceMonitorTests, ReportsOnlyChangesAndReactsToNotificationsAtOnce) {
    mac.setSecondsSinceLastInput(5);
    monitor.start(recorder());
    EXPECT_TRUE(reported.empty());  // still active
    mac.setSecondsSinceLastInput(130);
    loop.advance(10);
    // The second timed poll still finds the user idle and must not report it again.
    loop.advance(10);
    EXPECT_EQ(reported, std::vector<PresenceState>{PresenceState::idle});

    mac.setScreensAwake(false);
    loop.runUntilIdle();  // no wait for the timer
    mac.setSessionActive(false);
    loop.runUntilIdle();
    // Both changes are queued before the loop runs but are handled one at a time. The session
    // returns first and uncovers the sleeping display, then the screens wake and the idle time,
    // still 130, gives idle.
    mac.setSessionActive(true);
    mac.setScreensAwake(true);
    loop.runUntilIdle();
    std::vector<PresenceState> expected{PresenceState::idle, PresenceState::displayAsleep,
                                        PresenceState::sessionInactive, PresenceState::displayAsleep,
                                        PresenceState::idle};
    EXPECT_EQ(reported, expected);
}

TEST_F(PresenceMonitorTests, SecondStartChangesNothingAndStopEndsEverything) {
    monitor.start(recorder());
    std::vector<PresenceState> other;
    monitor.start([&](PresenceState state) { other.push_back(state); });
    mac.setScreensAwake(false);
    loop.runUntilIdle();
    EXPECT_EQ(reported, std::vector<PresenceState>{PresenceState::displayAsleep});
    EXPECT_TRUE(other.empty());

    mac.setScreensAwake(true);  // delivered to the loop, then the monitor stops
    monitor.stop();
    loop.runUntilIdle();
    loop.advance(60);
    EXPECT_FALSE(monitor.isStarted());
    // Stopping leaves the last known values standing; the wake that was already queued is not
    // applied.
    EXPECT_EQ(monitor.state(), PresenceState::displayAsleep);
    EXPECT_FALSE(monitor.isDisplayAwake());

    // A new start observes again: the screens woke while it was stopped, the next change counts.
    monitor.start(recorder());
    // The monitor still believes the screens are asleep, so only the wake after this sleep makes a
    // change to report.
    mac.setScreensAwake(false);
    mac.setScreensAwake(true);
    loop.runUntilIdle();
    EXPECT_EQ(reported.back(), PresenceState::active);
    EXPECT_TRUE(monitor.isStarted());
}

TEST_F(PresenceMonitorTests, RapidWakeDetectionReportsFreshInputWithoutAChange) {
    mac.setSecondsSinceLastInput(40);
    monitor.start(recorder());
    monitor.setRapidWakeDetection(true);
    // The idle time falls from 40 to 0.2, which means new input. The state was active all along,
    // yet active is reported.
    mac.setSecondsSinceLastInput(0.2);
    loop.advance(0.5);
    EXPECT_EQ(reported, std::vector<PresenceState>{PresenceState::active});

    // Rises to 0.25 so that the next value, 0.2, is a fall of only 0.05, too small to count as
    // input.
    mac.setSecondsSinceLastInput(0.25);
    loop.advance(0.5);
    mac.setSecondsSinceLastInput(0.2);  // a fall under the tolerance
    loop.advance(0.5);
    EXPECT_EQ(reported.size(), 1u);

    // With the detection off, the same fall from 40 to 0.2 reports nothing, because the state does
    // not change.
    monitor.setRapidWakeDetection(false);
    mac.setSecondsSinceLastInput(40);
    loop.advance(10);
    mac.setSecondsSinceLastInput(0.2);
    loop.advance(10);
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(PresenceMonitorTests, RapidWakeDetectionSetsThePollingPace) {
    mac.setSecondsSinceLastInput(900);
    monitor.setRapidWakeDetection(true);  // before start: stored and reseeded, no timer
    // The idle time was read inside the call, and although 900 seconds would mean away, nothing is
    // reported before the start.
    EXPECT_EQ(monitor.idleSeconds(), 900);
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_TRUE(reported.empty());

    monitor.start(recorder());
    // One poll every half second: four in 2 seconds.
    EXPECT_EQ(pollsWithin(2), 4);
    monitor.setRapidWakeDetection(false);
    // Switching the detection off puts the next poll a full 10 seconds away. None comes within
    // 9.75 seconds, and the further half second passes the mark and brings exactly one.
    EXPECT_EQ(pollsWithin(9.75), 0);
    EXPECT_EQ(pollsWithin(0.5), 1);
}

// On Linux the screens sleep when the desktop's screen saver blanks or locks them.
TEST(PresenceOnLinuxTests, TheScreenSaverBlankingTheScreensIsTheDisplayAsleep) {
    testing::PrivateMessageBus sessionBus;
    testing::DBusMockService screenSaver{sessionBus, testing::DBusMockService::gnomeScreenSaver};
    std::string failure;
    auto session = platform::MessageBus::connect(platform::MessageBus::Kind::session, sessionBus.address(), failure);
    platform::DesktopScreenSaver desktop{session.get()};
    // No system bus is given, so the desktop screen saver is the source of the screen changes
    // here.
    platform::LogindWorkspace workspace{nullptr, std::nullopt, {}, &desktop};
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    SimulatedMac mac;
    // A short idle time keeps the user active, so the reported changes come from the screen saver
    // alone.
    mac.setSecondsSinceLastInput(5);
    PresenceMonitor monitor{loop, mac.inputEventSource(), workspace};
    std::vector<PresenceState> reported;
    monitor.start([&](PresenceState state) { reported.push_back(state); });

    screenSaver.call("org.gnome.ScreenSaver.SetActive", {"true"});
    // The signal arrives over the bus at its own time, so the loop is run repeatedly. Waiting here
    // before switching the saver off also makes sure that both changes are seen in order.
    EXPECT_TRUE(testing::waitUntil([&] {
        loop.runUntilIdle();
        return monitor.state() == PresenceState::displayAsleep;
    }, std::chrono::seconds(20)));
    screenSaver.call("org.gnome.ScreenSaver.SetActive", {"false"});
    EXPECT_TRUE(testing::waitUntil([&] {
        loop.runUntilIdle();
        return monitor.state() == PresenceState::active;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(reported, (std::vector<PresenceState>{PresenceState::displayAsleep, PresenceState::active}));
    // The monitor stops first and dispatching second, before the workspace and the screen saver
    // are destroyed, so that no bus handler runs into them.
    monitor.stop();
    session->stopDispatching();
}

}  // namespace
}  // namespace zolvat

/*
 * Checks how DisplayDetector turns the list of screens into a count of external ones, and that it
 * follows screen changes. Changes made on the simulated Mac reach a detector only when the loop
 * runs, so each test that expects a new count runs the loop first. The count is the number of
 * screens less one.
 */
#include "app/monitors/DisplayDetector.hpp"

#include <gtest/gtest.h>

#include "platform/sim/SimulatedMac.hpp"

namespace zolvat {
namespace {

using platform::SimulatedMac;

class DisplayDetectorTests : public ::testing::Test {
protected:
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    SimulatedMac mac;
};

TEST_F(DisplayDetectorTests, CountsEveryScreenButOneAsExternal) {
    DisplayDetector detector(loop, mac.screenService());
    EXPECT_EQ(detector.externalDisplayCount(), 0);  // the built-in display alone
    EXPECT_FALSE(detector.isExternalDisplayConnected());

    mac.connectExternalDisplay();
    mac.connectExternalDisplay();
    loop.runUntilIdle();
    EXPECT_EQ(detector.externalDisplayCount(), 2);
    EXPECT_TRUE(detector.isExternalDisplayConnected());

    // Under a closed lid only the two external screens remain: one of them counts as the main one.
    mac.setLidClosed(true);
    loop.runUntilIdle();
    EXPECT_EQ(detector.externalDisplayCount(), 1);
}

// With the lid closed and nothing connected there are no screens, and the count must stop at 0
// rather than become -1.
TEST_F(DisplayDetectorTests, NoScreenAtAllCountsAsNone) {
    mac.setLidClosed(true);
    DisplayDetector detector(loop, mac.screenService());
    EXPECT_EQ(detector.externalDisplayCount(), 0);
    EXPECT_FALSE(detector.isExternalDisplayConnected());
}

TEST_F(DisplayDetectorTests, NotificationWithoutChangeNotifiesNoObserver) {
    DisplayDetector detector(loop, mac.screenService());
    mac.connectExternalDisplay();
    loop.runUntilIdle();
    int changes = 0;
    // Observers are added after the count has settled at 1, so only the bare notification below
    // could raise `changes`.
    detector.fields().externalDisplayCount.observe([&](int, int) { ++changes; });
    detector.fields().isExternalDisplayConnected.observe([&](bool, bool) { ++changes; });
    mac.post(SimulatedMac::Notification::screenParametersDidChange);
    loop.runUntilIdle();
    EXPECT_EQ(changes, 0);
}

TEST_F(DisplayDetectorTests, DestroyedDetectorStopsFollowingTheScreens) {
    auto detector = std::make_unique<DisplayDetector>(loop, mac.screenService());
    mac.connectExternalDisplay();  // delivery pending when the detector goes
    detector.reset();
    loop.runUntilIdle();
    mac.connectExternalDisplay();
    loop.runUntilIdle();
    // There is no value to compare: the test passes if neither the queued delivery nor the later
    // change reaches the destroyed detector.
    SUCCEED();
}

}  // namespace
}  // namespace zolvat

/*
 * Checks that a change made through SimulatedMac's setters shows in the services it hands out, and
 * that observers hear of real changes only. Each test builds its own SimulatedMac, so no state
 * passes between them. Most follow one path: set something on the machine, then read it back
 * through a service or compare the recorded events with an expected list.
 */
#include "platform/sim/SimulatedMac.hpp"

#include <gtest/gtest.h>

namespace zolvat::platform {
namespace {

using Event = SimulatedMac::PowerAssertionEvent;

TEST(SimulatedMacTests, TheLidShowsInTheRegistry) {
    SimulatedMac mac;
    auto& registry = mac.registryService();
    EXPECT_EQ(registry.copyProperty("AppleACPIPlatformExpert", "AppleClamshellState"), JSONValue(false));
    mac.setLidClosed(true);
    EXPECT_TRUE(mac.isLidClosed());
    EXPECT_EQ(registry.copyProperty("AppleACPIPlatformExpert", "AppleClamshellState"), JSONValue(true));
    // An unknown property and an unknown service both give nullopt, which keeps "not there" apart
    // from a property that is false.
    EXPECT_EQ(registry.copyProperty("AppleACPIPlatformExpert", "Missing"), std::nullopt);
    EXPECT_EQ(registry.copyProperty("NoSuchService", "AppleClamshellState"), std::nullopt);
}

// Refusal is switched on for the second request only, so the log has to show created, refused,
// created, and the caller sees the refusal as nullopt.
TEST(SimulatedMacTests, HoldsRefusesAndReleasesAssertionsInOrder) {
    SimulatedMac mac;
    auto& service = mac.powerAssertionService();
    auto a = service.createAssertionWithName("PreventUserIdleSystemSleep", 255, "one");
    ASSERT_TRUE(a);
    mac.setRefusesPowerAssertions(true);
    EXPECT_EQ(service.createAssertionWithName("PreventUserIdleDisplaySleep", 255, "two"), std::nullopt);
    mac.setRefusesPowerAssertions(false);
    auto b = service.createAssertionWithName("PreventUserIdleDisplaySleep", 255, "three");
    ASSERT_TRUE(b);
    EXPECT_NE(*a, *b);
    service.releaseAssertion(*a);
    // The second release of the same identifier is deliberate: it must be logged as
    // releasedUnknown and leave the other assertion held.
    service.releaseAssertion(*a);

    // A refused request is logged with identifier 0, since none was given out, and the release
    // events carry no assertion type.
    std::vector<Event> expected{{Event::Kind::created, *a, "PreventUserIdleSystemSleep"},
                                {Event::Kind::refused, 0, "PreventUserIdleDisplaySleep"},
                                {Event::Kind::created, *b, "PreventUserIdleDisplaySleep"},
                                {Event::Kind::released, *a, ""},
                                {Event::Kind::releasedUnknown, *a, ""}};
    EXPECT_EQ(mac.powerAssertionEvents(), expected);
    std::vector<SimulatedMac::PowerAssertion> held{{*b, "PreventUserIdleDisplaySleep", 255, "three"}};
    EXPECT_EQ(mac.powerAssertions(), held);
}

TEST(SimulatedMacTests, ClosingTheLidTakesTheBuiltInDisplayOfflineAndTellsObservers) {
    SimulatedMac mac;
    int posts = 0;
    auto token = mac.screenService().addScreenParametersObserver([&] { ++posts; });
    auto external = mac.connectExternalDisplay();
    EXPECT_EQ(mac.screenService().screens().size(), 2u);
    mac.setLidClosed(true);
    std::vector<DisplayDescription> onlyExternal{{external, false}};
    EXPECT_EQ(mac.screenService().screens(), onlyExternal);
    EXPECT_EQ(mac.screenService().onlineDisplays(), onlyExternal);
    mac.setLidClosed(true);  // no change, no notification
    // One post came from connecting the external display and one from closing the lid; the
    // repeated close added none.
    EXPECT_EQ(posts, 2);
    mac.screenService().removeObserver(token);
    mac.disconnectExternalDisplay(external);
    // The count stays at 2 because the observer was removed before the display was disconnected.
    EXPECT_EQ(posts, 2);
    // The lid is still closed, so without the external display no screen is left.
    EXPECT_TRUE(mac.screenService().screens().empty());
}

TEST(SimulatedMacTests, PostsThermalSessionAndScreenChangesOnlyWhenTheyHappen) {
    SimulatedMac mac;
    std::vector<std::string> posted;
    // The callback reads the state back from the service, so "thermal 2" also proves that the new
    // value is in place before observers run.
    mac.processInfoService().addThermalStateObserver([&] {
        posted.push_back("thermal " + std::to_string(mac.processInfoService().thermalState()));
    });
    auto& workspace = mac.workspace();
    workspace.addObserver(WorkspaceNotification::sessionDidResignActive, [&] { posted.push_back("resign"); });
    workspace.addObserver(WorkspaceNotification::sessionDidBecomeActive, [&] { posted.push_back("active"); });
    workspace.addObserver(WorkspaceNotification::screensDidSleep, [&] { posted.push_back("sleep"); });
    workspace.addObserver(WorkspaceNotification::screensDidWake, [&] { posted.push_back("wake"); });

    mac.setThermalState(2);
    mac.setThermalState(2);
    mac.setSessionActive(false);
    mac.setSessionActive(true);
    mac.setScreensAwake(false);
    mac.setScreensAwake(false);
    mac.setScreensAwake(true);
    std::vector<std::string> expected{"thermal 2", "resign", "active", "sleep", "wake"};
    EXPECT_EQ(posted, expected);
}

TEST(SimulatedMacTests, ReportsPowerSourcesAndKeepsUserNotifications) {
    SimulatedMac mac;
    auto sources = mac.powerSourceService().copyPowerSources();
    // Stops the test here if there is no array, as the lines below dereference it.
    ASSERT_TRUE(sources && sources->isArray());
    ASSERT_EQ(sources->asArray().size(), 1u);
    EXPECT_EQ(sources->asArray()[0].find("Current Capacity")->asInteger(), 80);
    mac.setPowerSources(std::nullopt);
    EXPECT_EQ(mac.powerSourceService().copyPowerSources(), std::nullopt);

    auto& center = mac.userNotificationCenter();
    center.add({"a", "first", "", true});
    center.add({"b", "second", "", true});
    // Reusing the identifier "a" drops the first notice and puts the new one last, so a, b, a
    // leaves "second" and then "replaced".
    center.add({"a", "replaced", "", true});
    auto delivered = mac.userNotifications();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].title, "second");
    EXPECT_EQ(delivered[1].title, "replaced");
}

}  // namespace
}  // namespace zolvat::platform

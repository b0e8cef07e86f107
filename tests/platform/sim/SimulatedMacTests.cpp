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
    EXPECT_EQ(registry.copyProperty("AppleACPIPlatformExpert", "Missing"), std::nullopt);
    EXPECT_EQ(registry.copyProperty("NoSuchService", "AppleClamshellState"), std::nullopt);
}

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
    service.releaseAssertion(*a);

    std::vector<Event> expected{{Event::Kind::created, *a, "PreventUserIdleSystemSleep"},
                                {Event::Kind::refused, 0, "PreventUserIdleDisplaySleep"},
                                {Event::Kind::created, *b, "PreventUserIdleDisplaySleep"},
                                {Event::Kind::released, *a, ""},
                                {Event::Kind::releasedUnknown, *a, ""}};
    EXPECT_EQ(mac.powerAssertionEvents(), expected);
    std::vector<SimulatedMac::PowerAssertion> held{{*b, "PreventUserIdleDisplaySleep", 255, "three"}};
    EXPECT_EQ(mac.powerAssertions(), held);
}

}  // namespace
}  // namespace zolvat::platform

// Low power mode from power-profiles-daemon's active profile, against its mock.

#include "platform/linux/PowerProfilesLowPowerMode.hpp"

#include <gtest/gtest.h>

#include "platform/linux/LinuxProcessInfoService.hpp"
#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

// Members are built in the order they are declared, so the bus is there before lowPower connects
// to it, and lowPower goes first at the end.
class PowerProfilesLowPowerModeTests : public testing::PrivateBusTest {
protected:
    testing::PrivateMessageBus systemBus;
    platform::PowerProfilesLowPowerMode lowPower{connect(systemBus)};
};

TEST_F(PowerProfilesLowPowerModeTests, ThePowerSaverProfileIsLowPowerModeAndItsChangesAreSeen) {
    // The mock is on the bus before the first read, so the expectation below needs no waiting.
    testing::DBusMockService daemon{systemBus, testing::DBusMockService::powerProfilesDaemon,
                                    R"({"ActiveProfile": "power-saver"})"};
    platform::LinuxProcessInfoService processInfo{"/nonexistent", "/nonexistent", std::chrono::seconds(5), &lowPower};
    EXPECT_TRUE(processInfo.isLowPowerModeEnabled());
    // The profile is changed on the daemon's side, and the reader may learn of it a little later,
    // so the new value is polled for.
    daemon.call("org.freedesktop.DBus.Properties.Set", {"net.hadess.PowerProfiles", "ActiveProfile", "<'balanced'>"});
    EXPECT_TRUE(testing::waitUntil([&] { return !processInfo.isLowPowerModeEnabled(); }));
    daemon.call("org.freedesktop.DBus.Properties.Set", {"net.hadess.PowerProfiles", "ActiveProfile", "<'power-saver'>"});
    EXPECT_TRUE(testing::waitUntil([&] { return processInfo.isLowPowerModeEnabled(); }));
}

TEST_F(PowerProfilesLowPowerModeTests, OffWithoutTheDaemonAndFoundWhenItComes) {
    EXPECT_FALSE(lowPower.isEnabled());
    // A null connection is accepted and reads as off.
    EXPECT_FALSE(platform::PowerProfilesLowPowerMode(nullptr).isEnabled());
    testing::DBusMockService daemon{systemBus, testing::DBusMockService::powerProfilesDaemon,
                                    R"({"ActiveProfile": "power-saver"})"};
    // The same object that answered false above has to turn true; it is not built again.
    EXPECT_TRUE(testing::waitUntil([&] { return lowPower.isEnabled(); }));
}

}  // namespace
}  // namespace zolvat

// The lid kept for an armed lid rule with a logind "handle-lid-switch" lock, against the logind
// mock: held in advance, kept while a mission holds the lid, given back to logind otherwise.

#include "platform/linux/LidSwitchLock.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/MainLoop.hpp"
#include "platform/linux/LidRegistryService.hpp"
#include "platform/linux/LogindPowerAssertionService.hpp"
#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using testing::Inhibitor;

const Inhibitor kLidLock{"handle-lid-switch", "Zolvat", "A lid rule decides what closing the lid does", "block"};
const Inhibitor kMissionLock{"sleep:handle-lid-switch", "Zolvat", "Mission", "block"};

class LidSwitchLockTests : public testing::PrivateBusTest {
protected:
    LidSwitchLockTests() {
        lidSwitch.follow(loop, [this] { return armed.load(); });
        // The application: at each announced change it reads the lid on its loop and, like the
        // lid rule, starts a mission on a close when it may.
        registry.addClamshellStateObserver([this] {
            loop.post([this] {
                if (registry.isLidClosed() == true && missionMayStart && !mission) {
                    mission = assertions.createAssertionWithName("PreventUserIdleSystemSleep",
                                                                 platform::kPowerAssertionLevelOn, "Mission");
                }
            });
        });
    }
    // A logind that has the lid, open.
    void withLogindsLid() { logind.mock("AddProperty", {"org.freedesktop.login1.Manager", "LidClosed", "<false>"}); }
    void setLid(bool closed) {
        logind.call("org.freedesktop.DBus.Properties.Set",
                    {"org.freedesktop.login1.Manager", "LidClosed", closed ? "<true>" : "<false>"});
    }
    // The application's own periodic lid check.
    void checkLid() {
        loop.post([this] { (void)registry.isLidClosed(); });
    }
    // Runs the loop until logind's locks are `expected`.
    bool locksBecome(const std::vector<Inhibitor>& expected) {
        return testing::waitUntil([&] {
            loop.runUntilIdle();
            return testing::listedInhibitors(logind) == expected;
        }, std::chrono::seconds(20));
    }

    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    platform::MessageBus* bus = connect(systemBus);
    MainLoop loop;
    std::atomic<bool> armed{true};
    bool missionMayStart = true;
    std::optional<platform::PowerAssertionID> mission;
    platform::LogindPowerAssertionService assertions{bus, ""};
    platform::LidSwitchLock lidSwitch{bus, assertions};
    testing::TemporaryDirectory acpi{"zolvat-lid"};
    platform::LidRegistryService registry{bus, acpi.path(), &lidSwitch};
};

TEST_F(LidSwitchLockTests, ACloseThatStartsAMissionKeepsTheLidUntilTheMissionEnds) {
    withLogindsLid();
    checkLid();
    ASSERT_TRUE(locksBecome({kLidLock}));
    setLid(true);
    ASSERT_TRUE(locksBecome({kLidLock, kMissionLock}));
    EXPECT_TRUE(lidSwitch.isHeld());
    // The mission ends with the lid still closed: logind gets the lid back.
    assertions.releaseAssertion(*mission);
    EXPECT_TRUE(locksBecome({}));
    EXPECT_FALSE(lidSwitch.isHeld());
}

TEST_F(LidSwitchLockTests, ACloseThatStartsNoMissionGivesTheLidBackAndTheOpenTakesItAgain) {
    missionMayStart = false;  // as when the battery is under the floor
    withLogindsLid();
    checkLid();
    ASSERT_TRUE(locksBecome({kLidLock}));
    setLid(true);
    EXPECT_TRUE(locksBecome({}));
    setLid(false);
    EXPECT_TRUE(locksBecome({kLidLock}));
}

TEST_F(LidSwitchLockTests, FoundByTheApplicationsOwnCheckWhereNothingAnnouncesTheChange) {
    // This logind has no LidClosed; the lid button's state file announces nothing.
    missionMayStart = false;
    std::filesystem::create_directories(acpi / "LID0");
    testing::writeTextFile(acpi / "LID0" / "state", "state:      open\n");
    checkLid();
    ASSERT_TRUE(locksBecome({kLidLock}));
    testing::writeTextFile(acpi / "LID0" / "state", "state:      closed\n");
    checkLid();
    EXPECT_TRUE(locksBecome({}));
}

TEST_F(LidSwitchLockTests, NothingIsHeldWhileNoAutomationActsOnTheLid) {
    withLogindsLid();
    armed = false;
    checkLid();
    loop.runUntilIdle();
    EXPECT_TRUE(testing::listedInhibitors(logind).empty());
    armed = true;
    checkLid();
    ASSERT_TRUE(locksBecome({kLidLock}));
    armed = false;
    checkLid();
    EXPECT_TRUE(locksBecome({}));
}

}  // namespace
}  // namespace zolvat

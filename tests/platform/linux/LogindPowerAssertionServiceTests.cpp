// Power assertions as logind inhibitor locks, against the logind mock on a private system bus.

#include "platform/linux/LogindPowerAssertionService.hpp"

#include "platform/linux/DesktopScreenSaver.hpp"

#include <gtest/gtest.h>

#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using testing::Inhibitor;
using testing::waitUntil;

class LogindPowerAssertionServiceTests : public testing::PrivateBusTest {
protected:
    std::vector<Inhibitor> inhibitors() const { return testing::listedInhibitors(logind); }

    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    platform::LogindPowerAssertionService assertions{connect(systemBus), ""};
};

TEST_F(LogindPowerAssertionServiceTests, EachAssertionHoldsItsLockUntilReleased) {
    auto system = assertions.createAssertionWithName("PreventUserIdleSystemSleep", platform::kPowerAssertionLevelOn,
                                                     "Keeping awake");
    ASSERT_TRUE(system) << assertions.refusalReason();
    EXPECT_EQ(inhibitors(), (std::vector<Inhibitor>{{"sleep:handle-lid-switch", "Zolvat", "Keeping awake", "block"}}));

    // Switching kinds takes the new lock before the old one goes, so both are held in between.
    auto display = assertions.createAssertionWithName("PreventUserIdleDisplaySleep", platform::kPowerAssertionLevelOn,
                                                      "Keeping the display awake");
    ASSERT_TRUE(display);
    EXPECT_NE(*display, *system);
    EXPECT_EQ(inhibitors().size(), 2u);

    assertions.releaseAssertion(*system);
    EXPECT_TRUE(waitUntil([&] {
        return inhibitors() == std::vector<Inhibitor>{
                                   {"sleep:handle-lid-switch:idle", "Zolvat", "Keeping the display awake", "block"}};
    }));
    assertions.releaseAssertion(*display);
    EXPECT_TRUE(waitUntil([&] { return inhibitors().empty(); }));
    // Releasing again, or an assertion never made, changes nothing.
    assertions.releaseAssertion(*display);
    assertions.releaseAssertion(12345);
    EXPECT_EQ(assertions.refusalReason(), "");
}

TEST_F(LogindPowerAssertionServiceTests, AChildStartedWhileTheLockIsHeldDoesNotKeepIt) {
    auto held = assertions.createAssertionWithName("PreventUserIdleSystemSleep", platform::kPowerAssertionLevelOn,
                                                   "Keeping awake");
    ASSERT_TRUE(held);
    testing::ChildProcess child("/bin/sleep", {"600"});
    assertions.releaseAssertion(*held);
    EXPECT_TRUE(waitUntil([&] { return inhibitors().empty(); }, std::chrono::seconds(20)));
}

TEST_F(LogindPowerAssertionServiceTests, RefusesWhatNoLockStandsForWithAReason) {
    EXPECT_FALSE(assertions.createAssertionWithName("PreventSystemSleep", platform::kPowerAssertionLevelOn, "x"));
    EXPECT_EQ(assertions.refusalReason(), "no logind lock stands for the assertion type PreventSystemSleep");
    EXPECT_FALSE(assertions.declareUserActivity("Wake", platform::UserActivityType::remote));
    EXPECT_EQ(assertions.refusalReason(), "the desktop session has no screen saver to declare user activity to");
    EXPECT_TRUE(inhibitors().empty());
}

// User activity declared to the desktop's screen saver, which wakes the screens.
class UserActivityTests : public testing::PrivateBusTest,
                          public ::testing::WithParamInterface<testing::DBusMockService::Template> {
protected:
    testing::PrivateMessageBus sessionBus;
    platform::DesktopScreenSaver screenSaver{connect(sessionBus)};
    platform::LogindPowerAssertionService assertions{nullptr, "no system bus", &screenSaver};
};

TEST_P(UserActivityTests, ReachesTheScreenSaverAndHoldsNothing) {
    testing::DBusMockService desktop{sessionBus, GetParam()};
    if (GetParam().name.empty()) desktop.mock("AddMethod", {GetParam().interface, "SimulateUserActivity", "", "", ""});
    auto declared = assertions.declareUserActivity("Zolvat companion display wake", platform::UserActivityType::remote);
    ASSERT_TRUE(declared) << assertions.refusalReason();
    EXPECT_NE(*declared, 0u);
    EXPECT_NE(desktop.mock("GetMethodCalls", {"SimulateUserActivity"}), "(@a(tav) [],)\n");
    EXPECT_FALSE(assertions.holdsAnyLock());
    assertions.releaseAssertion(*declared);
}

TEST_F(UserActivityTests, IsRefusedWithAReasonWithoutAScreenSaver) {
    EXPECT_FALSE(assertions.declareUserActivity("Wake", platform::UserActivityType::remote));
    EXPECT_NE(assertions.refusalReason().find("the desktop has no screen saver to declare user activity to"),
              std::string::npos)
        << assertions.refusalReason();
}

INSTANTIATE_TEST_SUITE_P(Desktops, UserActivityTests,
                         ::testing::Values(testing::DBusMockService::gnomeScreenSaver,
                                           testing::DBusMockService::bareObject(
                                               "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                               "org.freedesktop.ScreenSaver", false)));

}  // namespace
}  // namespace zolvat

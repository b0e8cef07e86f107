// Sleep and shutdown requested of the logind mock, confirmed by its announcements as logind does.

#include "platform/linux/LogindSystemPowerControl.hpp"

#include <gtest/gtest.h>

#include "platform/linux/LogindWorkspace.hpp"
#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/platform/linux/WorkspaceNotices.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using platform::WorkspaceNotification;

class LogindSystemPowerControlTests : public testing::PrivateBusTest {
protected:
    // logind answers the request and then announces what it does.
    void announceOn(const std::string& method, const std::string& signal) {
        logind.mock("AddMethod", {"org.freedesktop.login1.Manager", method, "b", "''",
                                  "self.EmitSignal('org.freedesktop.login1.Manager', '" + signal + "', 'b', [True])"});
    }
    std::string calls(const std::string& method) const { return logind.mock("GetMethodCalls", {method}); }

    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    platform::MessageBus* bus = connect(systemBus);
    platform::LogindSystemPowerControl power{bus};
    platform::LogindWorkspace workspace{bus, std::nullopt, {}};
    testing::WorkspaceNotices notices{workspace};
};

TEST_F(LogindSystemPowerControlTests, SleepIsRequestedWithoutAskingTheUserAndConfirmedByTheWillSleepNotice) {
    announceOn("Suspend", "PrepareForSleep");
    EXPECT_TRUE(power.requestSystemSleep());
    EXPECT_NE(calls("Suspend").find("[<false>]"), std::string::npos) << calls("Suspend");
    EXPECT_TRUE(testing::waitUntil([&] { return notices.count() == 1; }));
    EXPECT_EQ(notices.received(), std::vector<WorkspaceNotification>{WorkspaceNotification::willSleep});
}

TEST_F(LogindSystemPowerControlTests, ShutdownMayAskTheUserAndIsConfirmedByTheWillPowerOffNotice) {
    announceOn("PowerOff", "PrepareForShutdown");
    EXPECT_TRUE(power.requestShutdownConfirmation(5));
    EXPECT_NE(calls("PowerOff").find("[<true>]"), std::string::npos) << calls("PowerOff");
    EXPECT_TRUE(testing::waitUntil([&] { return notices.count() == 1; }));
    EXPECT_EQ(notices.received(), std::vector<WorkspaceNotification>{WorkspaceNotification::willPowerOff});
}

TEST_F(LogindSystemPowerControlTests, ARefusalOrAnAnswerTooLateFails) {
    logind.mock("AddMethod", {"org.freedesktop.login1.Manager", "Suspend", "b", "''",
                              "raise dbus.exceptions.DBusException('not allowed', name='org.freedesktop.DBus.Error.AccessDenied')"});
    EXPECT_FALSE(power.requestSystemSleep());
    logind.mock("AddMethod", {"org.freedesktop.login1.Manager", "PowerOff", "b", "''", "time.sleep(1)"});
    EXPECT_FALSE(power.requestShutdownConfirmation(0.2));
    EXPECT_FALSE(power.requestShutdownConfirmation(0));
}

}  // namespace
}  // namespace zolvat

// Sleep and shutdown requested of the logind mock, confirmed by its announcements as logind does;
// the shutdown through the desktop session's dialog or the program's own confirmation.

#include "platform/linux/LogindSystemPowerControl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "platform/ShutdownConfirmationPrompt.hpp"
#include "platform/linux/LogindWorkspace.hpp"
#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/platform/linux/WorkspaceNotices.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using Answer = platform::ShutdownConfirmationPrompt::Answer;
using Shown = platform::SystemPowerControl::ShutdownConfirmation;

// The program's own confirmation, answered by the test.
class ScriptedConfirmation final : public platform::ShutdownConfirmationPrompt {
public:
    bool show(std::chrono::seconds countdown, std::function<void(Answer)> answered) override {
        shownWith = countdown;
        answer = std::move(answered);
        return true;
    }
    void withdraw() override {
        if (auto answered = std::exchange(answer, nullptr)) answered(Answer::cancel);
    }
    std::optional<std::chrono::seconds> shownWith;
    std::function<void(Answer)> answer;
};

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
    testing::PrivateMessageBus sessionBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    platform::MessageBus* bus = connect(systemBus);
    platform::LogindSystemPowerControl power{bus, connect(sessionBus)};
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

TEST_F(LogindSystemPowerControlTests, TheSessionsOwnShutdownDialogIsAskedForAndNothingElse) {
    // Each desktop's dialog, as the session offers it.
    struct Desktop {
        const char* service;
        const char* path;
        const char* interface;
        const char* method;
        const char* signature;
    };
    for (const Desktop& desktop : {Desktop{"org.gnome.SessionManager", "/org/gnome/SessionManager",
                                           "org.gnome.SessionManager", "Shutdown", ""},
                                   Desktop{"org.kde.LogoutPrompt", "/LogoutPrompt", "org.kde.LogoutPrompt",
                                           "promptShutDown", ""},
                                   Desktop{"org.xfce.SessionManager", "/org/xfce/SessionManager",
                                           "org.xfce.Session.Manager", "Logout", "bb"}}) {
        SCOPED_TRACE(desktop.service);
        testing::DBusMockService session{
            sessionBus, testing::DBusMockService::bareObject(desktop.service, desktop.path, desktop.interface, false)};
        session.mock("AddMethod", {desktop.interface, desktop.method, desktop.signature, "", ""});
        ScriptedConfirmation own;
        power.setOwnConfirmation(&own);
        // The session's dialog does not tell its answer: nothing is ever refused here.
        EXPECT_EQ(power.requestShutdownConfirmation(5, [] { ADD_FAILURE() << "refused"; }), Shown::sessionDialog);
        // Nobody's to withdraw: the dialog stays the user's to answer.
        power.withdrawShutdownConfirmation();
        EXPECT_NE(session.mock("GetMethodCalls", {desktop.method}), "(@a(tav) [],)\n");
        EXPECT_FALSE(own.shownWith);
        EXPECT_EQ(calls("PowerOff"), "(@a(tav) [],)\n");
        power.setOwnConfirmation(nullptr);
    }
}

TEST_F(LogindSystemPowerControlTests, WithoutASessionDialogTheOwnConfirmationDecidesWhetherLogindPowersOff) {
    announceOn("PowerOff", "PrepareForShutdown");
    ScriptedConfirmation own;
    power.setOwnConfirmation(&own);
    std::atomic<int> refusals = 0;
    auto refused = [&refusals] { ++refusals; };
    // Its Cancel is seen, and refuses the request at once.
    EXPECT_EQ(power.requestShutdownConfirmation(5, refused), Shown::ownConfirmation);
    EXPECT_EQ(own.shownWith, platform::LogindSystemPowerControl::kOwnConfirmationCountdown);
    own.answer(Answer::cancel);
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(calls("PowerOff"), "(@a(tav) [],)\n");
    // Withdrawn, it is cancelled as by the user, and asks for nothing.
    EXPECT_EQ(power.requestShutdownConfirmation(5, refused), Shown::ownConfirmation);
    power.withdrawShutdownConfirmation();
    EXPECT_FALSE(own.answer);
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(calls("PowerOff"), "(@a(tav) [],)\n");

    EXPECT_EQ(power.requestShutdownConfirmation(5, refused), Shown::ownConfirmation);
    own.answer(Answer::shutDown);
    // Interactive: polkit may ask the user to authorize it.
    EXPECT_TRUE(testing::waitUntil([&] { return calls("PowerOff").find("[<true>]") != std::string::npos; }));
    EXPECT_TRUE(testing::waitUntil([&] { return notices.count() == 1; }));
    EXPECT_EQ(notices.received(), std::vector<WorkspaceNotification>{WorkspaceNotification::willPowerOff});
    EXPECT_EQ(refusals, 2);

    // Confirmed, but the power-off refused (polkit said no): refused all the same.
    logind.mock("AddMethod", {"org.freedesktop.login1.Manager", "PowerOff", "b", "''",
                              "raise dbus.exceptions.DBusException('not allowed', name='org.freedesktop.DBus.Error.AccessDenied')"});
    EXPECT_EQ(power.requestShutdownConfirmation(5, refused), Shown::ownConfirmation);
    own.answer(Answer::shutDown);
    EXPECT_TRUE(testing::waitUntil([&] { return refusals == 3; }));
}

TEST_F(LogindSystemPowerControlTests, ARefusalOrNoWayToCancelFails) {
    logind.mock("AddMethod", {"org.freedesktop.login1.Manager", "Suspend", "b", "''",
                              "raise dbus.exceptions.DBusException('not allowed', name='org.freedesktop.DBus.Error.AccessDenied')"});
    EXPECT_FALSE(power.requestSystemSleep());
    // Neither a session dialog nor a confirmation of its own (no display): nothing would let the
    // user cancel, so nothing is asked.
    EXPECT_EQ(power.requestShutdownConfirmation(5, {}), Shown::notShown);
    EXPECT_EQ(power.requestShutdownConfirmation(0, {}), Shown::notShown);
    EXPECT_EQ(calls("PowerOff"), "(@a(tav) [],)\n");
}

}  // namespace
}  // namespace zolvat

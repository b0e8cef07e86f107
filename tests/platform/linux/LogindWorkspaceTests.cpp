// The workspace's notices from the logind mock's signals and session.

#include "platform/linux/LogindWorkspace.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/platform/linux/WorkspaceNotices.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using platform::WorkspaceNotification;
using testing::waitUntil;

constexpr const char* kWorkspaceSessionPath = "/org/freedesktop/login1/session/c1";

// An active session for the workspace to follow from its start.
std::string activeSession(const testing::DBusMockService& logind) {
    logind.mock("AddSession", {"c1", "seat0", "1000", "user", "true"});
    return kWorkspaceSessionPath;
}

class LogindWorkspaceTests : public testing::PrivateBusTest {
protected:
    void emit(const std::string& signal, bool value) {
        logind.mock("EmitSignal", {"org.freedesktop.login1.Manager", signal, "b", value ? "[<true>]" : "[<false>]"});
    }
    void setSessionActive(bool active) {
        logind.mock("UpdateProperties",
                    {"org.freedesktop.login1.Session", active ? "{'Active': <true>}" : "{'Active': <false>}"},
                    kWorkspaceSessionPath);
    }

    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    platform::LogindWorkspace workspace{connect(systemBus), activeSession(logind), {}};
    testing::WorkspaceNotices notices{workspace};
};

TEST_F(LogindWorkspaceTests, SleepWakeAndShutdownNoticesFollowLogindsAnnouncements) {
    emit("PrepareForSleep", true);
    emit("PrepareForSleep", false);
    emit("PrepareForShutdown", false);  // a cancelled shutdown is no notice
    emit("PrepareForShutdown", true);
    EXPECT_TRUE(waitUntil([&] { return notices.count() == 3; }));
    EXPECT_EQ(notices.received(), (std::vector<WorkspaceNotification>{
                                      WorkspaceNotification::willSleep, WorkspaceNotification::didWake,
                                      WorkspaceNotification::willPowerOff}));
}

TEST_F(LogindWorkspaceTests, TheSessionResigningAndBecomingActiveAreNoticedOnceEach) {
    setSessionActive(true);  // no change
    setSessionActive(false);
    setSessionActive(false);
    setSessionActive(true);
    emit("PrepareForSleep", true);  // marks the end of what the session sent
    EXPECT_TRUE(waitUntil([&] { return notices.count() == 3; }));
    EXPECT_EQ(notices.received(), (std::vector<WorkspaceNotification>{WorkspaceNotification::sessionDidResignActive,
                                                                       WorkspaceNotification::sessionDidBecomeActive,
                                                                       WorkspaceNotification::willSleep}));
}

TEST_F(LogindWorkspaceTests, ARemovedObserverHearsNothing) {
    std::atomic<int> calls{0};
    auto token = workspace.addObserver(WorkspaceNotification::willSleep, [&] { ++calls; });
    workspace.removeObserver(token);
    workspace.removeObserver({987654});
    emit("PrepareForSleep", true);
    EXPECT_TRUE(waitUntil([&] { return notices.count() == 1; }));
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace zolvat

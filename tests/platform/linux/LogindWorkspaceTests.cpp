// The workspace's notices from the logind mock's signals and session.

#include "platform/linux/LogindWorkspace.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>

#include "base/MainLoop.hpp"
#include "platform/linux/DesktopScreenSaver.hpp"

#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/platform/linux/WorkspaceNotices.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using platform::WorkspaceNotification;
using testing::waitUntil;

// Checks what the workspace tells its observers when the mocked logind announces sleep, shutdown
// or a change to the session and when a screen saver comes or goes, and how its delay lock is let
// go and taken back. Tests drive the mock through signals and property updates, and
// WorkspaceNotices collects the outcome for waitUntil to poll. To show that something is not told,
// a test sends PrepareForSleep last and waits for its notice, relying on signals arriving in the
// order they were sent.
constexpr const char* kWorkspaceSessionPath = "/org/freedesktop/login1/session/c1";

// An active session for the workspace to follow from its start.
std::string activeSession(const testing::DBusMockService& logind) {
    // The last argument makes the session active, which is why a later resignation counts as a
    // change.
    logind.mock("AddSession", {"c1", "seat0", "1000", "user", "true"});
    return kWorkspaceSessionPath;
}

class LogindWorkspaceTests : public testing::PrivateBusTest {
protected:
    void emit(const std::string& signal, bool value) {
        // The mock takes the signal's arguments as text for an array of variants, hence the
        // brackets around a single boolean.
        logind.mock("EmitSignal", {"org.freedesktop.login1.Manager", signal, "b", value ? "[<true>]" : "[<false>]"});
    }
    void setSessionActive(bool active) {
        logind.mock("UpdateProperties",
                    {"org.freedesktop.login1.Session", active ? "{'Active': <true>}" : "{'Active': <false>}"},
                    kWorkspaceSessionPath);
    }

    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    // activeSession runs while the arguments are evaluated, so the session is on the mock before
    // the workspace's constructor starts.
    platform::LogindWorkspace workspace{connect(systemBus), activeSession(logind), {}};
    // Declared after the workspace, so it listens before a test sends anything and is gone before
    // the workspace is.
    testing::WorkspaceNotices notices{workspace};
};

TEST_F(LogindWorkspaceTests, SleepWakeAndShutdownNoticesFollowLogindsAnnouncements) {
    emit("PrepareForSleep", true);
    emit("PrepareForSleep", false);
    emit("PrepareForShutdown", false);  // a cancelled shutdown is no notice
    emit("PrepareForShutdown", true);
    // Four signals make three notices.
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
    // Five steps make three notices: the first and third repeat the state already known, and the
    // last is the marker.
    EXPECT_TRUE(waitUntil([&] { return notices.count() == 3; }));
    EXPECT_EQ(notices.received(), (std::vector<WorkspaceNotification>{WorkspaceNotification::sessionDidResignActive,
                                                                       WorkspaceNotification::sessionDidBecomeActive,
                                                                       WorkspaceNotification::willSleep}));
}

TEST_F(LogindWorkspaceTests, OnlyTheEndOfItsOwnSessionIsToldOnce) {
    std::atomic<int> ends{0};
    workspace.whenSessionEnds([&] { ++ends; });
    // SessionRemoved carries the session's ID and its object path, so both are built from the one
    // name.
    const auto removed = [&](const std::string& session) {
        logind.mock("EmitSignal", {"org.freedesktop.login1.Manager", "SessionRemoved", "so",
                                   "[<'" + session + "'>, <objectpath '/org/freedesktop/login1/session/" + session + "'>]"});
    };
    removed("c2");  // another user's
    emit("PrepareForSleep", true);  // marks the end of what logind sent
    ASSERT_TRUE(waitUntil([&] { return notices.count() == 1; }));
    EXPECT_EQ(ends, 0);

    // The session's end shows twice, as the closing state and then as its removal, and may be told
    // only once.
    logind.mock("UpdateProperties", {"org.freedesktop.login1.Session", "{'State': <'closing'>}"}, kWorkspaceSessionPath);
    removed("c1");
    emit("PrepareForSleep", true);
    ASSERT_TRUE(waitUntil([&] { return notices.count() == 2; }));
    EXPECT_EQ(ends, 1);
}

// Only another user's blocking lock on sleep or idleness holds the machine awake for this user:
// their lid or power-key locks, delay locks and this user's own locks do not.
TEST_F(LogindWorkspaceTests, TheSleepLocksOfOtherUsersAreTheirBlockingLocksOnSleepOrIdleness) {
    const std::string self = std::to_string(::getuid());
    // Any number other than this user's own will do, as the mock does not look the user up.
    const std::string other = std::to_string(::getuid() + 1000);
    // Each entry gives what is locked, who holds it, why, the mode, the user and the process. Only
    // the first, fifth and sixth are blocking locks of the other user on sleep or idleness.
    logind.mock("AddMethod", {"org.freedesktop.login1.Manager", "ListInhibitors", "", "a(ssssuu)",
                              "ret = [('sleep:handle-lid-switch', 'Zolvat', 'a', 'block', " + other + ", 10), "
                              "('handle-lid-switch', 'Desktop', 'b', 'block', " + other + ", 11), "
                              "('sleep', 'Recorder', 'c', 'delay', " + other + ", 12), "
                              "('sleep', 'Own', 'd', 'block', " + self + ", 13), "
                              "('idle', 'Player', 'e', 'block', " + other + ", 14), "
                              "('shutdown:sleep', 'Zolvat', 'f', 'block', " + other + ", 15)]"});
    const auto found = [&] {
        std::promise<std::vector<std::string>> answered;
        workspace.findSleepLocksOfOtherUsers([&](std::vector<std::string> holders) { answered.set_value(holders); });
        // The answer comes through a callback, so get waits for it, which also keeps the promise
        // alive until it is set.
        return answered.get_future().get();
    };
    // Zolvat holds two of the three matching locks but is named once, at its first place in the
    // list. The sixth entry also shows that sleep counts when it is not the first kind named.
    EXPECT_EQ(found(), (std::vector<std::string>{"Zolvat", "Player"}));

    logind.mock("AddMethod", {"org.freedesktop.login1.Manager", "ListInhibitors", "", "a(ssssuu)",
                              "raise dbus.exceptions.DBusException('gone', name='org.freedesktop.DBus.Error.Failed')"});
    // A failed call still answers, with an empty list. Were the callback left uncalled, found
    // would wait for ever.
    EXPECT_EQ(found(), std::vector<std::string>{});
}

TEST_F(LogindWorkspaceTests, ARemovedObserverHearsNothing) {
    std::atomic<int> calls{0};
    auto token = workspace.addObserver(WorkspaceNotification::willSleep, [&] { ++calls; });
    workspace.removeObserver(token);
    // A token that was never handed out is ignored.
    workspace.removeObserver({987654});
    emit("PrepareForSleep", true);
    EXPECT_TRUE(waitUntil([&] { return notices.count() == 1; }));
    EXPECT_EQ(calls, 0);
}

// Compared as a whole with what logind lists, so the wording of the reason matters as much as the
// kinds and the mode.
const testing::Inhibitor kDelayLock{"sleep:shutdown", "Zolvat",
                                    "Recording sleep and shutdown before they happen", "delay"};

TEST_F(LogindWorkspaceTests, TheDelayLockWaitsForTheWillSleepNoticeToBeHandledAndReturnsAtTheWake) {
    MainLoop loop;
    // From here on the lock's release waits for this loop, which runs only when the test lets it.
    workspace.follow(loop);
    EXPECT_EQ(testing::listedInhibitors(logind), std::vector<testing::Inhibitor>{kDelayLock});
    // The application handles the notice on its loop, as its observers do.
    std::atomic<bool> handled{false};
    // The observer only posts its work, so handled stays false until the loop runs, however soon
    // the notice itself arrives.
    auto token = workspace.addObserver(WorkspaceNotification::willSleep, [&] { loop.post([&] { handled = true; }); });

    const auto announced = std::chrono::steady_clock::now();
    emit("PrepareForSleep", true);
    ASSERT_TRUE(waitUntil([&] { return notices.count() == 1; }));
    // Not before the application has handled it.
    EXPECT_TRUE(workspace.holdsDelayLock());
    EXPECT_FALSE(handled);
    // Each poll runs the loop, first for the observer's posted work and then for the release of
    // the lock. The lock being gone must therefore mean that handled is true.
    ASSERT_TRUE(waitUntil([&] {
        loop.runUntilIdle();
        return testing::listedInhibitors(logind).empty();
    }));
    EXPECT_TRUE(handled);
    // Well within logind's default InhibitDelayMaxSec of 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - announced, std::chrono::seconds(5));

    emit("PrepareForSleep", false);
    EXPECT_TRUE(waitUntil([&] { return testing::listedInhibitors(logind) == std::vector<testing::Inhibitor>{kDelayLock}; }));
    EXPECT_TRUE(workspace.holdsDelayLock());
    // The observer refers to the loop and the flag, which end with this test body, while the
    // workspace lives on in the fixture.
    workspace.removeObserver(token);
}

TEST_F(LogindWorkspaceTests, ACancelledShutdownTakesTheDelayLockAgain) {
    emit("PrepareForShutdown", true);
    // Without the application's loop the lock goes once the observers are told.
    ASSERT_TRUE(waitUntil([&] { return testing::listedInhibitors(logind).empty(); }));
    // False after true means the shutdown was called off, so the lock is needed again for the next
    // one.
    emit("PrepareForShutdown", false);
    EXPECT_TRUE(waitUntil([&] { return testing::listedInhibitors(logind) == std::vector<testing::Inhibitor>{kDelayLock}; }));
}

// The screens' sleep from the desktop's screen saver: GNOME's, or the freedesktop one.
class ScreenSaverWorkspaceTests : public testing::PrivateBusTest,
                                  public ::testing::WithParamInterface<testing::DBusMockService::Template> {
protected:
    std::string interface() const {
        return GetParam().name.empty() ? GetParam().interface : std::string("org.gnome.ScreenSaver");
    }
    // Called on the screen saver's own interface, as a desktop program would, not on the mock's
    // controls.
    void setActive(bool active) { screenSaver.call(interface() + ".SetActive", {active ? "true" : "false"}); }

    testing::PrivateMessageBus sessionBus;
    testing::DBusMockService screenSaver{sessionBus, GetParam()};
    platform::DesktopScreenSaver desktop{connect(sessionBus)};
    // With neither a system bus nor a session, the notices can only come from the screen saver.
    platform::LogindWorkspace workspace{nullptr, std::nullopt, {}, &desktop};
    testing::WorkspaceNotices notices{workspace};
};

TEST_P(ScreenSaverWorkspaceTests, TheScreenSaverComingAndGoingIsTheScreensSleepAndWake) {
    if (GetParam().name.empty()) {
        // The bare object has no SetActive, so one is added that passes its argument on in
        // ActiveChanged, the signal a change of the saver is announced by.
        screenSaver.mock("AddMethod", {interface(), "SetActive", "b", "",
                                       "self.EmitSignal('" + interface() + "', 'ActiveChanged', 'b', args)"});
    }
    setActive(true);
    setActive(false);
    EXPECT_TRUE(waitUntil([&] { return notices.count() == 2; }));
    EXPECT_EQ(notices.received(), (std::vector<WorkspaceNotification>{WorkspaceNotification::screensDidSleep,
                                                                       WorkspaceNotification::screensDidWake}));
}

INSTANTIATE_TEST_SUITE_P(Desktops, ScreenSaverWorkspaceTests,
                         ::testing::Values(testing::DBusMockService::gnomeScreenSaver,
                                           testing::DBusMockService::bareObject(
                                               "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                               "org.freedesktop.ScreenSaver", false)));

}  // namespace
}  // namespace zolvat

// Power assertions as logind inhibitor locks, against the logind mock on a private system bus.

#include "platform/linux/LogindPowerAssertionService.hpp"

#include "platform/linux/DesktopScreenSaver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/platform/linux/XServerWithSaver.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using testing::Inhibitor;
using testing::waitUntil;

// Exercises the power assertion service against mocked D-Bus services: an assertion becomes a
// logind inhibitor lock, and one for the display also reaches for the desktop's screen saver
// service, the portal or the X server's saver. The tests create and release assertions, then read
// the effect from the other side: the mock's inhibitor list, its recorded method calls or the X
// server's state. Those effects can arrive after the call has returned, so such checks poll with
// waitUntil. The fixtures declare each bus ahead of the mocks and services that use it, so it is
// built first and torn down last.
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
    // The whole list is compared, so a second lock or a different mode fails as well as a missing
    // one.
    EXPECT_EQ(inhibitors(), (std::vector<Inhibitor>{{"sleep:handle-lid-switch", "Zolvat", "Keeping awake", "block"}}));

    // Switching kinds takes the new lock before the old one goes, so both are held in between.
    auto display = assertions.createAssertionWithName("PreventUserIdleDisplaySleep", platform::kPowerAssertionLevelOn,
                                                      "Keeping the display awake");
    ASSERT_TRUE(display);
    // Distinct IDs are what let one of two held assertions be released without touching the other.
    EXPECT_NE(*display, *system);
    EXPECT_EQ(inhibitors().size(), 2u);

    assertions.releaseAssertion(*system);
    // A logind lock ends when its descriptor is closed, which logind notices in its own time, so
    // the list is polled. What remains must be the display's lock, whose kinds include idle
    // besides those of the system's.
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
    // The child sleeps for 600 s, far beyond the 20 s waited below. Had it inherited the lock's
    // descriptor, logind would see a copy still open after the release and keep the lock listed.
    testing::ChildProcess child("/bin/sleep", {"600"});
    assertions.releaseAssertion(*held);
    EXPECT_TRUE(waitUntil([&] { return inhibitors().empty(); }, std::chrono::seconds(20)));
}

TEST_F(LogindPowerAssertionServiceTests, RefusesWhatNoLockStandsForWithAReason) {
    EXPECT_FALSE(assertions.createAssertionWithName("PreventSystemSleep", platform::kPowerAssertionLevelOn, "x"));
    EXPECT_EQ(assertions.refusalReason(), "no logind lock stands for the assertion type PreventSystemSleep");
    // This fixture's service was given no DesktopScreenSaver at all. UserActivityTests has one
    // with nothing answering behind it, and expects another reason.
    EXPECT_FALSE(assertions.declareUserActivity("Wake", platform::UserActivityType::remote));
    EXPECT_EQ(assertions.refusalReason(), "the desktop session has no screen saver to declare user activity to");
    // Neither refusal may leave a lock behind.
    EXPECT_TRUE(inhibitors().empty());
}

// logind grants the lock, but its descriptor finds no room in this process: the refusal says why.
// (The bus connection takes no descriptor again afterwards, which is why the person is told to
// reopen the program.)
TEST_F(LogindPowerAssertionServiceTests, ALockWithoutRoomForItsDescriptorIsRefusedForThat) {
    // The sanitizer's type check opens a pipe the first time it meets a type: met here, before
    // there is no room for one.
    EXPECT_FALSE(assertions.createAssertionWithName("PreventSystemSleep", platform::kPowerAssertionLevelOn, "x"));
    // The limit holds for the whole process, so the original is kept to be put back for the rest
    // of this test and those that follow.
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    int highest = 0;
    // The highest descriptor in use decides how far the limit can drop. The listing's own
    // descriptor is among the entries and is closed again once the loop ends.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    {
        rlimit lowered = original;
        // The limit is one more than the highest number allowed: with 12 as the highest descriptor
        // it becomes 13, so numbers 0 to 12 stay usable and nothing above them can be opened.
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<Files::FileDescriptor> filling;
        // Gaps may remain below the highest number, so they are filled until open fails. Without
        // this the lock's descriptor could land in one of them and the assertion would succeed.
        for (;;) {
            Files::FileDescriptor opened(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (!opened.isOpen()) break;
            filling.push_back(std::move(opened));
        }
        // The result is only kept here and checked once the limit is restored, so that the checks
        // do not themselves run without descriptors.
        const auto refused = assertions.createAssertionWithName("PreventUserIdleSystemSleep",
                                                                platform::kPowerAssertionLevelOn, "Keeping awake");
        // The filling descriptors are closed and the limit raised before anything is checked, so a
        // failure in the checks below does not leave the process short.
        filling.clear();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
        EXPECT_FALSE(refused);
        EXPECT_EQ(assertions.latestRefusal(), platform::PowerAssertionRefusal::descriptorsExhausted)
            << assertions.refusalReason();
    }
    // A refusal for another reason is not put down to descriptors.
    EXPECT_FALSE(assertions.createAssertionWithName("PreventSystemSleep", platform::kPowerAssertionLevelOn, "x"));
    // The kind of refusal belongs to the latest request: it must change from descriptorsExhausted
    // back to refused, not stick.
    EXPECT_EQ(assertions.latestRefusal(), platform::PowerAssertionRefusal::refused);
}

// User activity declared to the desktop's screen saver, which wakes the screens.
class UserActivityTests : public testing::PrivateBusTest,
                          public ::testing::WithParamInterface<testing::DBusMockService::Template> {
protected:
    testing::PrivateMessageBus sessionBus;
    platform::DesktopScreenSaver screenSaver{connect(sessionBus)};
    // There is no system bus here, so a declaration that succeeds can only have gone through the
    // screen saver on the session bus.
    platform::LogindPowerAssertionService assertions{nullptr, "no system bus", &screenSaver};
};

TEST_P(UserActivityTests, ReachesTheScreenSaverAndHoldsNothing) {
    testing::DBusMockService desktop{sessionBus, GetParam()};
    // The bare object comes without a name in its template and without this method, so the method
    // is added. The GNOME template is used as it is.
    if (GetParam().name.empty()) desktop.mock("AddMethod", {GetParam().interface, "SimulateUserActivity", "", "", ""});
    auto declared = assertions.declareUserActivity("Zolvat companion display wake", platform::UserActivityType::remote);
    ASSERT_TRUE(declared) << assertions.refusalReason();
    // The caller gets a usable ID although no lock stands behind it. Releasing that ID below must
    // therefore be harmless.
    EXPECT_NE(*declared, 0u);
    // The mock prints an empty list of calls as "(@a(tav) [],)\n", so any other text means the
    // method was called at least once. The same comparison is used throughout these tests.
    EXPECT_NE(desktop.mock("GetMethodCalls", {"SimulateUserActivity"}), "(@a(tav) [],)\n");
    EXPECT_FALSE(assertions.holdsAnyLock());
    assertions.releaseAssertion(*declared);
}

// Runs once, outside the parameters, so GetParam must not be used here. No mock is started, which
// leaves the session bus without a screen saver.
TEST_F(UserActivityTests, IsRefusedWithAReasonWithoutAScreenSaver) {
    EXPECT_FALSE(assertions.declareUserActivity("Wake", platform::UserActivityType::remote));
    EXPECT_NE(assertions.refusalReason().find("the desktop has no screen saver to declare user activity to"),
              std::string::npos)
        << assertions.refusalReason();
}

// Keeping the display awake: logind's idle lock, and what the desktop honours besides it.
class DisplayAwakeTests : public testing::PrivateBusTest {
protected:
    static constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
    // The portal mock's Inhibit returns this path and its Request object is added at the same one.
    // They must agree, or Close would be called on an object that is not there.
    static constexpr const char* kPortalRequest = "/org/freedesktop/portal/desktop/request/1_1/zolvat";

    // The reason given here is what the tests look for in the calls recorded by the screen saver
    // and the portal, so the texts have to change together.
    std::optional<platform::PowerAssertionID> keepDisplayAwake(platform::LogindPowerAssertionService& assertions) {
        return assertions.createAssertionWithName("PreventUserIdleDisplaySleep", platform::kPowerAssertionLevelOn,
                                                  "Keeping the display awake");
    }
    std::unique_ptr<testing::DBusMockService> screenSaverService() {
        auto service = std::make_unique<testing::DBusMockService>(
            sessionBus, testing::DBusMockService::bareObject(kScreenSaver, "/org/freedesktop/ScreenSaver",
                                                             kScreenSaver, false));
        // Inhibit answers with the fixed cookie 41, the number that has to come back in UnInhibit.
        service->mock("AddMethod", {kScreenSaver, "Inhibit", "ss", "u", "ret = 41"});
        service->mock("AddMethod", {kScreenSaver, "UnInhibit", "u", "", ""});
        return service;
    }
    std::vector<Inhibitor> inhibitors() const { return testing::listedInhibitors(logind); }

    testing::PrivateMessageBus systemBus;
    testing::PrivateMessageBus sessionBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
};

TEST_F(DisplayAwakeTests, TheScreenSaverIsInhibitedWhileTheDisplayKindIsHeld) {
    auto service = screenSaverService();
    platform::DesktopScreenSaver screenSaver{connect(sessionBus)};
    platform::LogindPowerAssertionService assertions{connect(systemBus), "", &screenSaver};

    // Keeping the system awake leaves the screen saver alone.
    auto system = assertions.createAssertionWithName("PreventUserIdleSystemSleep", platform::kPowerAssertionLevelOn,
                                                     "Keeping awake");
    ASSERT_TRUE(system);
    EXPECT_EQ(service->mock("GetMethodCalls", {"Inhibit"}), "(@a(tav) [],)\n");

    auto display = keepDisplayAwake(assertions);
    ASSERT_TRUE(display) << assertions.refusalReason();
    // The assertion may be granted before the screen saver has been called, so the call is waited
    // for before its arguments are read.
    ASSERT_TRUE(waitUntil([&] { return service->mock("GetMethodCalls", {"Inhibit"}) != "(@a(tav) [],)\n"; }));
    const std::string inhibited = service->mock("GetMethodCalls", {"Inhibit"});
    EXPECT_NE(inhibited.find("[<'Zolvat'>, <'Keeping the display awake'>]"), std::string::npos) << inhibited;
    EXPECT_EQ(service->mock("GetMethodCalls", {"UnInhibit"}), "(@a(tav) [],)\n");
    // The display assertion is still held, so letting the system one go must not give the screen
    // saver's cookie back.
    assertions.releaseAssertion(*system);
    EXPECT_EQ(service->mock("GetMethodCalls", {"UnInhibit"}), "(@a(tav) [],)\n");

    // Its cookie goes back with the lock, once it came.
    assertions.releaseAssertion(*display);
    // Finding 41 among the arguments shows that the cookie from Inhibit was returned, not merely
    // that UnInhibit was called.
    EXPECT_TRUE(waitUntil(
        [&] { return service->mock("GetMethodCalls", {"UnInhibit"}).find("<uint32 41>") != std::string::npos; }))
        << service->mock("GetMethodCalls", {"UnInhibit"});
    EXPECT_TRUE(waitUntil([&] { return inhibitors().empty(); }));
}

TEST_F(DisplayAwakeTests, TheDesktopPortalTakesItWhereNoScreenSaverServiceAnswers) {
    // Only the portal is put on the session bus, so a call to org.freedesktop.ScreenSaver finds no
    // owner and the portal is turned to instead.
    testing::DBusMockService portal{
        sessionBus, testing::DBusMockService::bareObject("org.freedesktop.portal.Desktop",
                                                         "/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Inhibit", false)};
    portal.mock("AddMethod", {"org.freedesktop.portal.Inhibit", "Inhibit", "sua{sv}", "o",
                              std::string("ret = dbus.ObjectPath('") + kPortalRequest + "')"});
    // The portal gives no cookie: the inhibition lasts until Close is called on the request
    // object, so the mock needs that object to record the call.
    portal.mock("AddObject", {kPortalRequest, "org.freedesktop.portal.Request", "@a{sv} {}",
                              "[('Close', '', '', '')]"});
    platform::DesktopScreenSaver screenSaver{connect(sessionBus)};
    platform::LogindPowerAssertionService assertions{connect(systemBus), "", &screenSaver};

    auto display = keepDisplayAwake(assertions);
    ASSERT_TRUE(display);
    // The idle flag, with the person's reason.
    ASSERT_TRUE(waitUntil([&] { return portal.mock("GetMethodCalls", {"Inhibit"}) != "(@a(tav) [],)\n"; }));
    const std::string inhibited = portal.mock("GetMethodCalls", {"Inhibit"});
    // The flags are a bit mask and must be 8 alone. With another bit set, such as 4, it would be
    // printed as 12 and the search would fail.
    EXPECT_NE(inhibited.find("<uint32 8>"), std::string::npos) << inhibited;
    EXPECT_NE(inhibited.find("'Keeping the display awake'"), std::string::npos) << inhibited;
    // The request must stay open for as long as the assertion is held. Close is looked up on the
    // request's path, not on the portal's own.
    EXPECT_EQ(portal.mock("GetMethodCalls", {"Close"}, kPortalRequest), "(@a(tav) [],)\n");
    assertions.releaseAssertion(*display);
    EXPECT_TRUE(
        waitUntil([&] { return portal.mock("GetMethodCalls", {"Close"}, kPortalRequest) != "(@a(tav) [],)\n"; }));
}

// The X server's own screen saver, on a server of the test's own with a one-second saver.
class XScreenSaverTests : public DisplayAwakeTests {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to poll a
    // server that is not there.
    void SetUp() override { ASSERT_FALSE(server.name().empty()) << "Xvfb did not start"; }

    testing::XServerWithSaver server{std::chrono::seconds(1)};
};

TEST_F(XScreenSaverTests, IsKeptFromStartingWhereNoServiceAnswersAndStartsOnceReleased) {
    // The saver works: it starts a second after the last input.
    ASSERT_TRUE(waitUntil([&] { return server.saverIsOn(); }));
    // The wait above left the saver on. Turning it off gives the assertion a saver that has yet to
    // start.
    server.resetSaver();
    ASSERT_FALSE(server.saverIsOn());

    // The server's name is passed in only here and in the tests below. Without it the X saver is
    // not among the ways to keep the display awake.
    platform::DesktopScreenSaver screenSaver{connect(sessionBus), server.name()};
    platform::LogindPowerAssertionService assertions{connect(systemBus), "", &screenSaver};
    auto held = keepDisplayAwake(assertions);
    ASSERT_TRUE(held);
    // Three times the saver's timeout without input, and it has not started.
    ASSERT_TRUE(waitUntil([&] { return server.idleTime() >= std::chrono::seconds(3); }));
    EXPECT_FALSE(server.saverIsOn());

    assertions.releaseAssertion(*held);
    // There has still been no input, so once the hold is gone the saver is free to start by
    // itself.
    EXPECT_TRUE(waitUntil([&] { return server.saverIsOn(); }));
}

TEST_F(XScreenSaverTests, TheDesktopsServiceIsPreferredToTheXSaver) {
    auto service = screenSaverService();
    // Both ways are open here, a service on the bus and an X server by name, so the test shows
    // which one is chosen.
    platform::DesktopScreenSaver screenSaver{connect(sessionBus), server.name()};
    platform::LogindPowerAssertionService assertions{connect(systemBus), "", &screenSaver};
    auto held = keepDisplayAwake(assertions);
    ASSERT_TRUE(held);
    EXPECT_TRUE(waitUntil([&] { return service->mock("GetMethodCalls", {"Inhibit"}) != "(@a(tav) [],)\n"; }));
    // The X saver is left to the desktop, which runs its own.
    EXPECT_TRUE(waitUntil([&] { return server.saverIsOn(); }));
    assertions.releaseAssertion(*held);
}

// A screen saver service of the test's own, on a connection of its own, that keeps every Inhibit
// unanswered until the test answers it, and notes each cookie given back.
class LateScreenSaver {
public:
    explicit LateScreenSaver(const testing::PrivateMessageBus& sessionBus) {
        std::string failure;
        connection_ = platform::MessageBus::connect(platform::MessageBus::Kind::session, sessionBus.address(), failure);
        // Nothing can go on without a connection, so this throws. A name or an export that fails
        // is recorded as a test failure and the constructor runs on.
        if (!connection_) throw std::runtime_error(failure);
        EXPECT_EQ(connection_->requestName(kName, failure), platform::MessageBus::NameRequest::acquired) << failure;
        EXPECT_TRUE(connection_->exportInterface("/org/freedesktop/ScreenSaver", kName, vtable(), this, failure))
            << failure;
    }
    ~LateScreenSaver() {
        // Dispatching stops first, so no handler can add to unanswered_ while it is walked here
        // without the lock.
        connection_->stopDispatching();
        // Kept calls are dropped unanswered, as a service that goes away leaves them.
        for (sd_bus_message* call : unanswered_) sd_bus_message_unref(call);
    }
    std::size_t unansweredInhibits() {
        std::lock_guard guard(lock_);
        return unanswered_.size();
    }
    void answerInhibits(std::uint32_t cookie) {
        std::vector<sd_bus_message*> calls;
        {
            std::lock_guard guard(lock_);
            // The list is emptied under the lock and answered outside it. Each kept call is thus
            // answered once, and a handler that needs the lock is not held up by the replies.
            calls.swap(unanswered_);
        }
        for (sd_bus_message* call : calls) {
            connection_->reply(call, [cookie](sd_bus_message* m) { return sd_bus_message_append(m, "u", cookie); });
        }
    }
    std::vector<std::uint32_t> givenBack() {
        std::lock_guard guard(lock_);
        return givenBack_;
    }

private:
    static constexpr const char* kName = "org.freedesktop.ScreenSaver";

    static int inhibit(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LateScreenSaver*>(userdata);
        std::lock_guard guard(self->lock_);
        // sd-bus drops its own reference once the handler returns, so one is taken to keep the
        // call for a later answer.
        self->unanswered_.push_back(sd_bus_message_ref(call));
        // A positive result tells sd-bus that the call was handled. No reply has been sent, so the
        // caller goes on waiting.
        return 1;
    }
    static int unInhibit(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LateScreenSaver*>(userdata);
        std::uint32_t cookie = 0;
        if (sd_bus_message_read(call, "u", &cookie) > 0) {
            std::lock_guard guard(self->lock_);
            self->givenBack_.push_back(cookie);
        }
        // The caller is answered even when no cookie could be read, but only a cookie that was
        // read is noted.
        return sd_bus_reply_method_return(call, "");
    }
    static const sd_bus_vtable* vtable() {
        // Static because sd-bus keeps using the table after the export returns, so it has to
        // outlive the connection.
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ss", "u", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("UnInhibit", "u", "", unInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        return table;
    }

    std::unique_ptr<platform::MessageBus> connection_;
    // Guards both lists below, which the bus handlers fill while the test reads or empties them.
    std::mutex lock_;
    std::vector<sd_bus_message*> unanswered_;
    std::vector<std::uint32_t> givenBack_;
};

// A screen saver that answers late holds nothing up: the X server's saver is suspended once the
// bound passed, the late cookie takes over while the display is kept awake, and a cookie that comes
// after the hold ended is given back at once.
TEST_F(XScreenSaverTests, AScreenSaverThatAnswersLateIsNotWaitedForAndItsLateCookieIsGivenBack) {
    enum class Answer { whileHeld, afterTheHoldEnded };
    // The service, the screen saver and the assertions are built anew in each round, so no cookie
    // or pending call carries over to the second.
    for (Answer answer : {Answer::whileHeld, Answer::afterTheHoldEnded}) {
        SCOPED_TRACE(answer == Answer::whileHeld ? "answered while held" : "answered after the hold ended");
        LateScreenSaver service{sessionBus};
        // The last argument bounds the wait for an answer at 100 ms, well under the X saver's one
        // second, so the X saver can be suspended before it would start.
        platform::DesktopScreenSaver screenSaver{connect(sessionBus), server.name(), std::chrono::milliseconds(100)};
        platform::LogindPowerAssertionService assertions{connect(systemBus), "", &screenSaver};
        // The saver may be on by now, from the time before the first round or from the first round
        // itself, and each round has to begin with it off.
        server.resetSaver();

        auto held = keepDisplayAwake(assertions);
        ASSERT_TRUE(held);
        ASSERT_TRUE(waitUntil([&] { return service.unansweredInhibits() == 1; }));
        // Unanswered, and three times the saver's timeout without input: the X saver was kept off.
        ASSERT_TRUE(waitUntil([&] { return server.idleTime() >= std::chrono::seconds(3); }));
        EXPECT_FALSE(server.saverIsOn());
        // Still one: the unanswered call was not repeated while time went by.
        EXPECT_EQ(service.unansweredInhibits(), 1u);

        if (answer == Answer::whileHeld) {
            service.answerInhibits(7);
            // The desktop holds the screens now, and the X saver is left to it.
            EXPECT_TRUE(waitUntil([&] { return server.saverIsOn(); }));
            // The cookie is what holds the screens now, so it must stay with the service's client
            // until the release.
            EXPECT_TRUE(service.givenBack().empty());
            assertions.releaseAssertion(*held);
        } else {
            // The hold ends while Inhibit is still unanswered, so there is no cookie to return
            // yet. The X saver must be let go all the same, and the cookie follows once the answer
            // arrives.
            assertions.releaseAssertion(*held);
            EXPECT_TRUE(waitUntil([&] { return server.saverIsOn(); }));
            service.answerInhibits(7);
        }
        // Either order ends with the cookie 7 returned. The whole list is compared, so a wrong
        // number does not pass.
        EXPECT_TRUE(waitUntil([&] { return service.givenBack() == std::vector<std::uint32_t>{7}; }));
        EXPECT_TRUE(waitUntil([&] { return inhibitors().empty(); }));
    }
}

// No screen saver service, no portal and no X server name are given, yet the assertion must still
// succeed on logind's lock alone.
TEST_F(DisplayAwakeTests, TheLockIsHeldWhereNothingInhibitsIdleness) {
    platform::DesktopScreenSaver screenSaver{connect(sessionBus)};
    platform::LogindPowerAssertionService assertions{connect(systemBus), "", &screenSaver};
    auto held = keepDisplayAwake(assertions);
    ASSERT_TRUE(held) << assertions.refusalReason();
    EXPECT_EQ(inhibitors().size(), 1u);
    assertions.releaseAssertion(*held);
}

// Each TEST_P above runs once for each value: GNOME's own screen saver and the freedesktop
// interface on a bare object.
INSTANTIATE_TEST_SUITE_P(Desktops, UserActivityTests,
                         ::testing::Values(testing::DBusMockService::gnomeScreenSaver,
                                           testing::DBusMockService::bareObject(
                                               "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                               "org.freedesktop.ScreenSaver", false)));

}  // namespace
}  // namespace zolvat

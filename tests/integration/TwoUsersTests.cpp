// Two users' Zolvat on one machine, each headless on the real platform with a session bus of its
// own, over one system bus whose logind gives each caller its own session and records the real
// user behind every lock: only the user at the machine has the lid, a stop says when the other
// user's locks still hold the machine, a switch of sessions moves the lid's lock, and one user's
// logout ends that user's program alone.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FolderForOtherUsers.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// logind's own template, but "auto" names the caller's session ("u" and its user id, where the
// test added one) and a lock is recorded under the caller's user and process, as logind does.
constexpr const char* kLogindPerCaller = R"py(
import os

import dbus
from gi.repository import GLib
from dbusmock import mockobject
from dbusmock.templates import logind as stock
from dbusmock.templates.logind import *

BUS_NAME = stock.BUS_NAME
MAIN_OBJ = stock.MAIN_OBJ
MAIN_IFACE = stock.MAIN_IFACE
SYSTEM_BUS = True


def caller(sender):
    bus = dbus.SystemBus()
    pid = bus.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                            'GetConnectionUnixProcessID', 's', (sender,))
    return int(bus.get_unix_user(sender)), int(pid)


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o', sender_keyword='sender')
def GetSession(self, session_id, sender=None):
    if session_id == 'auto':
        own = '/org/freedesktop/login1/session/u%d' % caller(sender)[0]
        if own in mockobject.objects:
            return dbus.ObjectPath(own)
    return dbus.ObjectPath('/org/freedesktop/login1/session/' + session_id)


@dbus.service.method(MAIN_IFACE, in_signature='ssss', out_signature='h', sender_keyword='sender')
def Inhibit(self, what, who, why, mode, sender=None):
    if not hasattr(mockobject, 'inhibitors'):
        mockobject.inhibitors = []
    fd_r, fd_w = os.pipe()
    inhibitor = (what, who, why, mode) + caller(sender)
    mockobject.inhibitors.append(inhibitor)

    def dropped(fd, cond):
        os.close(fd)
        mockobject.inhibitors.remove(inhibitor)
        return False

    GLib.unix_fd_add_full(GLib.PRIORITY_HIGH, fd_r, GLib.IO_HUP, dropped)
    GLib.idle_add(os.close, fd_w)
    return fd_w


def load(mock, parameters):
    stock.load(mock, parameters)
    # The stock template adds a plain GetSession; this one takes its place.
    method = mockobject.loggedmethod(mock, GetSession)
    setattr(mock.__class__, 'GetSession', method)
    mock.methods[MAIN_IFACE]['GetSession'] = ('s', 'o', '', method)
)py";

// What a lock holds, as logind lists it.
const std::string kDelay = "sleep:shutdown";
const std::string kLidRule = "handle-lid-switch";
const std::string kMission = "sleep:handle-lid-switch";

// One user's Zolvat: its home, its session bus, and its programs (copies anyone can run, for a
// user other than the test's own).
struct User {
    User(uid_t user, fs::path homeFolder)
        : id(user), session("u" + std::to_string(user)), home(std::move(homeFolder)) {}

    uid_t id;
    std::string session;  // its logind session, "u" and the user id
    fs::path home;
    testing::PrivateMessageBus sessionBus{testing::PrivateMessageBus::Admits::anyUser};
    fs::path application = testing::bundledApplication();
    fs::path intentTool = testing::bundledIntentTool();
    std::unique_ptr<testing::ChildProcess> running;

    std::vector<std::string> asUser(const fs::path& program, std::vector<std::string> arguments) const {
        if (id == ::geteuid()) return arguments;
        std::vector<std::string> switched{"--reuid=" + std::to_string(id), "--regid=" + std::to_string(id),
                                          "--clear-groups", "--", program.string()};
        switched.insert(switched.end(), arguments.begin(), arguments.end());
        return switched;
    }
    fs::path launcher(const fs::path& program) const { return id == ::geteuid() ? program : "/usr/bin/setpriv"; }
};

class TwoUsersTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
        // The program reads the kernel's lid button before logind's.
        std::error_code error;
        for (const auto& button : fs::directory_iterator("/proc/acpi/button/lid", error)) {
            if (fs::exists(button.path() / "state")) GTEST_SKIP() << "this machine's own lid button answers first";
        }
        logind.mock("AddProperty", {"org.freedesktop.login1.Manager", "LidClosed", "<false>"});
        // B's programs: copies with their detached signatures, so their code identity is the same.
        using Signature = testing::FolderForOtherUsers::Signature;
        b.application = shared.copyProgram(testing::bundledApplication(), "Zolvat.app/Contents/MacOS/Zolvat",
                                           Signature::copied);
        b.intentTool = shared.copyProgram(testing::bundledIntentTool(), "Zolvat.app/Contents/Resources/zolvat-intent",
                                          Signature::copied);
        shared.copyProgram(testing::bundledMCPTool(), "Zolvat.app/Contents/Resources/zolvat-mcp", Signature::copied);
        for (User* user : {&a, &b}) {
            fs::create_directory(user->home);
            ASSERT_EQ(::chown(user->home.c_str(), user->id, user->id), 0);
            fs::permissions(user->home, fs::perms::owner_all);
        }
    }
    void TearDown() override {
        for (User* user : {&a, &b}) {
            if (!user->running || user->running->pid() <= 0) continue;
            ::kill(user->running->pid(), SIGTERM);
            user->running->finish();
        }
    }

    std::map<std::string, std::string> environment(const User& user) const {
        auto variables = testing::realPlatformEnvironment(user.home, user.home / "data", systemBus.address(),
                                                          user.sessionBus.address());
        variables["TMPDIR"] = user.home.string();
        return variables;
    }
    void addSession(const User& user, bool active) {
        logind.mock("AddSession", {user.session, "seat0", std::to_string(user.id), "user" + std::to_string(user.id),
                                   active ? "true" : "false"});
    }
    void setSessionActive(const User& user, bool active) {
        logind.mock("UpdateProperties",
                    {"org.freedesktop.login1.Session", active ? "{'Active': <true>}" : "{'Active': <false>}"},
                    "/org/freedesktop/login1/session/" + user.session);
    }
    void launch(User& user) {
        user.running = std::make_unique<testing::ChildProcess>(user.launcher(user.application),
                                                               user.asUser(user.application, {}), environment(user));
    }
    // The intent's dialog as the user's own tool prints it.
    std::string intent(const User& user, const std::string& name) const {
        auto ran = testing::ChildProcess(user.launcher(user.intentTool), user.asUser(user.intentTool, {"run", name}),
                                         environment(user))
                       .finish();
        return ran.output + ran.error;
    }
    // logind's locks held by `user`, what each holds and how, in a fixed order.
    std::vector<std::pair<std::string, std::string>> locksOf(const User& user) const {
        // gdbus prints "([('sleep', 'Zolvat', 'why', 'block', uint32 1000, uint32 123456), (..., 0, 1)],)":
        // the numbers' type only in the first entry.
        const std::string reply = logind.call("org.freedesktop.login1.Manager.ListInhibitors");
        static const std::regex entry(
            R"(\('([^']*)', '[^']*', '[^']*', '([^']*)', (?:uint32 )?(\d+), (?:uint32 )?\d+\))");
        std::vector<std::pair<std::string, std::string>> held;
        for (std::sregex_iterator it(reply.begin(), reply.end(), entry), end; it != end; ++it) {
            if (std::stoul((*it)[3]) == user.id) held.emplace_back((*it)[1], (*it)[2]);
        }
        std::sort(held.begin(), held.end());
        return held;
    }
    static std::vector<std::pair<std::string, std::string>> locks(std::vector<std::pair<std::string, std::string>> held) {
        std::sort(held.begin(), held.end());
        return held;
    }

    testing::FolderForOtherUsers shared{"zolvat-two-users"};
    testing::TemporaryDirectory templateFolder{"zolvat-logind"};
    fs::path logindTemplate = [this] {
        const fs::path file = templateFolder / "logind_per_caller.py";
        testing::writeTextFile(file, kLogindPerCaller);
        return file;
    }();
    testing::PrivateMessageBus systemBus{testing::PrivateMessageBus::Admits::anyUser};
    testing::DBusMockService logind{systemBus, testing::DBusMockService::Template{logindTemplate.string(),
                                                                                 "org.freedesktop.login1",
                                                                                 "/org/freedesktop/login1", true}};
    // A is the test's own user, switched away; B, another user, is at the machine.
    User a{::geteuid(), shared / "home-a"};
    User b{65534, shared / "home-b"};
};

// (the lid at rest, the lid closing, another user's locks, a switch of sessions, a logout) × (the
// user at the machine, the user switched away), in one run of both programs.
TEST_F(TwoUsersTests, EachUsersZolvatActsOnlyForItsUserAndOnlyWhileAtTheMachine) {
    const auto delayOnly = locks({{kDelay, "delay"}});
    const auto lidRuleArmed = locks({{kDelay, "delay"}, {kLidRule, "block"}});
    addSession(a, false);
    addSession(b, true);
    launch(a);
    launch(b);

    {
        SCOPED_TRACE("the lid at rest: only the user at the machine holds the lid");
        ASSERT_TRUE(waitUntil([&] { return locksOf(b) == lidRuleArmed; })) << b.running->finish().error;
        ASSERT_TRUE(waitUntil([&] { return locksOf(a) == delayOnly; })) << a.running->finish().error;
    }
    {
        SCOPED_TRACE("the lid closing: a mission for the user at the machine alone");
        logind.call("org.freedesktop.DBus.Properties.Set", {"org.freedesktop.login1.Manager", "LidClosed", "<true>"});
        EXPECT_TRUE(waitUntil([&] { return locksOf(b) == locks({{kDelay, "delay"}, {kLidRule, "block"}, {kMission, "block"}}); }));
        EXPECT_EQ(intent(b, "Get Active Mission"), "Mission Lid mission is Running.\n");
        EXPECT_EQ(intent(a, "Get Active Mission"), "No mission is active.\n");
        EXPECT_EQ(locksOf(a), delayOnly);
        logind.call("org.freedesktop.DBus.Properties.Set", {"org.freedesktop.login1.Manager", "LidClosed", "<false>"});
        EXPECT_EQ(intent(b, "Stop Zolvat Mission"), "Zolvat mission stopped. This computer can sleep normally.\n");
        EXPECT_TRUE(waitUntil([&] { return locksOf(b) == lidRuleArmed; }));
    }
    {
        SCOPED_TRACE("another user's locks: the stop of the user at the machine names them");
        EXPECT_EQ(intent(a, "Start Zolvat Mission"),
                  "Mission started until you stop it. Zolvat will renew its bounded safety lease automatically.\n");
        ASSERT_TRUE(waitUntil([&] { return locksOf(a) == locks({{kDelay, "delay"}, {kMission, "block"}}); }));
        EXPECT_EQ(intent(b, "Force Sleep"),
                  "Sleep prevention released, but another user's Zolvat still keeps this computer awake.\n");
        // B's own locks hold no sleep: A's stop promises it.
        EXPECT_EQ(intent(a, "Stop Zolvat Mission"), "Zolvat mission stopped. This computer can sleep normally.\n");
        EXPECT_TRUE(waitUntil([&] { return locksOf(a) == delayOnly; }));
    }
    {
        SCOPED_TRACE("a switch of sessions: the lid's lock moves to the user now at the machine");
        setSessionActive(b, false);
        setSessionActive(a, true);
        EXPECT_TRUE(waitUntil([&] { return locksOf(a) == lidRuleArmed; }));
        EXPECT_TRUE(waitUntil([&] { return locksOf(b) == delayOnly; }));
    }
    {
        SCOPED_TRACE("a logout: the user's own program ends as a quit does, the other runs on");
        logind.mock("EmitSignal", {"org.freedesktop.login1.Manager", "SessionRemoved", "so",
                                   "[<'" + b.session + "'>, <objectpath '/org/freedesktop/login1/session/" + b.session + "'>]"});
        auto ended = b.running->finish();
        EXPECT_EQ(ended.exitStatus, 0) << ended.error;
        b.running.reset();
        EXPECT_TRUE(waitUntil([&] { return locksOf(b).empty(); }));
        EXPECT_EQ(locksOf(a), lidRuleArmed);
        EXPECT_EQ(intent(a, "Get Active Mission"), "No mission is active.\n");
    }
}

}  // namespace
}  // namespace zolvat

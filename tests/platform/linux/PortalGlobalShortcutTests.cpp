// The desktop's global shortcut bound through a portal mock on a private session bus: the session
// and the binding it asks for, the person's press that reaches the main loop, and the desktop's
// refusal or a desktop without the portal.

#include "platform/linux/PortalGlobalShortcut.hpp"

#include <gtest/gtest.h>

#include "base/MainLoop.hpp"
#include "tests/support/GlobalShortcutsPortal.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using platform::PortalGlobalShortcut;
using testing::waitUntil;

using Portal = testing::GlobalShortcutsPortal;

class PortalGlobalShortcutTests : public ::testing::Test {
protected:
    std::unique_ptr<PortalGlobalShortcut> bind() {
        return std::make_unique<PortalGlobalShortcut>(loop, "com.mervadon.zolvat",
                                                      PortalGlobalShortcut::Shortcut{"open-window", "Open the Zolvat window", "CTRL+ALT+Z"},
                                                      [this] { ++presses; }, sessionBus.address());
    }
    bool called(const char* method) const { return portal.calls(method) != Portal::kNoCalls; }
    // The presses that reached the loop once what the bus delivered has run there.
    int pressesAfter(int expected) {
        waitUntil([&] {
            loop.runUntilIdle();
            return presses >= expected;
        });
        return presses;
    }

    testing::PrivateMessageBus sessionBus;
    Portal portal{sessionBus};
    MainLoop loop;
    int presses = 0;
};

TEST_F(PortalGlobalShortcutTests, TheShortcutIsBoundInASessionOfItsOwnAndEachPressReachesTheLoop) {
    auto shortcut = bind();
    ASSERT_TRUE(waitUntil([&] { return called("CreateSession"); }));
    EXPECT_NE(portal.calls("CreateSession").find("'session_handle_token': <'zolvat'>"), std::string::npos) << portal.calls("CreateSession");
    EXPECT_FALSE(called("BindShortcuts")) << "bound before the session was granted";
    EXPECT_EQ(shortcut->state(), PortalGlobalShortcut::State::binding);

    portal.grantSession();
    ASSERT_TRUE(waitUntil([&] { return called("BindShortcuts"); }));
    const std::string bound = portal.calls("BindShortcuts");
    EXPECT_NE(bound.find(std::string("objectpath '") + Portal::kSession + "'"), std::string::npos) << bound;
    EXPECT_NE(bound.find("('open-window', {'description': <'Open the Zolvat window'>, 'preferred_trigger': <'CTRL+ALT+Z'>})"),
              std::string::npos)
        << bound;
    portal.respond(Portal::kBindRequest, 0, "{}");
    ASSERT_TRUE(waitUntil([&] { return shortcut->state() == PortalGlobalShortcut::State::bound; })) << shortcut->failure();

    portal.press(Portal::kSession, "open-window");
    EXPECT_EQ(pressesAfter(1), 1);
    // Another program's shortcut, or one of another session, is not this one.
    portal.press("/org/freedesktop/portal/desktop/session/1_1/other", "open-window");
    portal.press(Portal::kSession, "something-else");
    portal.press(Portal::kSession, "open-window");
    EXPECT_EQ(pressesAfter(2), 2);
    shortcut.reset();
    loop.runUntilIdle();
}

// The desktop refuses the session or the binding (the person declined the keys), or offers no
// global shortcuts at all: the shortcut says it is unavailable, and why.
TEST_F(PortalGlobalShortcutTests, ARefusalOrADesktopWithoutThePortalLeavesTheShortcutUnavailable) {
    struct Case {
        const char* what;
        std::function<void()> answer;
    };
    const Case cases[] = {
        {"a refused session", [this] { portal.respond(Portal::kCreateRequest, 1, "{}"); }},
        {"a declined binding",
         [this] {
             portal.grantSession();
             ASSERT_TRUE(waitUntil([&] { return called("BindShortcuts"); }));
             portal.respond(Portal::kBindRequest, 1, "{}");
         }},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.what);
        portal.clearCalls();
        auto shortcut = bind();
        ASSERT_TRUE(waitUntil([&] { return called("CreateSession"); }));
        refused.answer();
        EXPECT_TRUE(waitUntil([&] { return shortcut->state() == PortalGlobalShortcut::State::unavailable; }));
        EXPECT_FALSE(shortcut->failure().empty());
    }
    testing::PrivateMessageBus withoutPortal;
    PortalGlobalShortcut absent(loop, "com.mervadon.zolvat", {"open-window", "Open the Zolvat window", "CTRL+ALT+Z"}, [] {},
                                withoutPortal.address());
    EXPECT_TRUE(waitUntil([&] { return absent.state() == PortalGlobalShortcut::State::unavailable; }));
    EXPECT_NE(absent.failure().find("offers no global shortcuts"), std::string::npos) << absent.failure();
}

}  // namespace
}  // namespace zolvat

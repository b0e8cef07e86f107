// The sentinels' desktop notices over the real controller on virtual time: a sleep or shutdown
// counting down is told with its Cancel as the notice's action, shown by the desktop's
// notification server (dbusmock's, on a private bus), and a sentinel's end is told once.

#include "app/sentinel/SentinelDesktopNotices.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/FreedesktopNotificationCenter.hpp"
#include "platform/linux/MessageBus.hpp"
#include "tests/app/SentinelMissionRig.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using testing::SentinelMissionRig;
using testing::waitUntil;

const SentinelConditionClause kRenderDoneSignal{
    UUID::random(),
    {SentinelCondition::ExternalSignal{SentinelExternalSignal{"com.mervadon.zolvat.shortcut", "render", "done"}}}};

// Arms a sentinel on the render signal; false when arming failed.
bool armOnRenderSignal(SentinelMissionRig& rig, SentinelAction action, Seconds duration = Hours(1)) {
    std::optional<std::exception_ptr> armed;
    rig.c().armSentinel("Render finished", {kRenderDoneSignal}, action, isSensitive(action), duration,
                        [&](std::exception_ptr error) { armed = error; });
    rig.settle();
    return armed && !*armed;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The desktop's notification server on a private session bus, and the real centre over it.
class NotificationServer {
public:
    NotificationServer() {
        std::string failure;
        connection_ = platform::MessageBus::connect(platform::MessageBus::Kind::session, bus_.address(), failure);
        if (!connection_) throw std::runtime_error("the private bus: " + failure);
        center = std::make_unique<platform::FreedesktopNotificationCenter>(connection_.get(), "");
    }
    ~NotificationServer() {
        // No signal reaches the centre once it is gone.
        connection_->stopDispatching();
    }

    std::string calls(const char* method) const { return daemon_.mock("GetMethodCalls", {method}); }
    void invoke(std::uint32_t id, const std::string& action) const {
        daemon_.mock("EmitSignal", {"org.freedesktop.Notifications", "ActionInvoked", "us",
                                    "[<uint32 " + std::to_string(id) + ">, <'" + action + "'>]"});
    }

private:
    testing::PrivateMessageBus bus_;
    testing::DBusMockService daemon_{bus_, testing::DBusMockService::notificationDaemon};
    std::unique_ptr<platform::MessageBus> connection_;

public:
    std::unique_ptr<platform::FreedesktopNotificationCenter> center;
};

// One countdown notice with its Cancel, whose click cancels the countdown; withdrawn when the
// countdown ends, cancelled or run out. The server numbers the notice 1, its first.
TEST(SentinelDesktopNoticesTests, TheCountdownIsToldWithItsCancelAndWithdrawnAtItsEnd) {
    const struct {
        SentinelAction action;
        bool clicksCancel;
        SentinelSystemActionHandoffState end;
        const char* body;
    } cases[]{
        {SentinelAction::sleepSystem, true, SentinelSystemActionHandoffState::cancelled,
         "Render finished\\nThe Mac goes to sleep in 30 s for the finished sentinel."},
        {SentinelAction::requestShutdown, false, SentinelSystemActionHandoffState::executionRequested,
         "Render finished\\nThe Mac shuts down in 30 s for the finished sentinel."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(toString(row.action));
        NotificationServer server;
        SentinelMissionRig rig(server.center.get());
        ASSERT_TRUE(armOnRenderSignal(rig, row.action));
        rig.c().receiveSentinelSignal("render", "done", rig.clock.now());
        rig.settle();
        ASSERT_TRUE(rig.c().hasPendingSystemAction());
        const UUID handoffID = rig.c().systemActionCoordinator().value()->handoff().id;
        const std::string identifier = SentinelDesktopNotices::countdownIdentifier(handoffID);
        ASSERT_TRUE(waitUntil([&] { return server.center->serverID(identifier).has_value(); }));
        const std::string shown = server.calls("Notify");
        EXPECT_EQ(countOf(shown, "<'Zolvat'>"), 1u) << shown;
        EXPECT_NE(shown.find("<'System action countdown'>, <'" + std::string(row.body) + "'>, "
                             "<['cancel-system-action', 'Cancel system action']>"),
                  std::string::npos)
            << shown;

        // A click on another program's notice, or on another action, cancels nothing.
        server.invoke(77, SentinelDesktopNotices::kCancelActionIdentifier);
        server.invoke(1, "default");
        if (row.clicksCancel) server.invoke(1, SentinelDesktopNotices::kCancelActionIdentifier);
        const auto& coordinator = rig.c().systemActionCoordinator();
        const auto ended = [&] { return coordinator.value() && coordinator.value()->state() == row.end; };
        if (row.clicksCancel) {
            ASSERT_TRUE(waitUntil([&] {
                rig.loop.runUntilIdle();
                return ended();
            }));
        } else {
            rig.run(31);
            ASSERT_TRUE(ended());
        }
        // The mock logs each call's arguments alone: "[<1>]".
        ASSERT_TRUE(waitUntil([&] { return server.calls("CloseNotification").find("[<1>]") != std::string::npos; }))
            << server.calls("CloseNotification");
        rig.run(2);
        EXPECT_EQ(countOf(server.calls("Notify"), "<'Zolvat'>"), 1u);
        EXPECT_EQ(countOf(server.calls("CloseNotification"), "[<"), 1u);
    }
}

// A sentinel's end is told by the sentinel's state as its card shows it; a verified sleep or
// shutdown by its countdown alone, a completion that notifies by its own notice alone, and the
// person's own stop not at all.
TEST(SentinelDesktopNoticesTests, ASentinelsEndIsToldOnce) {
    enum class End { signal, leaseRunsOut, personStops };
    const struct {
        SentinelAction action;
        End end;
        std::vector<std::string> titles;  // of the notices, in order
    } cases[]{
        {SentinelAction::finishMission, End::signal, {"Verified completion receipt created"}},
        {SentinelAction::finishMissionAndNotify, End::signal, {"Mission completed"}},
        {SentinelAction::sleepSystem, End::signal, {"System action countdown"}},
        {SentinelAction::finishMission, End::leaseRunsOut, {"Authorization expired"}},
        {SentinelAction::requestShutdown, End::leaseRunsOut, {"Authorization expired"}},
        {SentinelAction::finishMission, End::personStops, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(toString(row.action)) + " " + std::to_string(static_cast<int>(row.end)));
        SentinelMissionRig rig;
        ASSERT_TRUE(armOnRenderSignal(rig, row.action, Seconds(60)));
        switch (row.end) {
            case End::signal: rig.c().receiveSentinelSignal("render", "done", rig.clock.now()); break;
            case End::leaseRunsOut: rig.run(61); break;
            case End::personStops: rig.c().endMission(); break;
        }
        rig.run(2);
        std::vector<std::string> titles;
        for (const auto& notice : rig.services.notifications.delivered) titles.push_back(notice.title);
        EXPECT_EQ(titles, row.titles);
        for (const auto& notice : rig.services.notifications.delivered) EXPECT_EQ(notice.body.find("Render finished"), 0u);
    }
}

}  // namespace
}  // namespace zolvat

// The sentinel's sleep or shutdown shows from the controller's handoff wherever the person looks:
// the Missions section whatever its draft card holds, Now and the menu-bar window, each built
// afresh while the countdown runs.

#include "app/sentinel/SentinelSystemActionHandoffView.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/cockpit/MissionsCockpitView.hpp"
#include "app/cockpit/NowCockpitView.hpp"
#include "app/menubar/MenuBarView.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

// A draft card that holds no prepared draft: the handoff does not depend on it.
class EmptyDraftCard final : public ui::View {
public:
    ui::Node body() const override { return ui::Text("No draft").id("sentinel.card"); }
};

class SentinelSystemActionHandoffViewTests : public testing::StartedControllerFixture {
protected:
    struct Place {
        const char* name;
        const char* prefix;
        // Built anew at each call, as a section or window is when the person opens it.
        std::function<ui::Node()> build;
    };
    std::vector<Place> places() {
        return {
            {"missions", "missions.sentinel",
             [this] { return MissionsCockpitView(c(), std::make_unique<EmptyDraftCard>()).body(); }},
            {"now", "now", [this] { return NowCockpitView(c()).body(); }},
            {"menu", "menu", [this] { return MenuBarView(c(), defaults).body(); }},
        };
    }
    static std::string id(const Place& place, const char* suffix) { return std::string(place.prefix) + suffix; }
};

TEST_F(SentinelSystemActionHandoffViewTests, TheCountdownAndItsCancelShowInEveryPlaceBuiltWhileItRuns) {
    for (const Place& place : places()) {
        SCOPED_TRACE(place.name);
        completeSentinel(SentinelAction::sleepSystem);
        loop.advance(8);
        ui::Node tree = place.build();
        EXPECT_TRUE(ui::showsText(tree, "22 seconds remaining. You can still cancel; no system action has been requested."));
        EXPECT_EQ(ui::node(tree, id(place, ".system-action")).text, "Sleep requested");
        // Cancelled from this place, nothing is asked of the system, now or later.
        ui::press(ui::node(tree, id(place, ".cancel-system-action")));
        EXPECT_FALSE(c().hasPendingSystemAction());
        loop.advance(60);
        EXPECT_TRUE(services.executor->requests.empty());
        tree = place.build();
        // How it ended stays with the sentinel in Missions; elsewhere nothing is left pending.
        EXPECT_EQ(ui::showsText(tree, "System action cancelled"), std::string(place.name) == "missions");
        EXPECT_FALSE(ui::findByIdentifier(tree, id(place, ".cancel-system-action")));
    }
}

TEST_F(SentinelSystemActionHandoffViewTests, WhileTheSystemIsAskedOnlyZolvatsOwnConfirmationCanStillBeCancelled) {
    const struct {
        SentinelAction action;
        SentinelSystemActionRequestHold hold;
        bool cancellable;
    } cases[]{
        {SentinelAction::sleepSystem, SentinelSystemActionRequestHold::sentToTheSystem, false},
        {SentinelAction::requestShutdown, SentinelSystemActionRequestHold::sessionDialog, false},
        {SentinelAction::requestShutdown, SentinelSystemActionRequestHold::ownConfirmation, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(toString(test.hold));
        services.executor->hold = test.hold;
        completeSentinel(test.action);
        loop.advance(30.25);
        for (const Place& place : places()) {
            SCOPED_TRACE(place.name);
            ui::Node tree = place.build();
            EXPECT_TRUE(ui::showsText(tree, "Waiting for macOS confirmation"));
            EXPECT_EQ(ui::findByIdentifier(tree, id(place, ".cancel-system-action")) != nullptr, test.cancellable);
        }
        // The test ends it as the system would.
        services.confirmationMonitor->handler(test.action, clock.now());
        ASSERT_FALSE(c().hasPendingSystemAction());
    }
}

TEST(SentinelSystemActionHandoffViewTexts, TheSecondsLeftAreWholeAndNeverNegative) {
    SentinelSystemActionHandoff handoff;
    handoff.createdAt = Date(1000);
    handoff.countdownEndsAt = Date(1030);
    using View = SentinelSystemActionHandoffView;
    EXPECT_EQ(View::remainingCountdownSeconds(handoff, handoff.createdAt), 30);
    EXPECT_EQ(View::remainingCountdownSeconds(handoff, handoff.countdownEndsAt - 0.2), 1);
    EXPECT_EQ(View::remainingCountdownSeconds(handoff, handoff.countdownEndsAt + 5), 0);
    handoff.state = SentinelSystemActionHandoffState::executionReady;
    EXPECT_EQ(View::remainingCountdownSeconds(handoff, handoff.createdAt), 0);
}

}  // namespace
}  // namespace zolvat

/*
 * Runs quick actions by name, as a caller outside the app's views would, and checks both the
 * answer and the view that shows it. The helper ranQuickAction runs the main loop until the answer
 * is in. Actions in one test share a controller, so each sees the mission left by the last.
 */
#include "app/intents/QuickActions.hpp"

#include <gtest/gtest.h>

#include "app/intents/QuickActionResultView.hpp"
#include "tests/app/intents/IntentsFixture.hpp"
#include "tests/app/intents/RanQuickAction.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class QuickActionsTests : public testing::IntentsFixture {};

TEST_F(QuickActionsTests, EachActionRunsItsShortcutWithTheShortcutsDefaults) {
    auto keepAwake = testing::ranQuickAction(loop, c(), "KeepAwake");
    ASSERT_TRUE(keepAwake);
    EXPECT_EQ(keepAwake->title, "Keep Awake");
    EXPECT_FALSE(keepAwake->refused);
    EXPECT_EQ(std::get<ActionConfirmationSnippet>(keepAwake->snippet.value()).symbol, "play.shield");
    ASSERT_TRUE(c().activeMission());

    // Reports the mission that KeepAwake has just started, so the order of these calls matters.
    auto status = testing::ranQuickAction(loop, c(), "MissionStatus");
    ASSERT_TRUE(status);
    EXPECT_TRUE(std::get<MissionStatusSnippet>(status->snippet.value()).isActive);

    // No default for the minutes: asked for, and nothing else happens.
    auto timer = testing::ranQuickAction(loop, c(), "SetTimer");
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->refused);
    EXPECT_EQ(timer->dialog, "Please provide a value for Minutes.");
    EXPECT_FALSE(timer->snippet);

    EXPECT_TRUE(testing::ranQuickAction(loop, c(), "StopKeepingAwake"));
    EXPECT_FALSE(c().activeMission());
    // Names must match exactly. An empty name, the wrong case and a spoken phrase each still get
    // an answer, but one without a result.
    for (const char* unknown : {"", "keepawake", "Start Zolvat Mission"}) {
        EXPECT_FALSE(testing::ranQuickAction(loop, c(), unknown));
    }
}

TEST_F(QuickActionsTests, TheResultShowsTheDialogAboveTheSnippet) {
    auto status = testing::ranQuickAction(loop, c(), "MissionStatus");
    ASSERT_TRUE(status);
    ui::Node body = QuickActionResultView(*status).body();
    EXPECT_EQ(body.accessibilityIdentifier, QuickActionResultView::kIdentifier);
    ASSERT_EQ(body.children.size(), 2u);
    EXPECT_EQ(body.children[0].text, "No mission is active and no receipt is available yet.");
    EXPECT_EQ(body.children[1].accessibilityLabel, "No active mission, Ready, No receipt is available yet.");

    // A refused action has no snippet, so the dialog is the only child.
    auto timer = testing::ranQuickAction(loop, c(), "SetTimer");
    EXPECT_EQ(QuickActionResultView(*timer).body().children.size(), 1u);
}

}  // namespace
}  // namespace zolvat

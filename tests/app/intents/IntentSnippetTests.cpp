/*
 * Checks the snippet views that intents show beside their spoken answer. Each test builds a
 * snippet from literal values, turns it into a node tree with body() or snippetBody(), and
 * searches that tree for symbols, fonts and accessibility properties. No controller or main loop
 * is involved, so each result depends on the constructor arguments alone.
 */
#include "app/intents/IntentSnippet.hpp"

#include <gtest/gtest.h>

#include "ui/Query.hpp"

namespace zolvat {
namespace {

// Matches a label as well as a plain image and returns a pointer into the given tree, so keep the
// tree in a variable if the pointer is used beyond one expression.
const ui::Node* imageOf(const ui::Node& body) {
    return ui::findNode(body, [](const ui::Node& n) { return n.kind == ui::NodeKind::image || n.kind == ui::NodeKind::label; });
}

TEST(IntentSnippetTests, TheMissionSymbolFollowsWhetherAMissionRuns) {
    EXPECT_EQ(imageOf(MissionStatusSnippet("Render", "Running", "Awake for 5m", true).body())->symbol, "scope");
    ui::Node idle = MissionStatusSnippet("No active mission", "Ready", "No receipt is available yet.", false).body();
    EXPECT_EQ(imageOf(idle)->symbol, "checkmark.shield");
    EXPECT_EQ(ui::findByText(idle, "Ready")->property("font"), "title3.semibold");
}

TEST(IntentSnippetTests, EachSnippetIsReadAsOneElementAndTheEnergySymbolIsSkipped) {
    struct Case {
        IntentSnippet snippet;
        const char* sentence;
    };
    const Case cases[] = {
        {ActionConfirmationSnippet("Mission stopped", "Zolvat released its sleep-prevention assertion.", "stop.circle"),
         "Mission stopped, Zolvat released its sleep-prevention assertion."},
        {MissionStatusSnippet("Render", "Running", "Awake for 5m", true), "Render, Running, Awake for 5m"},
        {EnergyStatusSnippet("Battery", "80%", "Power adapter", "battery.75percent", "green"),
         "Battery, 80%, Power adapter"},
    };
    for (const auto& c : cases) {
        ui::Node body = snippetBody(c.snippet);
        EXPECT_EQ(body.property("accessibilityElement"), "combine");
        EXPECT_EQ(body.property("padding"), "default");
        EXPECT_EQ(body.accessibilityLabel, c.sentence);
    }

    // A label would also satisfy imageOf, so the kind is asserted before the symbol is compared.
    ui::Node energy = EnergyStatusSnippet("Thermal safety", "Normal", "Reported by macOS thermal pressure",
                                          "thermometer.medium", "orange")
                          .body();
    const ui::Node* image = imageOf(energy);
    ASSERT_EQ(image->kind, ui::NodeKind::image);
    EXPECT_EQ(image->symbol, "thermometer.medium");
    EXPECT_EQ(image->property("foregroundStyle"), "orange");
    EXPECT_EQ(image->property("accessibilityHidden"), "true");
}

}  // namespace
}  // namespace zolvat

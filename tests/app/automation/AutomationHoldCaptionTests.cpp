// A rule that holds while something keeps it from holding the machine, as every place that shows
// the rules active tells it: Get Active Rules, the Now page's Automations card and the menu bar.

#include "app/automation/AutomationHoldCaption.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/cockpit/NowCockpitView.hpp"
#include "app/intents/QueryIntents.hpp"
#include "app/menubar/MenuBarView.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class AutomationHoldCaptionTests : public testing::StartedControllerFixture {
protected:
    // One evaluation of the rules, as the engine reports it: the rule "Always" holds or not.
    void evaluate(bool holds) {
        c().appState().activeRuleIDs = holds ? std::set<UUID>{always.id} : std::set<UUID>{};
        services.rules->delegate().ruleEngineDidUpdate(holds);
    }
    AutomationRule always{UUID::random(), "Always", RuleType::app, true, {}};
    std::string automationsCardText(const char* part) {
        const ui::Node root = NowCockpitView(c()).body();
        const ui::Node& status = ui::node(root, "now.status");
        for (const std::string& text : ui::visibleTexts(status)) {
            if (text.find(part) != std::string::npos) return text;
        }
        return {};
    }
    std::optional<std::string> menuBarHeldCaption() {
        const ui::Node root = MenuBarView(c(), defaults).body();
        const ui::Node* held = ui::findByIdentifier(root, "menu.activeAutomations.held");
        return held ? std::optional(held->text) : std::nullopt;
    }
};

TEST_F(AutomationHoldCaptionTests, AHeldRuleSaysWhyAndUntilWhenWhereverItIsShownActive) {
    struct Row {
        const char* name;
        std::function<void()> holdBack;
        std::string caption;
        std::function<void()> release;  // the cause passes; no evaluation has run yet
    };
    const Row rows[] = {
        {"the person's stop",
         [this] {
             c().endMission();
             evaluate(true);
         },
         "Held back because you stopped the mission, until these rules no longer hold.", [] {}},
        {"the battery floor refused the rules' start",
         [this] {
             c().endMission();
             evaluate(false);
             services.battery->onBattery = true;
             services.battery->level = 5;
             evaluate(true);
         },
         "Held back by the battery floor, until the battery reaches 20% or the power adapter is connected.",
         [this] { services.battery->onBattery = false; }},
        {"the thermal guard refused the rules' start",
         [this] {
             c().endMission();
             evaluate(false);
             services.thermal->state = 3;
             evaluate(true);
         },
         "Held back by the thermal guard, until the temperature is no longer critical.",
         [this] { services.thermal->state = 1; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        services.battery->recoveryMargin = 5;
        c().appState().rules = std::vector<AutomationRule>{always};
        evaluate(true);
        ASSERT_TRUE(c().activeMission());
        // Held by the rule: it is simply active.
        EXPECT_EQ(automationHoldCaption(c()), std::nullopt);
        EXPECT_EQ(GetActiveRules{}.perform(c()).dialog, "Active rules: Always.");
        EXPECT_EQ(automationsCardText("active"), "1 active");
        EXPECT_EQ(menuBarHeldCaption(), std::nullopt);

        row.holdBack();
        ASSERT_FALSE(c().activeMission());
        EXPECT_EQ(automationHoldCaption(c()), row.caption);
        EXPECT_EQ(GetActiveRules{}.perform(c()).dialog, "Active rules: Always. " + row.caption);
        EXPECT_EQ(automationsCardText("held back"), "1 held back");
        EXPECT_EQ(automationsCardText("Held back"), row.caption);
        EXPECT_EQ(menuBarHeldCaption(), row.caption);

        // A passed safety cause is no longer told, though the rules have not been asked again.
        row.release();
        if (row.caption.find("stopped") == std::string::npos) EXPECT_EQ(automationHoldCaption(c()), std::nullopt);

        evaluate(false);
        EXPECT_EQ(automationHoldCaption(c()), std::nullopt);
        services.battery->onBattery = false;
        services.thermal->state = 0;
    }
}

}  // namespace
}  // namespace zolvat

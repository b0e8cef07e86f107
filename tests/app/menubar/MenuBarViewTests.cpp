#include <gtest/gtest.h>

#include "app/AppState.hpp"
#include "app/menubar/MenuBarView.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class MenuBarViewTests : public testing::StartedControllerFixture {
protected:
    std::vector<std::string> sectionIDs(const ui::Node& body) {
        const auto& scroll = *ui::findNode(body, [](const ui::Node& n) { return n.kind == ui::NodeKind::scroll; });
        std::vector<std::string> ids;
        for (const auto& section : scroll.children.front().children) ids.push_back(section.accessibilityIdentifier);
        return ids;
    }
    void refuseNextStart() {
        services.battery->onBattery = true;
        services.battery->level = 12;
    }
};

TEST_F(MenuBarViewTests, NoMissionShowsStartControlsAndReadyHeader) {
    MenuBarView view(c(), defaults);
    auto body = view.body();
    EXPECT_EQ(sectionIDs(body), (std::vector<std::string>{"menu.missionCard"}));
    const auto& card = ui::node(body, "menu.missionCard");
    EXPECT_EQ(card.accessibilityLabel, "No active mission");
    auto texts = ui::visibleTexts(card);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Your Mac is autonomous"), texts.end());
    for (const char* label : {"1 h", "4 h", "8 h"}) EXPECT_NE(ui::findByText(card, label), nullptr) << label;
    EXPECT_NE(ui::findByText(body, "Ready"), nullptr);
    EXPECT_NE(ui::findByText(body, "Balanced"), nullptr);
    EXPECT_EQ(ui::findByIdentifier(body, "menu.mission.end"), nullptr);
    EXPECT_EQ(card.property("border"), "cyan@0.18");
}

TEST_F(MenuBarViewTests, StartsAndEndsMissionsFromTheCard) {
    MenuBarView view(c(), defaults);
    ui::press(ui::node(view.body(), "menu.mission.start"));
    auto body = view.body();
    const auto& card = ui::node(body, "menu.missionCard");
    EXPECT_EQ(card.accessibilityLabel, "Active mission");
    for (const char* text : {"Manual mission", "Until stopped", "Ends when · you stop it, or a safety bound trips"}) {
        EXPECT_NE(ui::findByText(card, text), nullptr) << text;
    }
    EXPECT_NE(ui::findByText(body, "Mission live"), nullptr);
    ui::press(ui::node(body, "menu.mission.end"));
    EXPECT_FALSE(c().activeMission());

    ui::press(*ui::findByText(view.body(), "4 h"));
    EXPECT_NE(ui::findByText(view.body(), "Timed"), nullptr);
}

TEST_F(MenuBarViewTests, RefusalStaysUntilDismissedAndFollowsTheWarning) {
    MenuBarView view(c(), defaults);
    refuseNextStart();
    ui::press(ui::node(view.body(), "menu.mission.start"));
    c().missionPersistenceWarning = std::string("Mission history could not be saved.");
    auto body = view.body();
    EXPECT_EQ(sectionIDs(body),
              (std::vector<std::string>{"menu.persistenceWarning", "menu.refusal", "menu.missionCard"}));
    EXPECT_NE(ui::findByText(body, "Battery is at the safety floor"), nullptr);
    EXPECT_NE(ui::findByIdentifier(body, "menu.mission.start"), nullptr);

    services.battery->onBattery = false;
    ui::press(ui::node(view.body(), "menu.mission.start"));
    ASSERT_TRUE(c().activeMission());
    EXPECT_NE(ui::findByIdentifier(view.body(), "menu.refusal"), nullptr);
    ui::press(ui::node(view.body(), "menu.refusal.dismiss"));
    EXPECT_EQ(ui::findByIdentifier(view.body(), "menu.refusal"), nullptr);
}

TEST_F(MenuBarViewTests, TintFollowsStatusAndActiveRulesKeepListOrder) {
    EXPECT_EQ(MenuBarView::statusTint(ClamshellStatus::active(Date(1))), "green");
    EXPECT_EQ(MenuBarView::statusTint(ClamshellStatus::inactive()), "cyan");
    EXPECT_EQ(MenuBarView::statusTint(ClamshellStatus::thermalWarning()), "orange");

    AutomationRule first, second;
    first.id = UUID::random();
    second.id = UUID::random();
    c().appState().rules = std::vector<AutomationRule>{first, second};
    c().appState().activeRuleIDs = std::set<UUID>{UUID::random()};
    EXPECT_TRUE(MenuBarView::activeRules(c().appState()).empty());
    c().appState().activeRuleIDs = std::set<UUID>{second.id, first.id};
    auto active = MenuBarView::activeRules(c().appState());
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].id, first.id);
}

}  // namespace
}  // namespace zolvat

namespace zolvat {
namespace {

TEST_F(MenuBarViewTests, FooterOpensWindowsSettingsAndQuits) {
    std::vector<std::string> calls;
    MenuBarView::ApplicationActions actions{[&](const std::string& id) { calls.push_back("open " + id); },
                                            [&] { calls.push_back("settings"); }, [&] { calls.push_back("quit"); }};
    MenuBarView view(c(), defaults, actions);
    auto body = view.body();
    for (const char* id : {"menu.footer.cockpit", "menu.footer.support", "menu.footer.settings", "menu.footer.quit"}) {
        ui::press(ui::node(body, id));
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"open cockpit", "open support", "settings", "quit"}));
    EXPECT_EQ(ui::node(body, "menu.footer.cockpit").property("keyboardShortcut"), "cmd+0");
    const auto& support = ui::node(body, "menu.footer.support");
    EXPECT_EQ(support.text, "");
    EXPECT_EQ(support.accessibilityLabel, "Zolvat Support");
    EXPECT_EQ(support.property("help"), "Zolvat Support…");
    EXPECT_EQ(ui::node(body, "menu.footer.more").accessibilityLabel, "More options");
}

}  // namespace
}  // namespace zolvat

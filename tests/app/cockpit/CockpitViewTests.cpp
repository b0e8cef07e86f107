/*
 * Drives the cockpit window through its node tree: choosing a sidebar row changes the selection,
 * and the next body() shows the matching detail view. The tests read identifiers from fresh trees
 * and use detailView() where the concrete view type or its pending state matters. They cover the
 * fallback for an empty selection and the state dropped when a section is left.
 */
#include <gtest/gtest.h>

#include "app/automation/AutomationSettingsView.hpp"
#include "app/cockpit/CockpitView.hpp"
#include "app/cockpit/ReportsCockpitView.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/support/FakeLanguageModelService.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class CockpitViewTests : public testing::StartedControllerFixture {
protected:
    // The base SetUp has to run first, because the environment takes the controller from c().
    void SetUp() override {
        StartedControllerFixture::SetUp();
        cockpit = std::make_unique<CockpitView>(
            CockpitEnvironment{c(), loop, languageModel, mac.workspace(), [this] { ++settingsOpened; }});
    }
    // Builds a fresh tree on each call, so the answer reflects the latest selection.
    std::string detailIdentifier() {
        ui::Node root = cockpit->body();
        return ui::node(root, "cockpit.detail").children.front().accessibilityIdentifier;
    }
    testing::FakeLanguageModelService languageModel;
    std::unique_ptr<CockpitView> cockpit;
    int settingsOpened = 0;
};

TEST_F(CockpitViewTests, TheSidebarListsSevenSectionsAndTheDetailFallsBackToNow) {
    ui::Node root = cockpit->body();
    const ui::Node& sidebar = ui::node(root, "cockpit.sidebar");
    std::vector<std::string> rows;
    for (const ui::Node& row : sidebar.children) rows.push_back(row.accessibilityIdentifier);
    EXPECT_EQ(rows, (std::vector<std::string>{"cockpit.sidebar.now", "cockpit.sidebar.missions", "cockpit.sidebar.energy",
                                              "cockpit.sidebar.automations", "cockpit.sidebar.devices",
                                              "cockpit.sidebar.reports", "cockpit.sidebar.settings"}));
    EXPECT_EQ(sidebar.value, "now");
    EXPECT_EQ(detailIdentifier(), "cockpit.now");

    // With no selection the sidebar value is empty, but the detail still shows the Now section
    // instead of a blank pane.
    cockpit->select(std::nullopt);
    EXPECT_EQ(ui::node(cockpit->body(), "cockpit.sidebar").value, "");
    EXPECT_EQ(detailIdentifier(), "cockpit.now");

    ui::choose(ui::node(cockpit->body(), "cockpit.sidebar"), "missions");
    EXPECT_NE(ui::findByIdentifier(cockpit->body(), "missions.sentinel.request"), nullptr) << "the sentinel draft card";
    ui::choose(ui::node(cockpit->body(), "cockpit.sidebar"), "energy");
    EXPECT_EQ(detailIdentifier(), "energy");
    ui::choose(ui::node(cockpit->body(), "cockpit.sidebar"), "automations");
    EXPECT_NE(dynamic_cast<AutomationSettingsView*>(&cockpit->detailView()), nullptr);
    ui::choose(ui::node(cockpit->body(), "cockpit.sidebar"), "settings");
    ui::press(ui::node(cockpit->body(), "cockpit.settings.open"));
    EXPECT_EQ(settingsOpened, 1);

    // Section names must match exactly: a capital letter, an empty string or a trailing space
    // gives no section.
    for (const char* refused : {"Now", "", "reports "}) EXPECT_EQ(fromString<CockpitSection>(refused), std::nullopt);
    EXPECT_EQ(fromString<CockpitSection>("reports"), CockpitSection::reports);
}

// A confirmation left open must not be waiting when the user comes back to the section.
TEST_F(CockpitViewTests, LeavingASectionDiscardsItsPendingState) {
    cockpit->select(CockpitSection::reports);
    ui::press(ui::node(cockpit->body(), "reports.clearMissionHistory"));
    // Proves that the confirmation was open; otherwise the final check would pass without anything
    // being discarded.
    ASSERT_TRUE(dynamic_cast<ReportsCockpitView&>(cockpit->detailView()).isConfirmingMissionHistoryClear());
    cockpit->select(CockpitSection::devices);
    EXPECT_EQ(detailIdentifier(), "cockpit.devices");
    cockpit->select(CockpitSection::reports);
    EXPECT_FALSE(dynamic_cast<ReportsCockpitView&>(cockpit->detailView()).isConfirmingMissionHistoryClear());
}

}  // namespace
}  // namespace zolvat

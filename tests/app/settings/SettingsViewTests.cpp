/*
 * Exercises the settings window over a real controller whose machine services are simulated or
 * faked. Choosing a sidebar row writes the tab to UserDefaults under kSelectedTabKey, and the next
 * body() shows that tab. Effects outside the view are read from the stored defaults, from the
 * controller's sleep engine and from the call log shared with the fake services. A second fixture,
 * built on live displays, covers the brightness notices in the General tab.
 */
#include <gtest/gtest.h>

#include "app/ZolvatController.hpp"
#include "app/history/SessionHistory.hpp"
#include "app/settings/SettingsView.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/FakeLoginItemService.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

using testing::NoLoginItems;

// Member order matters here: the controller is handed the loop, the defaults, the simulated
// machine and the services, so they are declared before it and outlive it.
class SettingsViewTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    UserDefaults defaults{folder.path() / "defaults.json"};
    platform::SimulatedMac mac;
    testing::CallLog log;
    testing::FakeControllerServices services{log};
    ZolvatController controller{ZolvatControllerEnvironment{loop, defaults, mac.powerAssertionService(),
                                                            mac.registryService(), services, folder.path()}};
    SessionHistoryStore sessions{folder.path() / "default.store"};
    NoLoginItems loginItems;

    // Each call gives a new view over the same controller and defaults, so whatever two views
    // agree on must have come from the stored state.
    SettingsView makeView(SettingsView::ProvidedTabs provided = {}) {
        return SettingsView(controller, loginItems, sessions, ScenePhase::active, std::move(provided));
    }
    // The title is a property of the first child of the detail node, not of the detail node
    // itself.
    static std::string navigationTitle(const ui::Node& root) {
        return ui::node(root, "settings.detail").children.at(0).property("navigationTitle");
    }
};

TEST_F(SettingsViewTests, TheRememberedTabIsReadExactlyAndFallsBackToGeneral) {
    struct Case {
        std::optional<std::string> stored;
        SettingsTab expected;
    };
    // Matching is by exact case: "Thermal" selects the thermal tab, while "thermal" and the
    // unknown "Elsewhere" both give general, as does a missing value.
    for (const Case& c : std::vector<Case>{{std::nullopt, SettingsTab::general},
                                           {"Thermal", SettingsTab::thermal},
                                           {"thermal", SettingsTab::general},
                                           {"Elsewhere", SettingsTab::general}}) {
        if (c.stored) {
            defaults.set(SettingsView::kSelectedTabKey, JSONValue(*c.stored));
        } else {
            defaults.removeObject(SettingsView::kSelectedTabKey);
        }
        EXPECT_EQ(makeView().selectedTab(), c.expected) << c.stored.value_or("(none)");
    }
    ui::Node root = makeView().body();
    const ui::Node& sidebar = ui::node(root, "settings.sidebar");
    std::vector<std::string> titles;
    // Joins title and symbol, as in "General:gear", so one comparison checks the order, the
    // wording and the icons of the sidebar together.
    for (const ui::Node& row : sidebar.children) titles.push_back(row.text + ":" + row.symbol);
    EXPECT_EQ(titles, (std::vector<std::string>{"General:gear", "Automation:wand.and.stars",
                                                "Thermal:thermometer.medium", "Audio:speaker.wave.2", "Hooks:terminal",
                                                "Dashboard:chart.xyaxis.line", "Tips:lightbulb",
                                                "Support:lifepreserver"}));
    EXPECT_EQ(root.property("minWidth"), "600");
    EXPECT_EQ(root.property("minHeight"), "400");
}

TEST_F(SettingsViewTests, ChoosingATabStoresItAndShowsItsViewWithItsOwnStateUntilLeft) {
    // A recognisable body for the Support tab, which makeView receives as a factory, so the test
    // can tell that the provided view is the one shown.
    struct SupportStandIn final : ui::View {
        ui::Node body() const override { return ui::Text("Support center").set("navigationTitle", "Support"); }
    };
    SettingsView view = makeView({{}, [] { return std::make_shared<SupportStandIn>(); }, std::nullopt, {}, {}});
    EXPECT_EQ(navigationTitle(view.body()), "General");
    EXPECT_TRUE(*ui::node(view.body(), "settings.launchAtLogin").isOn);  // refreshed when shown

    ui::choose(ui::node(view.body(), "settings.sidebar"), "Automation");
    EXPECT_EQ(defaults.stringForKey(SettingsView::kSelectedTabKey), "Automation");
    ui::press(*ui::findByText(view.body(), "Add Rule..."));
    // The open sheet is state of the Automation tab's own view, which is what the detour through
    // Support below has to discard.
    EXPECT_NE(ui::findByIdentifier(view.body(), "automation.addRule"), nullptr);

    ui::choose(ui::node(view.body(), "settings.sidebar"), "Support");
    EXPECT_TRUE(ui::showsText(view.body(), "Support center"));
    ui::choose(ui::node(view.body(), "settings.sidebar"), "Automation");
    EXPECT_EQ(ui::findByIdentifier(view.body(), "automation.addRule"), nullptr);  // the sheet started over

    for (const char* tab : {"Thermal", "Audio", "Hooks", "Dashboard", "Tips"}) {
        ui::choose(ui::node(view.body(), "settings.sidebar"), tab);
        // Asks a new view rather than the one just used, which proves that the choice went through
        // the defaults.
        EXPECT_EQ(makeView().selectedTab(), fromString<SettingsTab>(tab));
    }
    ui::choose(ui::node(view.body(), "settings.sidebar"), "Thermal");
    EXPECT_EQ(navigationTitle(view.body()), "Thermal");
}

TEST_F(SettingsViewTests, OnlyBecomingActiveRefreshesTheSuite) {
    SettingsView view = makeView();
    view.setScenePhase(ScenePhase::active);
    view.setScenePhase(ScenePhase::inactive);
    view.setScenePhase(ScenePhase::background);
    // The view was made in the active phase, so setting active again is no change, and leaving for
    // inactive or background does not refresh either. The step from background to active below is
    // the first one that counts.
    EXPECT_EQ(log.count("helper.refreshSuiteStatus"), 0u);
    view.setScenePhase(ScenePhase::active);
    EXPECT_EQ(log.count("helper.refreshSuiteStatus"), 1u);
}

TEST_F(SettingsViewTests, PresenceSwitchesStoreTheirKeyAndMoveTheHeldAssertionOnly) {
    SettingsView::applySmartPresenceEnergySaving(controller, true);
    EXPECT_TRUE(defaults.boolForKey("smartPresenceEnergySavingEnabled"));
    // Turning the switch on with no assertion held stores the preference but must not start
    // keeping the machine awake.
    EXPECT_FALSE(controller.sleepEngine().isAssertionActive());

    // The other half of the rule needs an assertion already held: changing the preference then has
    // to leave it active.
    ASSERT_TRUE(controller.sleepEngine().acquireAssertion(false));
    SettingsView::applySmartPresenceEnergySaving(controller, false);
    EXPECT_TRUE(controller.sleepEngine().isAssertionActive());

    // Emptied so that the entry looked for below can only come from the dimming switch.
    log.clear();
    SettingsView::applyAutomaticPresenceDimming(controller, true);
    EXPECT_TRUE(defaults.boolForKey("automaticPresenceDimmingEnabled"));
    EXPECT_TRUE(log.contains("brightness.applyAutomaticPolicy(true,active)"));
}

}  // namespace
}  // namespace zolvat

#include "tests/app/LiveDisplaysControllerFixture.hpp"

namespace zolvat {
namespace {

// The folder, the controller behind c() and the monitor come from the base fixture; only what a
// SettingsView needs besides them is added here.
class SettingsViewBrightnessTests : public testing::LiveDisplaysControllerFixture {
protected:
    SessionHistoryStore sessions{folder.path() / "default.store"};
    testing::NoLoginItems loginItems;
};

TEST_F(SettingsViewBrightnessTests, GeneralTabShowsTheAutomaticBrightnessStateAndTheRecoveryReview) {
    SettingsView view(c(), loginItems, sessions, ScenePhase::active);
    EXPECT_TRUE(ui::showsText(view.body(), "Automatic brightness is off. macOS may still dim or sleep the display through its "
                                           "normal energy policy."));
    EXPECT_EQ(ui::findByIdentifier(view.body(), "brightness.recovery.review"), nullptr);
    // Sets the issue directly in the monitor's fields. The view already exists, so the review
    // button appearing shows that body() reads the monitor afresh.
    monitor().fields().recoveryIssue = AutomaticBrightnessRecoveryIssue::previousBoot;
    ui::press(ui::node(view.body(), "brightness.recovery.review"));
    EXPECT_TRUE(ui::showsText(view.body(), "Resolve previous brightness recovery"));
}

}  // namespace
}  // namespace zolvat

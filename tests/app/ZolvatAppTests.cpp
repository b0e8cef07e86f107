/*
 * Runs the whole application object over fakes and checks how its windows, menus, menu bar extra
 * and onboarding sheet work together. Tests act as a user would, by pressing nodes in the menus
 * and window contents, then look at the open windows, the controller's mission, the stored
 * defaults or the call log. Launching only queues the controller's start, so a test that needs a
 * started controller or the onboarding sheet must run the loop first. The app and the tests share
 * one controller and one set of defaults, so a change made through either is seen by the other.
 */
#include "app/ZolvatApp.hpp"

#include <gtest/gtest.h>

#include "app/history/SessionHistory.hpp"
#include "app/intents/MissionActionIntents.hpp"
#include "platform/LanguageModelService.hpp"
#include "tests/app/ControllerFixture.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/FakeDesktopServices.hpp"
#include "tests/support/FakeLoginItemService.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

using testing::NoLoginItems;

class ZolvatAppTests : public testing::ControllerFixture {
protected:
    // Each app is built over the same controller, defaults and session store, so replacing the
    // current one acts as a later launch that finds what the earlier one stored.
    std::unique_ptr<ZolvatApp> makeApp(std::string supportAddress = "help@example.org") {
        return std::make_unique<ZolvatApp>(ZolvatAppEnvironment{loop, c(), defaults, desktop, loginItems, languageModel,
                                                                mac.workspace(), sessions, std::move(supportAddress)});
    }
    void SetUp() override {
        ControllerFixture::SetUp();
        app = makeApp();
    }
    // Menus are taken by position, mission first and support second. Each call asks the app for
    // its commands again, so a check after a press must call this anew to see the new enabled
    // states.
    ui::Node missionMenu() { return app->commands().at(0); }
    ui::Node supportMenu() { return app->commands().at(1); }
    // Searches skip a sheet that is not presented, so it is taken from the window itself.
    static const ui::Node& onboardingSheet(const ui::Node& cockpit) {
        for (const auto& child : cockpit.children) {
            if (child.accessibilityIdentifier == "cockpit.onboarding") return child;
        }
        // The sheet is expected in the tree even when it is not presented, so its absence is an
        // error and not an answer of "closed".
        throw ui::UIError("no onboarding sheet");
    }
    // The two start items and the end item are enabled in opposition, so a mission can be neither
    // started twice nor ended when none runs. Opening the cockpit does not depend on a mission.
    void expectMissionItems(bool active) {
        ui::Node menu = missionMenu();
        EXPECT_EQ(ui::node(menu, "commands.mission.startUntilStopped").enabled, !active);
        EXPECT_EQ(ui::node(menu, "commands.mission.timed").enabled, !active);
        EXPECT_EQ(ui::node(menu, "commands.mission.end").enabled, active);
        EXPECT_TRUE(ui::node(menu, "commands.mission.openCockpit").enabled);
    }

    testing::FakeDesktop desktop;
    NoLoginItems loginItems;
    platform::NoLanguageModelService languageModel;
    SessionHistoryStore sessions{folder.path() / "default.store"};
    // Declared last so that it is destroyed first, before the doubles and the session store it was
    // built over.
    std::unique_ptr<ZolvatApp> app;
};

TEST_F(ZolvatAppTests, TheFirstLaunchStartsTheControllerThenShowsTheOnboardingSheetOverTheCockpit) {
    app->launch();
    EXPECT_EQ(app->openWindows(), std::vector<std::string>{"cockpit"});
    EXPECT_FALSE(c().isStarted());  // the start task runs once the content is shown
    loop.runUntilIdle();
    EXPECT_TRUE(c().isStarted());
    EXPECT_TRUE(app->showOnboarding());

    ui::Node cockpit = app->cockpitContent();
    EXPECT_NE(ui::findByIdentifier(cockpit, "cockpit.sidebar"), nullptr);
    const ui::Node& sheet = onboardingSheet(cockpit);
    EXPECT_TRUE(sheet.isPresented);
    EXPECT_EQ(sheet.property("interactiveDismissDisabled"), "true");
    ui::press(ui::node(cockpit, "onboarding.skip"));
    EXPECT_TRUE(defaults.boolForKey(ZolvatApp::kOnboardingCompletedKey));
    EXPECT_FALSE(app->showOnboarding());
    EXPECT_EQ(ui::findByIdentifier(app->cockpitContent(), "onboarding.skip"), nullptr);

    // A later launch: no sheet.
    app = makeApp();
    // The skip above stored the completed flag in the shared defaults, so this launch leaves the
    // sheet in the tree but not presented.
    app->launch();
    loop.runUntilIdle();
    EXPECT_FALSE(app->showOnboarding());
    EXPECT_FALSE(onboardingSheet(app->cockpitContent()).isPresented);
}

TEST_F(ZolvatAppTests, TheMenuBarExtraStartsTheControllerOnceAndNeverShowsTheSheet) {
    defaults.set(ZolvatApp::kOnboardingCompletedKey, JSONValue("yes"));  // not a Boolean: reads as false
    app->showMenuBarExtra();
    loop.runUntilIdle();
    EXPECT_TRUE(c().isStarted());
    // The sheet is still due at this point, since the flag reads as false, yet the menu bar extra
    // alone does not raise it. The launch below does.
    EXPECT_FALSE(app->showOnboarding());
    EXPECT_EQ(log.count("rules.start"), 1u);
    EXPECT_NE(ui::findByIdentifier(app->menuBarContent(), "menu.missionCard"), nullptr);

    app->launch();
    loop.runUntilIdle();
    // The count stays at one because the controller is already running when the cockpit's launch
    // comes.
    EXPECT_EQ(log.count("rules.start"), 1u);
    EXPECT_TRUE(app->showOnboarding());
}

TEST_F(ZolvatAppTests, MissionItemsFollowTheActiveMissionWhateverStartedIt) {
    expectMissionItems(false);
    ui::press(ui::node(missionMenu(), "commands.mission.timed.4h"));
    auto mission = c().activeMission();
    ASSERT_TRUE(mission);
    EXPECT_EQ(mission->origin, MissionOrigin::manual);
    // The 4h item gives a lease of 240 minutes, 240 * 60 = 14400 seconds, counted from the clock's
    // present time.
    EXPECT_EQ(mission->lease->expiresAt, clock.now() + 240 * 60);
    expectMissionItems(true);

    ui::press(ui::node(missionMenu(), "commands.mission.end"));
    EXPECT_FALSE(c().activeMission());
    expectMissionItems(false);

    ui::press(ui::node(missionMenu(), "commands.mission.startUntilStopped"));
    EXPECT_EQ(c().activeMission()->leaseMode, MissionLeaseMode::rollingUntilStopped);
    // Stopped on the controller and not through the menu, to show that the items follow the
    // controller's mission and not the menu's own presses.
    c().stopMission("userRequestedStop");
    expectMissionItems(false);

    ActivateClamshellMode{}.perform(c());  // another route
    expectMissionItems(true);
}

TEST_F(ZolvatAppTests, ARefusedStartLeavesTheMenuAsItWas) {
    // On battery at a level of 10 the controller refuses to start a mission, so both start items
    // are pressed without effect.
    services.battery->onBattery = true;
    services.battery->level = 10;
    ui::press(ui::node(missionMenu(), "commands.mission.startUntilStopped"));
    ui::press(ui::node(missionMenu(), "commands.mission.timed.1h"));
    EXPECT_FALSE(c().activeMission());
    expectMissionItems(false);
    // With no mission the end item is disabled, and pressing a disabled node throws.
    EXPECT_THROW(ui::press(ui::node(missionMenu(), "commands.mission.end")), ui::UIError);
}

TEST_F(ZolvatAppTests, TheStatusSymbolFollowsTheApplicationStatus) {
    struct Case {
        ClamshellStatus status;
        const char* symbol;
        const char* label;
    };
    const Case cases[] = {
        {ClamshellStatus::inactive(), "bolt.slash", "Zolvat — no mission active"},
        {ClamshellStatus::active(clock.now()), "bolt.fill", "Zolvat — mission active, this Mac stays awake"},
        {ClamshellStatus::thermalWarning(), "exclamationmark.triangle.fill", "Zolvat — thermal warning"},
    };
    for (const auto& c : cases) {
        // The status is set directly, so no mission or heat is needed to reach each case. The loop
        // variable hides the fixture's c(), hence the controller member here.
        controller->appState().status = c.status;
        ui::Node label = app->statusLabel();
        EXPECT_EQ(label.symbol, c.symbol);
        EXPECT_EQ(label.accessibilityLabel, c.label);
    }
}

TEST_F(ZolvatAppTests, WindowCommandsOpenAClosedWindowAndBringAnOpenOneForward) {
    // Binding the returned menu to a const reference keeps it alive until the end of the test.
    const auto& mission = missionMenu();
    EXPECT_EQ(ui::node(mission, "commands.mission.openCockpit").property("keyboardShortcut"), "cmd+0");
    EXPECT_EQ(ui::node(supportMenu(), "commands.support.open").property("keyboardShortcut"), "shift+cmd+h");

    ui::press(ui::node(missionMenu(), "commands.mission.openCockpit"));
    EXPECT_EQ(app->openWindows(), std::vector<std::string>{"cockpit"});
    ui::press(ui::node(supportMenu(), "commands.support.open"));
    // Windows are listed front first. Opening support puts it ahead of the cockpit, and the next
    // cockpit command moves the existing window to the front without adding a second one.
    EXPECT_EQ(app->openWindows(), (std::vector<std::string>{"support", "cockpit"}));
    EXPECT_NE(ui::findByText(app->supportContent(), "Zolvat Support"), nullptr);
    ui::press(ui::node(missionMenu(), "commands.mission.openCockpit"));
    EXPECT_EQ(app->openWindows(), (std::vector<std::string>{"cockpit", "support"}));

    app->closeWindow("support");
    EXPECT_EQ(app->openWindows(), std::vector<std::string>{"cockpit"});
    ui::press(ui::node(supportMenu(), "commands.support.open"));
    EXPECT_EQ(app->openWindows(), (std::vector<std::string>{"support", "cockpit"}));
}

TEST_F(ZolvatAppTests, TheEmailItemComposesAMessageToTheSupportAddress) {
    // Kept in a variable because the email node is a reference into it; a temporary menu would be
    // gone by the next statement.
    const ui::Node menu = supportMenu();
    const ui::Node& email = ui::node(menu, "commands.support.email");
    EXPECT_EQ(email.text, "Email help@example.org");
    ui::press(email);
    // The space in the subject must be percent-encoded for the URL to be valid.
    EXPECT_EQ(desktop.openedURLs, std::vector<std::string>{"mailto:help@example.org?subject=Zolvat%20Support"});

    app = makeApp("");
    ui::press(ui::node(supportMenu(), "commands.support.email"));
    EXPECT_EQ(desktop.openedURLs.size(), 1u);
}

TEST_F(ZolvatAppTests, TheMenuBarExtraNamesWhatEndsAnArmedSentinelsMission) {
    app->showMenuBarExtra();
    loop.runUntilIdle();
    // The outer optional tells whether the callback has run at all; the pointer inside is the
    // error, null when arming succeeded.
    std::optional<std::exception_ptr> armed;
    c().armSentinel("Render finished", {testing::signalClause(UUID::random(), "done")}, SentinelAction::finishMission,
                    false, Hours(1), [&](std::exception_ptr error) { armed = error; });
    loop.runUntilIdle();
    ASSERT_TRUE(armed.has_value());
    EXPECT_NE(ui::findByText(app->menuBarContent(), "Ends when · Render finished"), nullptr);
}

TEST_F(ZolvatAppTests, QuittingRunsTheTerminationRoutineOnce) {
    app->showMenuBarExtra();
    loop.runUntilIdle();
    ui::press(ui::node(app->menuBarContent(), "menu.footer.quit"));
    // Quitting from the menu has already run the routine, so this second call must leave the count
    // of rule stops at one.
    app->terminate();
    EXPECT_EQ(log.count("rules.stop"), 1u);
    EXPECT_FALSE(c().isStarted());
}

TEST_F(ZolvatAppTests, TheCockpitsSettingsSectionOpensTheSettingsWindow) {
    app->launch();
    ui::choose(ui::node(app->cockpitContent(), "cockpit.sidebar"), "settings");
    // The content is fetched again because the open button belongs to the section chosen just
    // above.
    ui::press(ui::node(app->cockpitContent(), "cockpit.settings.open"));
    EXPECT_EQ(app->openWindows(), (std::vector<std::string>{"settings", "cockpit"}));
}

TEST_F(ZolvatAppTests, TheSettingsSupportTabIsTheSupportCenter) {
    defaults.set("zolvat.settings.selected-tab", JSONValue(std::string("Support")));
    app->openSettings();
    EXPECT_EQ(app->openWindows(), std::vector<std::string>{"settings"});
    // The support centre is looked for by its navigation title inside the settings content, while
    // no support window is open.
    EXPECT_NE(ui::findNode(app->settingsContent(),
                           [](const ui::Node& n) { return n.property("navigationTitle") == "Zolvat Support"; }),
              nullptr);
}

TEST_F(ZolvatAppTests, OnboardingOpensSettingsOnTheThermalTab) {
    app->launch();
    loop.runUntilIdle();
    // Three presses lead from step 0 to step 3, the one that offers the hardware settings button.
    for (int step = 0; step < 3; ++step) ui::press(ui::node(app->cockpitContent(), "onboarding.next"));
    ui::press(ui::node(app->cockpitContent(), "onboarding.openHardwareSettings"));
    EXPECT_EQ(app->openWindows(), (std::vector<std::string>{"settings", "cockpit"}));
    EXPECT_EQ(defaults.stringForKey("zolvat.settings.selected-tab"), "Thermal");
    // Opening settings is not an end to onboarding: the sheet stays up on the cockpit behind the
    // settings window.
    EXPECT_TRUE(app->showOnboarding());
    EXPECT_NE(ui::findByText(app->settingsContent(), "Thermal"), nullptr);
}

}  // namespace
}  // namespace zolvat

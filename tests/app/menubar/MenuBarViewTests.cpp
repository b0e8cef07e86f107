/*
 * Builds the menu bar view's node tree from a started controller and checks what it shows by
 * looking nodes up by identifier, text or predicate. State is set through the fixture's services,
 * the defaults store, AppState or the controller's testing setters, while user actions go through
 * ui::press, ui::toggle, ui::choose and the slider calls. A body is a snapshot, so a test that
 * expects a change calls view.body() again after the action. Some tests skip the controller's
 * state and pass values straight to the view's static helpers, such as the fan card, the sensor
 * strip and the tints. Call order is checked through the shared log.
 */
#include <gtest/gtest.h>

#include "app/AppState.hpp"
#include "app/menubar/FanMenuProfile.hpp"
#include "app/menubar/MenuBarView.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "ui/DateText.hpp"
#include "ui/NumberText.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class MenuBarViewTests : public testing::StartedControllerFixture {
protected:
    // Returns the identifiers in display order, so comparing them checks both presence and
    // position. The body must hold a scroll node whose first child is the container of the
    // sections; footer items are not among the ids.
    std::vector<std::string> sectionIDs(const ui::Node& body) {
        const auto& scroll = *ui::findNode(body, [](const ui::Node& n) { return n.kind == ui::NodeKind::scroll; });
        std::vector<std::string> ids;
        for (const auto& section : scroll.children.front().children) ids.push_back(section.accessibilityIdentifier);
        return ids;
    }
    // Both values matter: 12% on battery power gets a start refused with "Battery is at the safety
    // floor", while 12% on the adapter does not. A test can therefore lift the refusal by
    // resetting onBattery alone.
    void refuseNextStart() {
        services.battery->onBattery = true;
        services.battery->level = 12;
    }
};

TEST_F(MenuBarViewTests, NoMissionShowsStartControlsAndReadyHeader) {
    MenuBarView view(c(), defaults);
    auto body = view.body();
    // These six sections are present with nothing special going on. The persistence warning, the
    // refusal and the active automations are extra sections that other tests bring in, so a new
    // permanent card has to be added here at its exact position.
    EXPECT_EQ(sectionIDs(body),
              (std::vector<std::string>{"menu.missionCard", "menu.statusGrid", "menu.energyProfile", "menu.lightCard",
                                        "menu.fanCard", "menu.sensorStrip"}));
    const auto& card = ui::node(body, "menu.missionCard");
    EXPECT_EQ(card.accessibilityLabel, "No active mission");
    auto texts = ui::visibleTexts(card);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Your Mac is autonomous"), texts.end());
    for (const char* label : {"1 h", "4 h", "8 h"}) EXPECT_NE(ui::findByText(card, label), nullptr) << label;
    EXPECT_NE(ui::findByText(body, "Ready"), nullptr);
    EXPECT_NE(ui::findByText(body, "Balanced"), nullptr);
    // The end button must be absent, not merely disabled, while no mission runs.
    EXPECT_EQ(ui::findByIdentifier(body, "menu.mission.end"), nullptr);
    EXPECT_EQ(card.property("border"), "cyan@0.18");
}

TEST_F(MenuBarViewTests, StartsAndEndsMissionsFromTheCard) {
    MenuBarView view(c(), defaults);
    // The temporary body lives until the end of the whole statement, so a node found in it can
    // still be pressed. Where a node is read over several statements, the body is kept in a local
    // first.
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

    // Works only because the mission above has ended: the duration buttons belong to the card's
    // start controls. Pressing one starts the timed mission directly, without a further press on
    // the start button.
    ui::press(*ui::findByText(view.body(), "4 h"));
    EXPECT_NE(ui::findByText(view.body(), "Timed"), nullptr);
    // A timer's end is its time.
    Date end = c().activeMission()->lease->expiresAt;
    // The end is read from the lease and formatted with the view's own helper, so the expectation
    // depends neither on the clock nor on how a time is written.
    EXPECT_NE(ui::findByText(view.body(), "Ends at " + ui::dateText(end, ui::DateTextStyle::time) +
                                              " · or when you stop it, or a safety bound trips"),
              nullptr);
}

TEST_F(MenuBarViewTests, RefusalStaysUntilDismissedAndFollowsTheWarning) {
    MenuBarView view(c(), defaults);
    refuseNextStart();
    ui::press(ui::node(view.body(), "menu.mission.start"));
    // Set after the refusal but expected above it: the sections have a fixed order and are not
    // sorted by when they appeared.
    c().setMissionPersistenceWarningForTesting(std::string("Mission history could not be saved."));
    auto body = view.body();
    auto ids = sectionIDs(body);
    // Only the top of the list matters here. If there were fewer than three sections, resize would
    // pad with empty strings and the comparison would still fail.
    ids.resize(3);
    EXPECT_EQ(ids, (std::vector<std::string>{"menu.persistenceWarning", "menu.refusal", "menu.missionCard"}));
    EXPECT_NE(ui::findByText(body, "Battery is at the safety floor"), nullptr);
    EXPECT_NE(ui::findByIdentifier(body, "menu.mission.start"), nullptr);

    // The level is still 12, so the change of power source alone lets this start through. The
    // refusal message is not cleared by that success; it goes only when its dismiss button is
    // pressed.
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
    // An active id that matches no rule must give an empty result, since there is no rule to
    // return for it.
    c().appState().activeRuleIDs = std::set<UUID>{UUID::random()};
    EXPECT_TRUE(MenuBarView::activeRules(c().appState()).empty());
    // The set sorts its ids itself, whatever the order they are given in here. The expected order,
    // first before second, therefore has to come from the rules vector.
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
    // Each callback appends to one list, so a single comparison checks which action ran and in
    // what order. The cockpit and support buttons share the first callback and differ by the id
    // they pass; settings and quit have their own. The lambdas capture calls by reference, so it
    // must outlive the view.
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
    // The button shows no text of its own, so its name has to reach the user through the
    // accessibility label and the help text.
    EXPECT_EQ(support.text, "");
    EXPECT_EQ(support.accessibilityLabel, "Zolvat Support");
    EXPECT_EQ(support.property("help"), "Zolvat Support…");
    EXPECT_EQ(ui::node(body, "menu.footer.more").accessibilityLabel, "More options");
}

}  // namespace
}  // namespace zolvat

namespace zolvat {
namespace {

// Needs no fixture because the helpers are static and work from their arguments alone. The cases
// sit on both sides of each limit. The symbol changes between 25 and 26 and between 75 and 76, and
// charging replaces it with the bolt even at 12. The tint is red up to 15 and orange up to 30;
// from 31 it is green on battery and cyan on the adapter.
TEST(MenuBarStatusTiles, BatterySymbolAndTintUseTheirOwnThresholds) {
    struct Case {
        int level;
        bool onBattery, charging;
        const char* symbol;
        const char* tint;
    };
    for (const Case& c : {Case{25, true, false, "battery.25percent", "orange"},
                          Case{26, true, false, "battery.50percent", "orange"},
                          Case{75, false, false, "battery.50percent", "cyan"},
                          Case{76, true, false, "battery.100percent", "green"},
                          Case{15, true, false, "battery.25percent", "red"},
                          Case{16, true, false, "battery.25percent", "orange"},
                          Case{30, false, false, "battery.50percent", "orange"},
                          Case{31, false, false, "battery.50percent", "cyan"},
                          Case{31, true, false, "battery.50percent", "green"},
                          Case{12, false, true, "battery.100percent.bolt", "red"}}) {
        // The symbol depends on charging and the tint on onBattery, so neither helper sees the
        // other's flag. Level 26 shows the difference in limits: the symbol has moved on to
        // 50percent while the tint is still orange.
        EXPECT_EQ(MenuBarView::batterySymbol(c.level, c.charging), c.symbol) << c.level;
        EXPECT_EQ(MenuBarView::batteryTint(c.level, c.onBattery), c.tint) << c.level;
    }
    EXPECT_EQ(MenuBarView::thermalTint(7), "secondary");
}

TEST_F(MenuBarViewTests, TilesReadTheMonitorsAndTheDisplaySetting) {
    services.battery->level = 87;
    services.thermal->state = 1;
    // The thermal tile joins two sources: "Warm" comes from the thermal service's state 1, and
    // "Thermal mitigation" from this energy guardian state.
    c().setEnergyGuardianStateForTesting(EnergyGuardianState::thermalMitigation);
    MenuBarView view(c(), defaults);
    auto body = view.body();
    const auto& battery = ui::node(body, "menu.status.battery");
    EXPECT_EQ(battery.accessibilityLabel, "Battery");
    // The test sets only the level; "Power adapter" follows from the fixture leaving onBattery
    // off.
    EXPECT_EQ(battery.property("accessibilityValue"), "87%, Power adapter");
    const auto& thermal = ui::node(body, "menu.status.thermal");
    EXPECT_EQ(thermal.property("accessibilityValue"), "Warm, Thermal mitigation");
    EXPECT_EQ(ui::findNode(thermal, [](const ui::Node& n) { return n.symbol == "thermometer.medium"; })
                  ->property("foregroundStyle"),
              "yellow");
    EXPECT_EQ(ui::node(body, "menu.status.presence").property("accessibilityValue"),
              "Active, Display sleep · Allowed");
    // The setting alone holds nothing; the mission it applies to does.
    defaults.set("keepDisplayAwakeDuringMission", JSONValue(true));
    EXPECT_EQ(ui::node(view.body(), "menu.status.presence").property("accessibilityValue"),
              "Active, Display sleep · Allowed");
    // The result is the refusal, if there is one, so an empty optional means the mission started.
    // It is asserted because the "Blocked" expected next depends on a running mission as well as
    // on the setting.
    ASSERT_EQ(c().startMission(0, MissionOrigin::manual), std::nullopt);
    EXPECT_EQ(ui::node(view.body(), "menu.status.presence").property("accessibilityValue"),
              "Active, Display sleep · Blocked");
}

TEST_F(MenuBarViewTests, ProfilePickerShowsTheStoredProfileAndChangesIt) {
    defaults.set("energyProfile", JSONValue(std::string("economy")));
    MenuBarView view(c(), defaults);
    auto body = view.body();
    // The stored name and the picker's value differ: "economy" in the defaults is shown as
    // "sustain". Renaming either one without keeping this mapping would lose the user's saved
    // choice.
    EXPECT_EQ(ui::node(body, "menu.energyProfile.picker").value, "sustain");
    EXPECT_TRUE(ui::showsText(ui::node(body, "menu.energyProfile"), "30% battery floor · lightest monitoring"));
    ui::choose(ui::node(body, "menu.energyProfile.picker"), "performance");
    // Reads back through the defaults rather than the picker, which shows that the choice was
    // stored. The text below must then move from the 30% floor to the 10% one in a new body.
    EXPECT_EQ(AppState::energyProfile(defaults), EnergyProfile::performance);
    EXPECT_TRUE(ui::showsText(ui::node(view.body(), "menu.energyProfile"), "10% battery floor · faster monitoring"));
}

TEST_F(MenuBarViewTests, ActiveAutomationsListTheFirstThreeActiveRules) {
    // Five rules, all active, against a card that lists three. The ids are random and the set
    // sorts by them, so getting Rule 0, 1 and 2 requires walking the rules in list order and
    // stopping after the third.
    std::vector<AutomationRule> rules(5);
    std::set<UUID> ids;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        rules[i].id = UUID::random();
        rules[i].name = "Rule " + std::to_string(i);
        ids.insert(rules[i].id);
    }
    c().appState().rules = rules;
    c().appState().activeRuleIDs = ids;
    auto body = MenuBarView(c(), defaults).body();
    EXPECT_EQ(sectionIDs(body).back(), "menu.sensorStrip");
    // Index 1 from the end is the second to last section, so the automations sit just above the
    // sensor strip.
    EXPECT_EQ(sectionIDs(body).rbegin()[1], "menu.activeAutomations");
    auto texts = ui::visibleTexts(ui::node(body, "menu.activeAutomations"));
    EXPECT_EQ(texts, (std::vector<std::string>{"ACTIVE AUTOMATIONS", "Rule 0", "Rule 1", "Rule 2"}));
}

TEST_F(MenuBarViewTests, LightCardWithoutReadingsStillOffersRoomModeAndKeyboardNote) {
    MenuBarView view(c(), defaults);
    // Plain auto copies the node, which keeps the card usable after the temporary body is gone. A
    // reference into that body would not last beyond this statement.
    auto card = ui::node(view.body(), "menu.lightCard");
    EXPECT_EQ(ui::visibleTexts(card), (std::vector<std::string>{"LIGHT & AMBIENCE", "No public brightness channel detected",
                                                                 "Room mode", "Keyboard backlight", "Managed by macOS"}));
    EXPECT_NE(ui::findNode(card, [](const ui::Node& n) { return n.kind == ui::NodeKind::divider; }), nullptr);
    EXPECT_EQ(ui::node(card, "menu.light.keyboard").property("help"),
              "Keyboard lighting remains managed by macOS. Set Keyboard Settings › Turn keyboard backlight off after "
              "inactivity for a fully dark room.");
}

// The cards read what the controller's services report, whichever implementation is behind them.
TEST_F(MenuBarViewTests, CardsShowTheStateTheServicesReport) {
    // The first field, 7, is the display's id and becomes the suffix of the row's identifier. With
    // one reading present, the "No public brightness channel detected" text must disappear.
    services.brightness->state.readings.set({DisplayBrightnessReading{7, 0.4, true}});
    services.helper->lifecycle.set(HardwareHelperLifecycleState::healthy("1"));
    services.helper->fans.set(FanHardwareEnvelope{"Mac15,3", {{0, 1200, 6000, 2400}}});
    MenuBarView view(c(), defaults);
    ui::Node body = view.body();

    EXPECT_NE(ui::findByIdentifier(body, "menu.light.brightness.7"), nullptr);
    EXPECT_EQ(ui::findByText(ui::node(body, "menu.lightCard"), "No public brightness channel detected"), nullptr);
    EXPECT_TRUE(ui::showsText(ui::node(body, "menu.sensorStrip"), "Connected"));
    EXPECT_TRUE(ui::showsText(ui::node(body, "menu.fanCard"), "Read-only"));
    EXPECT_NE(ui::findByIdentifier(body, "menu.fan.0"), nullptr);

    // A drag on the qualified display's row is committed through the service at release.
    auto row = [&] { return ui::node(view.body(), "menu.light.brightness.7"); };
    // Returns a copy, so the slider stays valid after the row it was found in is destroyed.
    auto slider = [](const ui::Node& of) {
        return *ui::findNode(of, [](const ui::Node& n) { return n.kind == ui::NodeKind::slider; });
    };
    // Drops the calls made during setup, so the exact comparison below covers the drag alone.
    // Every step fetches a fresh row, as a redraw would, so the value 0.7 has to survive outside
    // the nodes until the release sends it in one call.
    log.clear();
    ui::beginEditing(slider(row()));
    ui::slide(slider(row()), 0.7);
    ui::endEditing(slider(row()));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"brightness.setBrightness(7,0.7)"}));
}

TEST_F(MenuBarViewTests, RoomModeSwitchRunsTheSequenceOnlyWhenSilencingStarts) {
    MenuBarView view(c(), defaults);
    // With activation failing, the log must hold the audio call and nothing else: the later steps
    // wait for silencing to succeed, and the switch reads off again in the next body.
    services.audio->activationSucceeds = false;
    log.clear();
    ui::toggle(ui::node(view.body(), "menu.light.roomMode"), true);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"audio.activateRoomSilence"}));
    EXPECT_EQ(ui::node(view.body(), "menu.light.roomMode").isOn, false);

    // On, without a held assertion: no assertion is taken.
    services.audio->activationSucceeds = true;
    ui::toggle(ui::node(view.body(), "menu.light.roomMode"), true);
    EXPECT_TRUE(services.presence->rapidWakeDetection);
    EXPECT_FALSE(c().sleepEngine().isAssertionActive());
    EXPECT_EQ(ui::node(view.body(), "menu.light.roomMode").isOn, true);

    log.clear();
    ui::toggle(ui::node(view.body(), "menu.light.roomMode"), false);
    EXPECT_FALSE(services.presence->rapidWakeDetection);
    // Turning off has an order: the sound is restored before rapid wake detection stops. The
    // brightness policy is also applied again, but its place in the sequence is not checked.
    EXPECT_LT(log.indexOf("audio.restoreRoomSilence"), log.indexOf("presence.setRapidWakeDetection(false)"));
    EXPECT_TRUE(log.contains("brightness.applyAutomaticPolicy(false,active)")) << ::testing::PrintToString(log.calls);
}

}  // namespace
}  // namespace zolvat

namespace zolvat {
namespace {

TEST_F(MenuBarViewTests, FanCardIsReadOnlyWithOrWithoutFanData) {
    auto none = MenuBarView::fanControlCard(std::nullopt);
    EXPECT_EQ(ui::visibleTexts(none),
              (std::vector<std::string>{"FAN CONTROL", "Unavailable", "Install and qualify the secure helper to read fan speed.",
                                        "Profiles and custom boost stay locked until crash-safe Apple automatic restoration "
                                        "is physically qualified on this Mac."}));
    EXPECT_EQ(ui::node(none, "menu.fan.pill").property("foregroundStyle"), "secondary");

    // The fans are numbered from 0 in the data and from 1 in the titles. The speed 2317.6 is
    // rounded to 2318 in the text, while the locked slider keeps the unrounded number. The second
    // fan reads 0 and must still get its row.
    FanHardwareEnvelope envelope{"Mac15,3", {{0, 1200, 6000, 2317.6}, {1, 1200, 6000, 0}}};
    auto card = MenuBarView::fanControlCard(envelope);
    EXPECT_EQ(ui::node(card, "menu.fan.pill").property("foregroundStyle"), "orange");
    EXPECT_TRUE(ui::showsText(ui::node(card, "menu.fan.0"), "Fan 1"));
    // Grouping follows the locale the tests run in.
    EXPECT_TRUE(ui::showsText(ui::node(card, "menu.fan.0"), ui::decimalText(2318, 0, 0) + " RPM"));
    EXPECT_TRUE(ui::showsText(ui::node(card, "menu.fan.1"), "0 RPM"));
    const auto& picker = ui::node(card, "menu.fan.profile");
    EXPECT_EQ(picker.value, "automatic");
    // The picker shows "automatic" but accepts no other choice: trying to pick one throws instead
    // of being ignored.
    EXPECT_THROW(ui::choose(picker, "cool"), ui::UIError);
    const auto& custom = ui::node(card, "menu.fan.custom");
    const auto* slider = ui::findNode(custom, [](const ui::Node& n) { return n.kind == ui::NodeKind::slider; });
    ASSERT_NE(slider, nullptr);
    EXPECT_FALSE(slider->enabled);
    EXPECT_EQ(slider->number, 2317.6);

    EXPECT_EQ(ui::findByIdentifier(card, "menu.fan.source"), nullptr);  // the Mac's own SMC goes unnamed

    // An envelope without fans keeps the profile picker but has no custom slider, as there is no
    // speed to place it at.
    envelope.fans.clear();
    auto empty = MenuBarView::fanControlCard(envelope);
    EXPECT_NE(ui::findByIdentifier(empty, "menu.fan.profile"), nullptr);
    EXPECT_EQ(ui::findByIdentifier(empty, "menu.fan.custom"), nullptr);
    // Profile names must match exactly; the short form "Auto" is not accepted.
    EXPECT_EQ(fromString<FanMenuProfile>("Auto"), std::nullopt);
}

// hwmon's fans: a stopped fan, and one whose chip states no limits; the card names hwmon.
TEST_F(MenuBarViewTests, FanCardShowsHwmonFansAndKeepsTheLockedSliderInRange) {
    // Each fan gives its id, lower limit, upper limit and current speed. The first stands at 0,
    // below its lower limit of 1200, so the row reads "0 RPM" while the slider is raised to 1200
    // to stay within its range.
    const FanHardwareEnvelope envelope{"Dell,XPS,13,9310", {{0, 1200, 6000, 0}, {1, 0, 20000, 2912}}};
    auto card = MenuBarView::fanControlCard(envelope, std::string("hwmon"));
    EXPECT_TRUE(ui::showsText(ui::node(card, "menu.fan.0"), "0 RPM"));
    EXPECT_TRUE(ui::showsText(ui::node(card, "menu.fan.1"), ui::decimalText(2912, 0, 0) + " RPM"));
    EXPECT_TRUE(ui::showsText(ui::node(card, "menu.fan.source"), "Read from hwmon"));
    const auto* slider = ui::findNode(ui::node(card, "menu.fan.custom"),
                                      [](const ui::Node& n) { return n.kind == ui::NodeKind::slider; });
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->number, 1200);
    EXPECT_FALSE(slider->enabled);
}

TEST_F(MenuBarViewTests, SensorStripFollowsHelperStateAndFanPolicy) {
    // Without an assessment for the fan policy the strip says "Unavailable". The other text and
    // the icon's tint follow the lifecycle: enabled gives "Connecting…" in secondary, healthy
    // gives "Connected" in green.
    HardwareHelperCapabilities capabilities;
    auto connecting = MenuBarView::sensorStrip(HardwareHelperLifecycleState::enabled(), capabilities);
    EXPECT_EQ(ui::visibleTexts(connecting), (std::vector<std::string>{"Temperature sensors", "Connecting…", "Unavailable"}));
    EXPECT_EQ(ui::node(connecting, "menu.sensors.icon").property("foregroundStyle"), "secondary");
    HardwareCapabilityAssessment readOnly;
    readOnly.availability = HardwareCapabilityAvailability::availableReadOnly;
    // The assessment for fanPolicy is what turns the last text into "Read-only"; the healthy
    // lifecycle supplies only "Connected" and the green icon.
    capabilities.assessments = {{HardwareCapability::fanPolicy, readOnly}};
    auto healthy = MenuBarView::sensorStrip(HardwareHelperLifecycleState::healthy("1"), capabilities);
    EXPECT_EQ(ui::visibleTexts(healthy), (std::vector<std::string>{"Temperature sensors", "Connected", "Read-only"}));
    EXPECT_EQ(ui::node(healthy, "menu.sensors.icon").property("foregroundStyle"), "green");
}

}  // namespace
}  // namespace zolvat

/*
 * Covers the intents that only answer questions: mission status, receipts, battery, thermal state,
 * uptime, rules and energy profile. Each test puts state into the controller, the test clock, the
 * fake services or the defaults, performs the intent, and checks the typed value together with the
 * dialog and, where there is one, the snippet. Answers come back directly, with no loop to run.
 * Several tests end by checking that asking has not started the controller.
 */
#include "app/intents/QueryIntents.hpp"

#include <gtest/gtest.h>

#include "tests/app/intents/IntentsFixture.hpp"

namespace zolvat {
namespace {

class QueryIntentsTests : public testing::IntentsFixture {
protected:
    // Gives each rule its own random identifier, because activity is tracked by identifier and not
    // by name. The schedule itself is left at its defaults and plays no part.
    AutomationRule rule(std::string name) {
        return AutomationRule{UUID::random(), std::move(name), RuleType::schedule, true,
                              RuleConfiguration{ScheduleRuleConfig{}}};
    }
};

TEST_F(QueryIntentsTests, MissionStatusDescribesTheActiveMissionOrElseTheLatestReceipt) {
    auto none = GetClamshellStatus{}.perform(c());
    EXPECT_EQ(none.dialog, "No mission is active and no receipt is available yet.");
    auto ready = std::get<MissionStatusSnippet>(*none.snippet);
    EXPECT_EQ(ready.title, "No active mission");
    EXPECT_EQ(ready.state, "Ready");
    EXPECT_EQ(ready.detail, "No receipt is available yet.");
    EXPECT_FALSE(ready.isActive);

    ASSERT_FALSE(c().startMission(0, MissionOrigin::mqtt, "Render"));
    // The clock moves on by 10800 + 1500 = 12300 seconds, which the answer shows as 3h 25m.
    clock.advance(3 * 3600 + 25 * 60);
    auto active = GetClamshellStatus{}.perform(c());
    EXPECT_EQ(active.dialog, "Mission Render is Running, started by an MQTT message. Awake for 3h 25m.");
    EXPECT_EQ(active.value.missionStatus, "Render: Running");
    auto running = std::get<MissionStatusSnippet>(*active.snippet);
    EXPECT_EQ(running.title, "Render");
    EXPECT_EQ(running.state, "Running");
    EXPECT_EQ(running.detail, "Awake for 3h 25m");
    EXPECT_TRUE(running.isActive);

    // Stopped by the user: the receipt is aborted.
    c().stopMission("userRequestedStop");
    auto ended = GetClamshellStatus{}.perform(c());
    EXPECT_EQ(ended.dialog, "No mission is active. The latest mission, Render, aborted.");
    // With no mission running the fields shift: the state holds the latest mission's name and the
    // detail holds its outcome.
    auto latest = std::get<MissionStatusSnippet>(*ended.snippet);
    EXPECT_EQ(latest.state, "Render");
    EXPECT_EQ(latest.detail, "Aborted");
    EXPECT_FALSE(latest.isActive);
    // The finished mission still shows in the status answer, but the active mission query leaves
    // it out.
    auto mission = GetActiveMission{}.perform(c());
    EXPECT_TRUE(mission.value.empty());
    EXPECT_EQ(mission.dialog, "No mission is active.");

    c().setMissionRuntimeForTesting(runtimeWithReceipts(2));  // the newest, "Mission 1", completed
    EXPECT_EQ(GetClamshellStatus{}.perform(c()).dialog, "No mission is active. The latest mission, Mission 1, completed.");
    // Neither the queries nor the direct startMission call above started the controller.
    EXPECT_FALSE(c().isStarted());
}

TEST_F(QueryIntentsTests, TheActiveMissionIsOneEntityWithItsStateTitle) {
    ASSERT_FALSE(c().startMission(45, MissionOrigin::shortcut, "Backup"));
    auto result = GetActiveMission{}.perform(c());
    // The value is a list that is empty without a mission and holds one entity with it, so its
    // size is asserted before the first element is read.
    ASSERT_EQ(result.value.size(), 1u);
    EXPECT_EQ(result.value[0].id, c().activeMission()->id);
    EXPECT_EQ(result.dialog, "Mission Backup is Running.");
}

TEST_F(QueryIntentsTests, RecentReceiptsStopAtTwentyNewestFirst) {
    EXPECT_EQ(GetRecentMissionReceipts{}.perform(c()).dialog, "No mission receipt is available yet.");
    // A single receipt gets a sentence of its own in place of a plural one with a number.
    c().setMissionRuntimeForTesting(runtimeWithReceipts(1));
    auto one = GetRecentMissionReceipts{}.perform(c());
    EXPECT_EQ(one.dialog, "Found one recent mission receipt.");
    EXPECT_EQ(one.value.size(), 1u);

    // Receipts are stored oldest first as Mission 0 to Mission 24. The answer turns them round and
    // keeps twenty, so it runs from 24 down to 5 and drops the five oldest.
    c().setMissionRuntimeForTesting(runtimeWithReceipts(25));
    auto many = GetRecentMissionReceipts{}.perform(c());
    EXPECT_EQ(many.dialog, "Found 20 recent mission receipts.");
    ASSERT_EQ(many.value.size(), 20u);
    EXPECT_EQ(many.value.front().missionName, "Mission 24");
    EXPECT_EQ(many.value.back().missionName, "Mission 5");
}

TEST_F(QueryIntentsTests, BatteryAndThermalAnswersReadTheMonitors) {
    auto mains = GetBatteryLevel{}.perform(c());
    EXPECT_EQ(mains.value, 80);
    EXPECT_EQ(mains.dialog, "Battery is at 80%, plugged in.");
    auto adapter = std::get<EnergyStatusSnippet>(*mains.snippet);
    EXPECT_EQ(adapter.value, "80%");
    EXPECT_EQ(adapter.detail, "Power adapter");
    EXPECT_EQ(adapter.symbol, "battery.75percent");
    EXPECT_EQ(adapter.tint, "green");

    // The fake's fields are changed without telling the controller, so the second answer shows
    // that the level is read when the intent is performed.
    services.battery->onBattery = true;
    services.battery->level = 7;
    auto battery = GetBatteryLevel{}.perform(c());
    EXPECT_EQ(battery.dialog, "Battery is at 7%, on battery.");
    EXPECT_EQ(std::get<EnergyStatusSnippet>(*battery.snippet).detail, "On battery");

    // State 1 is the one reported as Warm, with an orange tint.
    services.thermal->state = 1;
    auto thermal = GetTemperature{}.perform(c());
    EXPECT_EQ(thermal.value, "Warm");
    EXPECT_EQ(thermal.dialog, "Your Mac's thermal state is: Warm.");
    auto snippet = std::get<EnergyStatusSnippet>(*thermal.snippet);
    EXPECT_EQ(snippet.title, "Thermal safety");
    EXPECT_EQ(snippet.detail, "Reported by macOS thermal pressure");
    EXPECT_EQ(snippet.symbol, "thermometer.medium");
    EXPECT_EQ(snippet.tint, "orange");
    EXPECT_FALSE(c().isStarted());
}

TEST_F(QueryIntentsTests, UptimeCountsFromTheSessionStartAndNeverGoesNegative) {
    // No session has begun, which gives the word Inactive and not a duration of zero.
    auto inactive = GetUptimeDuration{}.perform(c());
    EXPECT_EQ(inactive.value, 0);
    EXPECT_EQ(inactive.dialog, "Inactive.");

    // The value is in seconds while the dialog rounds to units: 1500 seconds are 25 minutes.
    c().appState().sessionStartDate = clock.now() - 1500;
    auto awake = GetUptimeDuration{}.perform(c());
    EXPECT_EQ(awake.value, 1500);
    EXPECT_EQ(awake.dialog, "Awake for 25m.");

    // A start 60 seconds ahead, as after the clock is set back, would give -60, so the value is
    // held at zero.
    c().appState().sessionStartDate = clock.now() + 60;
    EXPECT_EQ(GetUptimeDuration{}.perform(c()).value, 0);
}

TEST_F(QueryIntentsTests, ActiveRulesAreNamedInListOrderAndUnknownIdentifiersAreIgnored) {
    EXPECT_EQ(GetActiveRules{}.perform(c()).dialog, "No automation rules are currently active.");
    std::vector<AutomationRule> rules{rule("Backup"), rule("Render"), rule("Night")};
    c().appState().rules = rules;
    // This identifier belongs to none of the three rules, so there is no name to give and the
    // answer is the same as for an empty set.
    c().appState().activeRuleIDs = std::set<UUID>{UUID::random()};
    auto stale = GetActiveRules{}.perform(c());
    EXPECT_TRUE(stale.value.empty());
    EXPECT_EQ(stale.dialog, "No automation rules are currently active.");

    // A set orders its members by identifier, which is random here. The names must still follow
    // the rule list, giving Backup before Night, while Render is left out and the stray identifier
    // is dropped.
    c().appState().activeRuleIDs = std::set<UUID>{rules[2].id, rules[0].id, UUID::random()};
    auto active = GetActiveRules{}.perform(c());
    EXPECT_EQ(active.value, (std::vector<std::string>{"Backup", "Night"}));
    EXPECT_EQ(active.dialog, "Active rules: Backup, Night.");
}

TEST_F(QueryIntentsTests, TheEnergyProfileIsTheStoredSetting) {
    auto balanced = GetCurrentEnergyProfile{}.perform(c());
    EXPECT_EQ(balanced.value.id, "balanced");
    EXPECT_EQ(balanced.dialog, "The current energy profile is Balanced.");
    // Writes the stored key directly, with no call on the controller, and the next answer already
    // shows the new profile.
    defaults.set("energyProfile", JSONValue("quiet"));
    EXPECT_EQ(GetCurrentEnergyProfile{}.perform(c()).dialog, "The current energy profile is Quiet.");
}

}  // namespace
}  // namespace zolvat

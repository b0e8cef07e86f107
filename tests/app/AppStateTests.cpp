/*
 * Tests AppState's session status and its text, which writes reach observers, and the settings it
 * reads from the defaults. Time comes from a clock the tests move by hand, so elapsed times are
 * exact.
 */
#include "app/AppState.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

class AppStateTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    ManualClock clock{Date(800000000)};
    UserDefaults defaults{folder.path() / "defaults.json"};
    // Built from the clock, defaults and folder above, so it must stay declared after them.
    AppState state{clock, defaults, folder.path() / "Preferences"};

    // Counts the writes that reach observers of one property.
    template <class T>
    int& countNotifications(Observable<T>& property) {
        // Shared between the observer and the fixture, so the returned reference stays valid for
        // the whole test.
        auto counter = std::make_shared<int>(0);
        counters_.push_back(counter);
        property.observe([counter](const T&, const T&) { ++*counter; });
        return *counter;
    }

private:
    std::vector<std::shared_ptr<int>> counters_;
};

TEST_F(AppStateTests, AFreshStateIsInactiveWithEverythingOff) {
    EXPECT_TRUE(state.status.value().isInactive());
    EXPECT_EQ(state.sessionStartDate.value(), std::nullopt);
    EXPECT_FALSE(state.isManuallyActivated);
    EXPECT_FALSE(state.isLidClosed);
    EXPECT_FALSE(state.isExternalDisplayConnected);
    EXPECT_TRUE(state.rules.value().empty());
    EXPECT_TRUE(state.hooks.value().empty());
    EXPECT_TRUE(state.activeRuleIDs.value().empty());
    EXPECT_FALSE(state.mcpReadAccessEnabled);
    EXPECT_FALSE(state.mcpMutationRequestsEnabled);
    EXPECT_FALSE(state.companionPairingEnabled);
    EXPECT_EQ(state.statusText(), "Inactive");
}

TEST_F(AppStateTests, StatusTextCountsWholeHoursAndMinutes) {
    state.activate();
    Date start = *state.sessionStartDate.value();
    struct Case {
        double elapsed;
        const char* text;
    };
    // Part minutes are cut off: 3599 s is 59m. Hours do not roll over into days: 93,780 s is 26h
    // 3m. Negative times are cut towards zero, so -90 s gives -1m and not -2m.
    for (Case c : {Case{30, "Awake for 0m"}, Case{3599, "Awake for 59m"}, Case{3600, "Awake for 1h 0m"},
                   Case{26 * 3600 + 3 * 60, "Awake for 26h 3m"}, Case{-90, "Awake for -1m"}}) {
        clock.setNow(start + c.elapsed);
        EXPECT_EQ(state.statusText(), c.text) << c.elapsed;
    }
    // A warning keeps the session's start, so the text goes on counting.
    state.status = ClamshellStatus::thermalWarning();
    clock.setNow(start + 120);
    EXPECT_EQ(state.statusText(), "Awake for 2m");
}

TEST_F(AppStateTests, SessionOperationsMoveTheStatus) {
    state.activate();
    Date start = *state.sessionStartDate.value();
    EXPECT_EQ(state.status.value().activeSince(), start);

    clock.advance(60);
    state.status = ClamshellStatus::thermalWarning();
    state.clearThermalWarning();
    // Clearing the warning restores the original start, not the time of clearing 60 s later.
    EXPECT_EQ(state.status.value().activeSince(), start);

    clock.advance(60);
    // Activating during a session starts it afresh, 60 + 60 = 120 s after the first start.
    state.activate();
    EXPECT_EQ(state.sessionStartDate.value(), start + 120);

    state.activeRuleIDs = std::set<UUID>{UUID::random()};
    state.deactivate();
    EXPECT_TRUE(state.status.value().isInactive());
    EXPECT_EQ(state.sessionStartDate.value(), std::nullopt);
    EXPECT_TRUE(state.activeRuleIDs.value().empty());
}

TEST_F(AppStateTests, ClearingAThermalWarningNeedsBothTheWarningAndASessionStart) {
    int& statusWrites = countNotifications(state.status);
    // Without a warning the status is not written at all, not even with its old value.
    state.clearThermalWarning();
    EXPECT_EQ(statusWrites, 0);

    state.status = ClamshellStatus::thermalWarning();
    // No session has started, so there is no date to return to and the warning stays. The single
    // write counted is the test's own assignment.
    state.clearThermalWarning();
    EXPECT_TRUE(state.status.value().isThermalWarning());
    EXPECT_EQ(statusWrites, 1);
}

TEST_F(AppStateTests, NotifiesPerTheTypeOfEachField) {
    int& lidWrites = countNotifications(state.isLidClosed);
    int& statusWrites = countNotifications(state.status);
    int& ruleIDWrites = countNotifications(state.activeRuleIDs);

    // The flag and the set drop a write equal to the current value, while the status notifies even
    // when it stays inactive.
    state.isLidClosed = false;
    EXPECT_EQ(lidWrites, 0);
    state.status = ClamshellStatus::inactive();
    EXPECT_EQ(statusWrites, 1);
    state.activeRuleIDs = std::set<UUID>{};
    EXPECT_EQ(ruleIDWrites, 0);
    state.deactivate();  // empties the set in place, which always notifies
    EXPECT_EQ(ruleIDWrites, 1);
    EXPECT_EQ(statusWrites, 2);
}

TEST_F(AppStateTests, BooleanSwitchesReadAsOnUnlessABooleanSaysOtherwise) {
    EXPECT_TRUE(AppState::autoActivateOnLidClose(defaults));
    EXPECT_TRUE(AppState::batteryThresholdEnabled(defaults));
    EXPECT_TRUE(AppState::thermalProtectionEnabled(defaults));
    EXPECT_FALSE(AppState::audioSwitchEnabled(defaults));

    defaults.set("autoActivateOnLidClose", false);
    // Neither the text "NO" nor the number 0 is a boolean, so both switches keep their default of
    // on.
    defaults.set("batteryThresholdEnabled", "NO");
    defaults.set("thermalProtectionEnabled", 0);
    defaults.set("audioSwitchEnabled", true);
    EXPECT_FALSE(AppState::autoActivateOnLidClose(defaults));
    EXPECT_TRUE(AppState::batteryThresholdEnabled(defaults));
    EXPECT_TRUE(AppState::thermalProtectionEnabled(defaults));
    EXPECT_TRUE(AppState::audioSwitchEnabled(defaults));
}

TEST_F(AppStateTests, ClosingTheLidActsThroughTheLidRuleOrAnEnabledCloseHook) {
    EXPECT_TRUE(state.actsOnLidClose());  // the lid rule is on by default
    defaults.set("autoActivateOnLidClose", false);
    EXPECT_FALSE(state.actsOnLidClose());
    auto hook = [](LidEvent event, bool enabled) {
        return LidHook{UUID::random(), "Hook", event, HookAction{HookAction::ShellScript{"true"}}, enabled};
    };
    // Each hook meets only one of the two conditions: the first is enabled but for opening, the
    // second is for closing but disabled.
    state.hooks = {hook(LidEvent::lidOpen, true), hook(LidEvent::lidClose, false)};
    EXPECT_FALSE(state.actsOnLidClose());
    state.hooks = {hook(LidEvent::lidClose, true)};
    EXPECT_TRUE(state.actsOnLidClose());
}

TEST_F(AppStateTests, EnergyProfileReadsExactNamesAndTheOlderEconomy) {
    EXPECT_EQ(AppState::energyProfile(defaults), EnergyProfile::balanced);
    struct Case {
        const char* stored;
        EnergyProfile expected;
    };
    // Matching is case-sensitive: "economy" maps to sustain, but "Economy" and "Quiet" match
    // nothing and fall back to balanced, as an unset key does.
    for (Case c : {Case{"economy", EnergyProfile::sustain}, Case{"Economy", EnergyProfile::balanced},
                   Case{"Quiet", EnergyProfile::balanced}, Case{"performance", EnergyProfile::performance}}) {
        defaults.set("energyProfile", c.stored);
        EXPECT_EQ(AppState::energyProfile(defaults), c.expected) << c.stored;
    }
    AppState::setEnergyProfile(defaults, EnergyProfile::quiet);
    EXPECT_EQ(defaults.stringForKey("energyProfile"), "quiet");
}

}  // namespace
}  // namespace zolvat

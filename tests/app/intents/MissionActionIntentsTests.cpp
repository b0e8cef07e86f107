/*
 * Exercises the intents that change something: starting, extending and stopping missions, setting
 * the timer and choosing an energy profile. Each test performs an intent against the fixture's
 * controller, then compares the dialog, the confirmation snippet and the refusal reason with the
 * state left in the controller, defaults and fake services. Starts and profile changes return
 * their result directly, while the two stops answer through a callback that needs the main loop to
 * run. Tests that perform several intents in a row depend on the mission left by the step before.
 */
#include "app/intents/MissionActionIntents.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/app/intents/IntentsFixture.hpp"
#include "ui/DateText.hpp"

namespace zolvat {
namespace {

class MissionActionIntentsTests : public testing::IntentsFixture {
protected:
    // The workspace says whose locks hold the computer.
    void SetUp() override {
        // Built anew for each test, with the fake Mac's workspace as the last member, which is
        // where the locks of other users set in a later test come from.
        controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
            loop, defaults, mac.powerAssertionService(), mac.registryService(), services, folder.path(), {},
            &mac.workspace()});
    }
    // An intent that answers once the system has answered it.
    template <class Intent>
    IntentResult performed(const Intent& intent) {
        // Stays empty until the callback runs, which tells a missing answer from an empty one. The
        // callback writes to this local by reference, so the loop is run before returning. Without
        // an answer the test fails here and goes on with a default result.
        std::optional<IntentResult> answered;
        intent.perform(c(), [&](IntentResult result) { answered = std::move(result); });
        loop.runUntilIdle();
        EXPECT_TRUE(answered) << "no answer";
        return answered.value_or(IntentResult{});
    }
    // Throws when the result has no snippet or one of another type, so each use also checks that a
    // confirmation was given. The reference points into the result, which must outlive it.
    static const ActionConfirmationSnippet& confirmation(const IntentResult& result) {
        return std::get<ActionConfirmationSnippet>(result.snippet.value());
    }
    // Running on battery at 12% puts the level under the 15% floor quoted in the refusal text.
    void refuseOnBatteryFloor() {
        services.battery->onBattery = true;
        services.battery->level = 12;
    }
};

TEST_F(MissionActionIntentsTests, StartingWithTheDefaultRunsAShortcutMissionUntilStopped) {
    // Without minutes the mission has no end, hence the rolling lease checked below. The
    // controller is only created at this point, so performing the intent is also what starts it.
    IntentResult result = ActivateClamshellMode{}.perform(c());
    EXPECT_TRUE(c().isStarted());
    EXPECT_EQ(result.dialog,
              "Mission started until you stop it. Zolvat will renew its bounded safety lease automatically.");
    EXPECT_EQ(confirmation(result).title, "Mission started");
    EXPECT_EQ(confirmation(result).detail, "The rolling safety lease renews only while Zolvat remains healthy.");
    EXPECT_EQ(confirmation(result).symbol, "play.shield");
    auto mission = c().activeMission();
    ASSERT_TRUE(mission);
    EXPECT_EQ(mission->origin, MissionOrigin::shortcut);
    EXPECT_EQ(mission->name, "Manual mission");
    EXPECT_EQ(mission->leaseMode, MissionLeaseMode::rollingUntilStopped);
}

TEST_F(MissionActionIntentsTests, ATimedStartNamesItsMinutesAndARefusalStartsNothing) {
    // The lease ends 90 * 60 = 5400 seconds after the test clock's present time. That clock moves
    // only when told to, so the end can be compared exactly.
    IntentResult timed = ActivateClamshellMode{90}.perform(c());
    EXPECT_EQ(timed.dialog, "Mission started for 90 minutes.");
    EXPECT_EQ(confirmation(timed).detail, "A bounded safety lease is active.");
    EXPECT_EQ(c().activeMission()->lease->expiresAt, clock.now() + 90 * 60);
    // Ends the timed mission first. Left running, it would be extended by a further start and
    // would still be active when the loop checks that no mission is.
    c().stopMission("userRequestedStop");

    // 1441 is one minute more than 24 hours and -5 lies below zero. Both are turned down with the
    // same general answer, and no mission is created.
    for (std::int64_t minutes : {1441, -5}) {
        IntentResult refused = ActivateClamshellMode{minutes}.perform(c());
        EXPECT_EQ(refused.dialog, "Zolvat could not start the mission safely.") << minutes;
        EXPECT_EQ(confirmation(refused).title, "Mission not started");
        EXPECT_EQ(confirmation(refused).detail, "Zolvat left the Mac's sleep policy unchanged.");
        EXPECT_EQ(confirmation(refused).symbol, "xmark.shield");
        EXPECT_FALSE(c().activeMission());
    }
    // The same start without minutes succeeds in the test above, so the battery is what makes the
    // difference here.
    refuseOnBatteryFloor();
    IntentResult floor = ActivateClamshellMode{}.perform(c());
    EXPECT_EQ(floor.dialog, "Zolvat could not start the mission safely.");
    // The dialog is the intent's own; a script is also told what refused it.
    EXPECT_EQ(floor.reason,
              "Battery is at the safety floor. The battery is at 12% and the safety floor is 15%. Connect the power "
              "adapter, or lower the floor in Energy.");
}

// A start while a mission runs extends it and never ends it earlier; the answer names the
// mission and its end, not a start.
TEST_F(MissionActionIntentsTests, ASecondStartSaysWhatTheRunningMissionNowIs) {
    // A false result means that nothing refused the start, so the lease can be read on the next
    // line.
    ASSERT_FALSE(c().startMission(60, MissionOrigin::manual, "Render"));
    Date end = c().activeMission()->lease->expiresAt;
    // One minute from now falls before the 60 minutes already granted, so the end stays where it
    // was, although the answer still speaks of an extension.
    IntentResult shorter = ActivateClamshellMode{1}.perform(c());
    EXPECT_EQ(shorter.dialog, "Mission Render now runs until " + ui::dateText(end, ui::DateTextStyle::time) + ".");
    EXPECT_EQ(confirmation(shorter).title, "Mission extended");
    EXPECT_EQ(confirmation(shorter).detail, "A bounded safety lease is active.");
    EXPECT_EQ(c().activeMission()->lease->expiresAt, end);

    // 120 minutes reach past the 60 already granted, so the end moves to 7200 seconds from now.
    // Either starting intent can extend a mission, whatever started it.
    IntentResult longer = SetAwakeTimer{120}.perform(c());
    end = clock.now() + 120 * 60;
    EXPECT_EQ(longer.dialog, "Mission Render now runs until " + ui::dateText(end, ui::DateTextStyle::time) + ".");
    EXPECT_EQ(c().activeMission()->lease->expiresAt, end);

    // Running until stopped outlasts a fixed end, so the lease mode changes. The five-minute timer
    // that follows can't turn it back into a fixed lease, and the origin stays manual although
    // shortcuts did the extending.
    IntentResult untilStopped = ActivateClamshellMode{}.perform(c());
    EXPECT_EQ(untilStopped.dialog, "Mission Render continues until you stop it.");
    EXPECT_EQ(confirmation(untilStopped).detail, "The rolling safety lease renews only while Zolvat remains healthy.");
    EXPECT_EQ(SetAwakeTimer{5}.perform(c()).dialog, "Mission Render continues until you stop it.");
    EXPECT_EQ(c().activeMission()->leaseMode, MissionLeaseMode::rollingUntilStopped);
    EXPECT_EQ(c().activeMission()->origin, MissionOrigin::manual);
}

// The emergency stop answers alike whether or not a mission runs; the mission's stop says when
// there is none, and records no end for it.
TEST_F(MissionActionIntentsTests, StopsSayWhatTheyStopped) {
    struct Case {
        const char* name;
        std::function<IntentResult(ZolvatController&)> perform;
        bool running;
        // Only the mission's stop promises to record no end where none ran.
        bool recordsOnlyWhatEnded;
        const char* dialog;
        const char* title;
        const char* detail;
        const char* symbol;
    };
    // Both stops answer through a callback, so they go through performed(), which uses the
    // fixture's own controller and ignores the one passed in.
    auto deactivate = [&](ZolvatController&) { return performed(DeactivateClamshellMode{}); };
    auto forceSleep = [&](ZolvatController&) { return performed(ForceSleepIntent{}); };
    const Case cases[] = {
        {"stop, none running", deactivate, false, true, "There is no Zolvat mission to stop.", "No mission running",
         "Zolvat left the Mac's sleep policy unchanged.", "stop.circle"},
        {"stop, one running", deactivate, true, true, "Zolvat mission stopped. Your Mac can sleep normally.",
         "Mission stopped", "Zolvat released its sleep-prevention assertion.", "stop.circle"},
        {"emergency stop, none running", forceSleep, false, false, "Sleep prevention released. Your Mac will sleep normally.",
         "Emergency stop complete", "All Zolvat sleep prevention was released.", "exclamationmark.octagon.fill"},
        {"emergency stop, one running", forceSleep, true, false, "Sleep prevention released. Your Mac will sleep normally.",
         "Emergency stop complete", "All Zolvat sleep prevention was released.", "exclamationmark.octagon.fill"},
    };
    // Reads the support log afresh on each call, so a count taken before a stop can be compared
    // with one taken after it.
    auto missionEnds = [&] {
        const auto& events = c().supportLog().log.value().events;
        return std::count_if(events.begin(), events.end(),
                             [](const auto& event) { return event.code == SupportEventCode::missionEnded; });
    };
    // All four cases share one controller. Each must end with no active mission, or the next would
    // not begin from the state its row describes.
    for (const auto& stop : cases) {
        SCOPED_TRACE(stop.name);
        if (stop.running) {
            ASSERT_FALSE(c().startMission(0, MissionOrigin::manual));
        }
        // Receipts and events from earlier cases pile up, so the counts are taken just before the
        // stop and only the difference is checked.
        const std::size_t receipts = c().missionRuntime().value().receipts().size();
        const auto ends = missionEnds();
        IntentResult result = stop.perform(c());
        EXPECT_EQ(result.dialog, stop.dialog);
        EXPECT_EQ(confirmation(result).title, stop.title);
        EXPECT_EQ(confirmation(result).detail, stop.detail);
        EXPECT_EQ(confirmation(result).symbol, stop.symbol);
        EXPECT_FALSE(result.refused);
        EXPECT_FALSE(c().activeMission());
        EXPECT_FALSE(c().sleepEngine().isAssertionActive());
        if (stop.running) {
            ASSERT_EQ(c().missionRuntime().value().receipts().size(), receipts + 1);
            EXPECT_EQ(c().missionRuntime().value().receipts().back().reason, "userRequestedStop");
        }
        // With no mission the count must stay the same, and with one it must grow by exactly one.
        // The emergency stop's rows leave this unchecked.
        if (stop.recordsOnlyWhatEnded) EXPECT_EQ(missionEnds(), ends + (stop.running ? 1 : 0));
    }
    // Releasing sleep prevention ends the mission but leaves the controller started.
    EXPECT_TRUE(c().isStarted());
}

// Another user's programs still holding the computer awake are named: it will not sleep for
// this stop alone. Only the stop that had something to stop speaks of sleep at all.
TEST_F(MissionActionIntentsTests, AStopNamesOtherUsersProgramsThatStillKeepTheComputerAwake) {
    // One of the names equals this program's own. It belongs to another user's copy, so it has to
    // be reported and not taken for a lock that the stop released.
    mac.setSleepLocksOfOtherUsers({"Zolvat", "Backup"});
    EXPECT_EQ(performed(DeactivateClamshellMode{}).dialog, "There is no Zolvat mission to stop.");
    ASSERT_FALSE(c().startMission(0, MissionOrigin::manual));
    IntentResult stopped = performed(DeactivateClamshellMode{});
    EXPECT_EQ(stopped.dialog, "Zolvat mission stopped, but another user's Zolvat, Backup still keeps this computer awake.");
    EXPECT_EQ(confirmation(stopped).detail, "Zolvat released its sleep-prevention assertion.");
    EXPECT_FALSE(c().activeMission());
    // No mission runs any more, yet the emergency stop still names the other holders, unlike the
    // mission's stop at the top of this test.
    EXPECT_EQ(performed(ForceSleepIntent{}).dialog,
              "Sleep prevention released, but another user's Zolvat, Backup still keeps this computer awake.");

    mac.setSleepLocksOfOtherUsers({});
    EXPECT_EQ(performed(ForceSleepIntent{}).dialog, "Sleep prevention released. Your Mac will sleep normally.");
}

TEST_F(MissionActionIntentsTests, TheAwakeTimerNeedsMinutesAndNamesItsDuration) {
    // A caller is expected to ask for the missing minutes. Performing the intent without them gets
    // the same answer as zero minutes and starts nothing.
    SetAwakeTimer unset;
    EXPECT_EQ(unset.missingParameters(), std::vector<std::string>{"Minutes"});
    EXPECT_EQ(unset.perform(c()).dialog, "Choose a duration greater than zero minutes.");
    EXPECT_EQ(SetAwakeTimer{0}.perform(c()).dialog, "Choose a duration greater than zero minutes.");
    EXPECT_FALSE(c().activeMission());

    // Below 60 the text gives minutes alone. From 60 on it is split into hours and the remainder,
    // so 135 becomes 2 hours and 15 minutes. The unit words stay plural even for one.
    const std::pair<std::int64_t, const char*> durations[] = {
        {1, "1 minutes"}, {45, "45 minutes"}, {60, "1 hours 0 minutes"}, {135, "2 hours 15 minutes"},
        {1440, "24 hours 0 minutes"}};
    for (const auto& [minutes, text] : durations) EXPECT_EQ(SetAwakeTimer::durationText(minutes), text);

    // Unlike the other start, a timer answers with a dialog alone.
    IntentResult started = SetAwakeTimer{135}.perform(c());
    EXPECT_EQ(started.dialog, "Mission started for 2 hours 15 minutes.");
    EXPECT_FALSE(started.snippet);
    EXPECT_EQ(c().activeMission()->origin, MissionOrigin::shortcut);
    EXPECT_EQ(c().activeMission()->leaseMode, MissionLeaseMode::fixed);
    EXPECT_TRUE(SetAwakeTimer{135}.missingParameters().empty());

    // The mission has to be gone before the battery drops, so that the next call is a fresh start
    // that can be refused.
    c().stopMission("userRequestedStop");
    refuseOnBatteryFloor();
    IntentResult refused = SetAwakeTimer{30}.perform(c());
    EXPECT_EQ(refused.dialog, "Zolvat could not start the timed mission safely.");
    // Finding the text at position 0 makes this a prefix check; the figures and advice after it
    // are left open.
    EXPECT_EQ(refused.reason.rfind("Battery is at the safety floor. ", 0), 0u) << refused.reason;
    EXPECT_FALSE(c().activeMission());
}

TEST_F(MissionActionIntentsTests, TheEnergyProfileReadsTheLegacyNameAndRefusesAnUnknownOne) {
    // The old identifier is translated before anything is stored. Both the answer and the defaults
    // carry the new one, and the battery monitor receives the profile's threshold of 30.
    IntentValueResult<ProfileEntity> legacy =
        SetEnergyProfileIntent{ProfileEntity{"economy", "Economy", ""}}.perform(c());
    EXPECT_EQ(legacy.dialog, "Energy profile set to Sustain.");
    EXPECT_EQ(legacy.value.id, "sustain");
    EXPECT_EQ(AppState::energyProfile(defaults), EnergyProfile::sustain);
    EXPECT_EQ(services.battery->threshold, 30);

    // An unknown identifier leaves the setting alone, and the returned value is the profile still
    // in force, not the one asked for.
    IntentValueResult<ProfileEntity> unknown =
        SetEnergyProfileIntent{ProfileEntity{"turbo", "Turbo", ""}}.perform(c());
    EXPECT_EQ(unknown.dialog, "That energy profile is no longer available. No setting changed.");
    EXPECT_EQ(unknown.value, ProfileEntity::fromProfile(EnergyProfile::sustain));
    EXPECT_EQ(AppState::energyProfile(defaults), EnergyProfile::sustain);

    SetEnergyProfileIntent none;
    EXPECT_EQ(none.missingParameters(), std::vector<std::string>{"Energy Profile"});
    // A change of profile reaches the battery monitor at once: the threshold falls from 30 to 10.
    EXPECT_EQ(SetEnergyProfileIntent{ProfileEntity::fromProfile(EnergyProfile::performance)}.perform(c()).dialog,
              "Energy profile set to Performance.");
    EXPECT_EQ(services.battery->threshold, 10);
}

}  // namespace
}  // namespace zolvat

/*
 * Drives a MissionFlow through starts, extensions, ends, relaunches and rule rounds, and compares
 * what they leave in the receipts, the app state, the power assertions, the archive and the
 * support log. Start takes minutes, with 0 for a mission until stopped, and returns a refusal, so
 * std::nullopt means that it was accepted. Virtual time moves through the loop, which also fires
 * the lease timers. Calling make() destroys the earlier flow and loads the same archive again, so
 * references from an earlier make() dangle, while the app state, sleep engine, defaults and
 * doubles live on and have to be reset by hand where a test plays a relaunch.
 */
#include "app/MissionFlow.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "base/JSONValue.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "tests/app/MissionFlowFixture.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using FlowRefusalCase = MissionStartRefusal::Case;
using FlowAssertionEvent = platform::SimulatedMac::PowerAssertionEvent;

class MissionFlowTests : public testing::MissionFlowFixture {};

// ---- Archive ----

TEST_F(MissionFlowTests, ADamagedArchiveIsMovedAsideWithAWarning) {
    // The file holds bytes that do not parse but has owner-only permissions. That mode matters:
    // the next test writes the same bytes with group read added and gets a blocked archive instead
    // of one moved aside.
    std::ofstream(archive) << "{ not json";
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write);

    auto& f = make();
    ASSERT_TRUE(f.persistenceWarning().value());
    std::string warning = *f.persistenceWarning().value();
    EXPECT_TRUE(warning.starts_with("A damaged mission archive was preserved as mission-runtime.invalid-")) << warning;
    EXPECT_TRUE(warning.ends_with(".json.")) << warning;
    // The file name is cut out of the warning: the text before it, up to and including "as ", is
    // 43 characters long, and the full stop at the end is one more, hence the size less 44.
    // Rewording the warning means changing these numbers too.
    EXPECT_TRUE(fs::exists(archive.parent_path() / warning.substr(43, warning.size() - 44)));
    EXPECT_FALSE(f.persistenceBlocked());
    EXPECT_TRUE(f.persistArchive());
    // Nothing could be read from the damaged file, so the runtime starts with its default policy:
    // a floor of 15 percent and thermal protection on.
    EXPECT_EQ(f.runtime().value().policy(), (SafetyPolicy{15, true}));
}

TEST_F(MissionFlowTests, AnArchiveThatCannotBeMovedBlocksEveryWriteAndStaysUntouched) {
    std::ofstream(archive) << "{ not json";
    // Group read is the one difference from the test above, and it is enough to keep the file from
    // being moved.
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    auto& f = make();
    EXPECT_EQ(f.persistenceWarning().value(), "Mission history could not be read. New writes are blocked to protect it.");
    EXPECT_TRUE(f.persistenceBlocked());
    // Blocked writes do not stop missions. The start is accepted, the one-minute lease runs out
    // during the advance below, and its receipt exists in memory alone. Clearing the history then
    // fails and has to leave that receipt where it is, which is why one is still counted.
    ASSERT_EQ(f.start(1, MissionOrigin::manual, std::nullopt, std::nullopt), std::nullopt);
    loop.advance(60);
    EXPECT_FALSE(f.persistArchive());
    EXPECT_FALSE(f.clearHistory());
    EXPECT_EQ(f.runtime().value().receipts().size(), 1u);

    std::ifstream in(archive);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ not json");
    EXPECT_EQ(f.persistenceWarning().value(), "Mission history could not be read. New writes are blocked to protect it.");
}

// ---- Lease ----

// The awake session counts from the mission's start, through an extension and a relaunch.
TEST_F(MissionFlowTests, TheAwakeSessionCountsFromTheMissionsStart) {
    // The first mission ends at 300 s. After 126 s the second start asks for two minutes, which
    // would end at 246 s, so the end stays at 300 s while the session goes on counting from the
    // first start: 126 s reads as 2m.
    auto& f = make();
    Date start = clock.now();
    ASSERT_EQ(f.start(5, MissionOrigin::manual, std::nullopt, std::nullopt), std::nullopt);
    loop.advance(126);
    // A timer that does not move the end is still an extension of the same mission.
    ASSERT_EQ(f.start(2, MissionOrigin::shortcut, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(f.activeMission()->startedAt, start);
    EXPECT_EQ(appState.sessionStartDate.value(), start);
    EXPECT_EQ(appState.statusText(), "Awake for 2m");
    // Destroying the flow does not end the mission, which stays active in the archive. The
    // assertion and the session live outside the flow, so they are cleared by hand to look like a
    // fresh process. From here on f dangles.
    flow.reset();
    sleepEngine.releaseAssertion();
    appState.deactivate();
    make().restoreAfterRelaunch();
    EXPECT_EQ(appState.sessionStartDate.value(), start);
}

// The lease lasts 600 s and is renewed when half of it is left. At 299 s the end is still 600; at
// 300 s it becomes 300 + 600 = 900, and at 600 s it becomes 1200. The mission keeps its id
// throughout, so a renewal is not a new mission.
TEST_F(MissionFlowTests, AnUntilStoppedMissionRenewsItsLeaseBeforeExpiry) {
    auto& f = make();
    Date start = clock.now();
    ASSERT_EQ(f.start(0, MissionOrigin::manual, std::nullopt, std::nullopt), std::nullopt);
    auto mission = *f.activeMission();
    EXPECT_EQ(mission.name, "Manual mission");
    EXPECT_EQ(mission.leaseMode, MissionLeaseMode::rollingUntilStopped);
    EXPECT_EQ(mission.lease->expiresAt, start + 600);

    loop.advance(299);
    EXPECT_EQ(f.activeMission()->lease->expiresAt, start + 600);
    loop.advance(1);
    EXPECT_EQ(f.activeMission()->lease->expiresAt, start + 900);
    loop.advance(300);
    EXPECT_EQ(f.activeMission()->lease->expiresAt, start + 1200);
    EXPECT_EQ(f.activeMission()->id, mission.id);
    EXPECT_TRUE(sleepEngine.isAssertionActive());
    // The renewal reached the archive.
    EXPECT_EQ(MissionArchiveStore(archive).load().activeMission()->lease->expiresAt, start + 1200);
}

TEST_F(MissionFlowTests, ATimedMissionEndsWithAnExpiredLeaseAndAReceipt) {
    auto& f = make();
    ASSERT_EQ(f.start(1, MissionOrigin::manual, "Render", std::nullopt), std::nullopt);
    EXPECT_EQ(f.activeMission()->leaseMode, MissionLeaseMode::fixed);
    EXPECT_TRUE(appState.status.value().isActive());
    // Stopping just short of 60 s and then adding the last 0.1 s pins the end to the exact moment
    // of expiry, not to some later round.
    loop.advance(59.9);
    EXPECT_TRUE(f.activeMission());
    loop.advance(0.1);
    EXPECT_FALSE(f.activeMission());
    // Running out counts as aborted, with the reason telling it apart from a person's stop.
    // Completed is the outcome of end() and of rules that clear.
    EXPECT_EQ(lastReceipt().outcome, MissionOutcome::aborted);
    EXPECT_EQ(lastReceipt().reason, "expiredLease");
    EXPECT_EQ(lastReceipt().missionName, "Render");
    EXPECT_FALSE(sleepEngine.isAssertionActive());
    EXPECT_TRUE(mac.powerAssertions().empty());
    EXPECT_TRUE(appState.status.value().isInactive());
    EXPECT_FALSE(appState.isManuallyActivated);
    EXPECT_EQ(MissionArchiveStore(archive).load().receipts().size(), 1u);
    EXPECT_EQ(supportEvents().back(), SupportEventCode::missionEnded);
}

// A pending system action or an armed sentinel ends its own work, the lease's end included.
TEST_F(MissionFlowTests, AStopTheWorkBesideTheMissionAnswersLeavesTheMissionToIt) {
    auto& f = make();
    ASSERT_EQ(f.start(1, MissionOrigin::manual, std::nullopt, std::nullopt), std::nullopt);
    // From here answerStop returns true, which tells the flow that someone else handles the stop.
    // Both the explicit stop and the expiry at 60 s are offered to it, in that order, and the
    // mission keeps running with its assertion even though its lease is over.
    answersStops = true;
    f.stop("userRequestedStop");
    loop.advance(60);
    EXPECT_EQ(answeredStops, (std::vector<std::string>{"userRequestedStop", "expiredLease"}));
    EXPECT_TRUE(f.activeMission());
    EXPECT_TRUE(sleepEngine.isAssertionActive());
    EXPECT_FALSE(log.contains("rules.deactivate"));
}

// ---- Start ----

TEST_F(MissionFlowTests, RefusalsComeInOrderWithTheirTexts) {
    // Several causes for refusal hold at once: the battery sits at the floor, the thermal state is
    // critical, and the first starts also ask for an impossible 2000 minutes. Removing one cause
    // at a time shows which is checked next: pending action, duration, battery, then thermal.
    auto& f = make();
    battery.onBattery = true;
    battery.level = 15;
    thermal.state = 3;
    // The refusal names the action that holds the start and, until its request is sent, where it
    // is cancelled; a sent sleep has no prompt to answer.
    using Stage = PendingSystemActionStage;
    const std::tuple<SentinelAction, Stage, const char*> pending[] = {
        {SentinelAction::requestShutdown, Stage::countingDown,
         "Zolvat is shutting down the Mac for the finished sentinel. To keep it running, choose Cancel system action "
         "on the countdown card, then start the mission again."},
        {SentinelAction::requestShutdown, Stage::requested,
         "Answer the pending shutdown or restart prompt, then start the mission again."},
        {SentinelAction::sleepSystem, Stage::countingDown,
         "Zolvat is putting the Mac to sleep for the finished sentinel. To keep it awake, choose Cancel system action "
         "on the countdown card, or start the mission again once the Mac is awake."},
        {SentinelAction::sleepSystem, Stage::requested,
         "Zolvat has asked the Mac to sleep for the finished sentinel. Start the mission again once the Mac is awake."},
    };
    for (const auto& [action, stage, suggestion] : pending) {
        pendingAction = PendingSystemAction{action, stage};
        auto refusal = f.start(2000, MissionOrigin::manual, std::nullopt, std::nullopt);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal, MissionStartRefusal::pendingSystemAction(*pendingAction));
        EXPECT_EQ(refusal->title(), "A system action is still pending");
        EXPECT_EQ(refusal->recoverySuggestion(), suggestion);
    }
    EXPECT_TRUE(supportEvents().empty());  // no event for this refusal

    pendingAction.reset();
    // 1441 is one minute past the longest duration and -1 lies below the 0 that means until
    // stopped. The 1440 used below is in range, so that start gets through to the battery check.
    auto refusal = f.start(1441, MissionOrigin::manual, std::nullopt, std::nullopt);
    EXPECT_EQ(refusal, MissionStartRefusal::of(FlowRefusalCase::invalidDuration));
    EXPECT_EQ(refusal->title(), "That duration is out of range");
    EXPECT_EQ(refusal->recoverySuggestion(), "Choose a duration between 1 minute and 24 hours.");
    EXPECT_EQ(f.start(-1, MissionOrigin::manual, std::nullopt, std::nullopt),
              MissionStartRefusal::of(FlowRefusalCase::invalidDuration));

    // A level equal to the floor is already refused: 15 against 15.
    refusal = f.start(1440, MissionOrigin::manual, std::nullopt, std::nullopt);
    EXPECT_EQ(refusal, MissionStartRefusal::batteryFloor(15, 15));
    EXPECT_EQ(refusal->title(), "Battery is at the safety floor");
    EXPECT_EQ(refusal->recoverySuggestion(),
              "The battery is at 15% and the safety floor is 15%. Connect the power adapter, or lower the floor in "
              "Energy.");

    battery.onBattery = false;  // on mains power no battery check is made
    battery.level = 5;
    refusal = f.start(1440, MissionOrigin::manual, std::nullopt, std::nullopt);
    EXPECT_EQ(refusal, MissionStartRefusal::of(FlowRefusalCase::thermalCritical));
    EXPECT_EQ(refusal->title(), "The Mac is thermally critical");
    EXPECT_EQ(refusal->recoverySuggestion(),
              "Zolvat will not hold the Mac awake while thermal pressure is critical. Wait for it to cool, or turn off "
              "thermal protection in Energy.");

    // The four events are the two bad durations, the battery and the thermal refusal. The
    // pending-action refusals above added none.
    EXPECT_EQ(supportEvents(), std::vector<SupportEventCode>(4, SupportEventCode::missionStartFailed));
    EXPECT_FALSE(f.activeMission());
    EXPECT_TRUE(mac.powerAssertions().empty());

    // The thermal state is still critical here. With the protection switched off, the same start
    // that was just refused goes through.
    defaults.set("thermalProtectionEnabled", false);
    EXPECT_EQ(f.start(1440, MissionOrigin::manual, std::nullopt, std::nullopt), std::nullopt);
}

// A level of 16 passes the default floor of 15 but not the configured 20, so the refusal can come
// only from the setting. The refusal carries the floor first and the level second. With the check
// disabled the same level is accepted, without a new flow being made.
TEST_F(MissionFlowTests, TheBatteryFloorFollowsTheSettings) {
    auto& f = make();
    battery.onBattery = true;
    battery.level = 16;
    defaults.set("batteryThresholdPercent", 20);
    EXPECT_EQ(f.start(10, MissionOrigin::manual, std::nullopt, std::nullopt), MissionStartRefusal::batteryFloor(20, 16));
    defaults.set("batteryThresholdEnabled", false);
    EXPECT_EQ(f.start(10, MissionOrigin::manual, std::nullopt, std::nullopt), std::nullopt);
}

// The mission exists before its assertion is asked for, so a refusal has something to undo. It
// ends that mission with a receipt of its own and leaves the app not manually activated, instead
// of dropping the attempt without a trace.
TEST_F(MissionFlowTests, ARefusedAssertionRollsBackANewMission) {
    auto& f = make();
    mac.setRefusesPowerAssertions(true);
    EXPECT_EQ(f.start(0, MissionOrigin::manual, std::nullopt, std::nullopt),
              MissionStartRefusal::of(FlowRefusalCase::sleepAssertionUnavailable));
    EXPECT_FALSE(f.activeMission());
    EXPECT_EQ(lastReceipt().reason, "sleepAssertionUnavailable");
    EXPECT_FALSE(appState.isManuallyActivated);
    EXPECT_EQ(MissionStartRefusal::of(FlowRefusalCase::sleepAssertionUnavailable).title(), "macOS refused the sleep assertion");
}

// A lock refused because the program has no descriptor left says so, and what helps: the
// system did not refuse it.
TEST_F(MissionFlowTests, AnAssertionWithoutRoomForItsDescriptorIsRefusedForThat) {
    auto& f = make();
    mac.setRefusesPowerAssertions(true, platform::PowerAssertionRefusal::descriptorsExhausted);
    const auto refusal = f.start(0, MissionOrigin::manual, std::nullopt, std::nullopt);
    ASSERT_EQ(refusal, MissionStartRefusal::of(FlowRefusalCase::descriptorsExhausted));
    EXPECT_FALSE(f.activeMission());
    // The receipt keeps the general reason for both kinds of refusal. What tells them apart is the
    // refusal returned to the caller, with its own title and suggestion.
    EXPECT_EQ(lastReceipt().reason, "sleepAssertionUnavailable");
    EXPECT_EQ(refusal->title(), "Zolvat has no file descriptors left");
    EXPECT_EQ(refusal->recoverySuggestion(),
              "Zolvat is at its limit of open files and could not open the keep-awake lock, so the mission was rolled "
              "back. Quit and reopen Zolvat, or raise its open-file limit.");
}

TEST_F(MissionFlowTests, ARefusedAssertionWhileExtendingEndsTheMissionAndReleasesItsAssertion) {
    auto& f = make();
    ASSERT_EQ(f.start(0, MissionOrigin::manual, std::nullopt, std::nullopt), std::nullopt);
    // This is a copy, because the flow's own mission is gone by the time its id is compared with
    // the receipt.
    auto mission = *f.activeMission();
    // The new length asks for the display to stay awake, which needs a new assertion.
    defaults.set("keepDisplayAwakeDuringMission", true);
    mac.setRefusesPowerAssertions(true);
    EXPECT_EQ(f.start(30, MissionOrigin::shortcut, std::nullopt, std::nullopt),
              MissionStartRefusal::of(FlowRefusalCase::sleepAssertionUnavailable));

    // A failed extension does not fall back to the earlier terms. The running mission ends, and
    // the assertion it already held is released as well, though the refusal concerned just the new
    // one.
    EXPECT_FALSE(f.activeMission());
    EXPECT_EQ(lastReceipt().missionID, mission.id);
    EXPECT_EQ(lastReceipt().reason, "sleepAssertionUnavailable");
    EXPECT_FALSE(sleepEngine.isAssertionActive());
    EXPECT_TRUE(mac.powerAssertions().empty());
    EXPECT_TRUE(appState.status.value().isInactive());
    EXPECT_FALSE(appState.isManuallyActivated);
    auto receipts = f.runtime().value().receipts().size();
    // 700 s goes past the 600 s lease of the ended mission. A timer left armed would fire in that
    // time and could add a second receipt.
    loop.advance(700);  // the old lease timer is gone
    EXPECT_EQ(f.runtime().value().receipts().size(), receipts);
}

// A second start extends the running mission and never brings its end earlier: the later end
// holds, and a mission until stopped stays so.
TEST_F(MissionFlowTests, AStartWhileAMissionRunsExtendsItWithoutShorteningIt) {
    struct Row {
        std::int64_t first, second;
        MissionLeaseMode mode;
        double secondsLeft;  // of the lease, 30 s after the first start
    };
    constexpr auto rolling = MissionLeaseMode::rollingUntilStopped;
    constexpr auto fixed = MissionLeaseMode::fixed;
    // With 30 s gone, 60 then 1 keeps the first end, 3600 - 30 = 3570 s away, because the second
    // would come after 60 s. In 1 then 60 the second end is later and wins with 3600 s, and 10
    // then 10 moves from 570 s left to 600. If either start is 0 the mission is rolling, and its
    // lease is renewed to the full 600 s.
    for (Row row : {Row{0, 30, rolling, 600}, Row{0, 0, rolling, 600}, Row{60, 1, fixed, 3570},
                    Row{1, 60, fixed, 3600}, Row{30, 0, rolling, 600}, Row{10, 10, fixed, 600}}) {
        std::string label = std::to_string(row.first) + " then " + std::to_string(row.second);
        auto& f = make();
        ASSERT_EQ(f.start(row.first, MissionOrigin::manual, "Backup", std::nullopt), std::nullopt) << label;
        auto mission = *f.activeMission();
        loop.advance(30);
        ASSERT_EQ(f.start(row.second, MissionOrigin::shortcut, std::nullopt, std::nullopt), std::nullopt) << label;
        auto extended = *f.activeMission();
        // The extension changes the end and perhaps the mode, while id, name and origin stay those
        // of the first start, although the second came from a shortcut.
        EXPECT_EQ(extended.id, mission.id) << label;
        EXPECT_EQ(extended.name, "Backup") << label;
        EXPECT_EQ(extended.origin, MissionOrigin::manual) << label;
        EXPECT_EQ(extended.leaseMode, row.mode) << label;
        EXPECT_EQ(extended.lease->expiresAt, clock.now() + row.secondsLeft) << label;
        // Private work does not extend a running mission as a plain start does: it is refused.
        EXPECT_EQ(f.startPrivateWork(10), MissionStartRefusal::of(FlowRefusalCase::missionAlreadyActive)) << label;
        // Fixed rows run to one second before their end and then over it. Rolling rows would go on
        // renewing, so the stop below is what ends them before the next row.
        if (row.mode == fixed) {
            loop.advance(row.secondsLeft - 1);
            EXPECT_TRUE(f.activeMission()) << label;
            loop.advance(1);
            EXPECT_EQ(lastReceipt().reason, "expiredLease") << label;
        }
        f.stop("userRequestedStop");
    }
}

// ---- End ----

TEST_F(MissionFlowTests, EndingAndStoppingRecordTheirOutcomes) {
    auto& f = make();
    // Ending with no mission running is harmless: it records no event and, as the count at the end
    // shows, sends the companion nothing.
    f.end();
    EXPECT_TRUE(supportEvents().empty());  // nothing to end

    ASSERT_EQ(f.start(0, MissionOrigin::manual, std::nullopt, std::nullopt), std::nullopt);
    // An end completes the mission and asks the rules for a new evaluation, while the stop further
    // down aborts it with the given reason and deactivates the rules.
    f.end();
    EXPECT_EQ(lastReceipt().outcome, MissionOutcome::completed);
    EXPECT_TRUE(log.contains("rules.requestEvaluation"));
    EXPECT_FALSE(sleepEngine.isAssertionActive());

    ASSERT_EQ(f.start(0, MissionOrigin::manual, std::nullopt, std::nullopt), std::nullopt);
    f.stop("userRequestedStop");
    EXPECT_EQ(lastReceipt().outcome, MissionOutcome::aborted);
    EXPECT_EQ(lastReceipt().reason, "userRequestedStop");
    EXPECT_TRUE(log.contains("rules.deactivate"));
    EXPECT_TRUE(appState.status.value().isInactive());
    EXPECT_EQ(companion.notifiedMissions.size(), 4u);  // two starts, two ends
}

// ---- Display ----

TEST_F(MissionFlowTests, TheDisplaySettingSwitchesTheAssertionWithoutAGap) {
    auto& f = make();
    ASSERT_EQ(f.start(0, MissionOrigin::manual, std::nullopt, std::nullopt), std::nullopt);
    auto first = sleepEngine.assertionID();
    // The events of the start are dropped so that the list compared below holds the switch alone.
    mac.clearPowerAssertionEvents();
    f.setKeepDisplayAwakeDuringMission(true);
    auto second = sleepEngine.assertionID();
    // The order is the point: the new assertion is created before the old one is released, so
    // there is no moment in which the Mac is held by neither.
    EXPECT_EQ(mac.powerAssertionEvents(),
              (std::vector<FlowAssertionEvent>{{FlowAssertionEvent::Kind::created, second, "PreventUserIdleDisplaySleep"},
                                  {FlowAssertionEvent::Kind::released, first, ""}}));

    mac.setRefusesPowerAssertions(true);
    f.setKeepDisplayAwakeDuringMission(false);
    // The stored setting is still true, because a refused switch is not saved. The flow reports
    // the failure in displayPolicyFailure instead.
    EXPECT_TRUE(defaults.boolForKey("keepDisplayAwakeDuringMission"));
    EXPECT_EQ(f.displayPolicyFailure().value(), "macOS refused the display assertion, so this setting was not changed.");

    // An MCP mission without a display choice lets the display sleep, whatever the setting.
    mac.setRefusesPowerAssertions(false);
    f.stop("userRequestedStop");
    ASSERT_EQ(f.start(10, MissionOrigin::mcp, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_FALSE(sleepEngine.keepsDisplayAwake());
}

// ---- Relaunch ----

TEST_F(MissionFlowTests, ARelaunchRestoresOrEndsTheLeftMissionByOrigin) {
    struct Row {
        MissionOrigin origin;
        double lease;
        bool expired;
        std::optional<std::string> endReason;
    };
    // An expired lease is judged before the origin, so the last row ends for expiredLease and not
    // for the sentinel's own reason. A sentinel's mission with time left ends too, whereas manual
    // and automation missions are kept.
    for (Row row : {Row{MissionOrigin::manual, 600, false, std::nullopt},
                    Row{MissionOrigin::automation, 600, false, std::nullopt},
                    Row{MissionOrigin::sentinel, 600, false, "sentinelObserverContextUnavailableAfterRelaunch"},
                    Row{MissionOrigin::shortcut, 60, true, "expiredLease"},
                    Row{MissionOrigin::sentinel, 60, true, "expiredLease"}}) {
        // Left in the archive, as a previous run would.
        MissionRuntime left;
        left.startMission("Left over", row.origin, clock.now(), Seconds(row.lease), MissionLeaseMode::fixed);
        MissionArchiveStore(archive).save(left);
        appState.isManuallyActivated = false;
        appState.deactivate();
        // The clock moves while no mission of this row is loaded, so the expiry has to be noticed
        // on restore. Exactly 60 s of a 60 s lease already counts as expired.
        if (row.expired) clock.advance(60);
        auto& f = make();
        f.restoreAfterRelaunch();
        std::string label = std::string(toString(row.origin)) + " " + formatJSONNumber(row.lease);
        if (row.endReason) {
            EXPECT_FALSE(f.activeMission()) << label;
            EXPECT_EQ(lastReceipt().reason, row.endReason) << label;
            EXPECT_FALSE(sleepEngine.isAssertionActive()) << label;
        } else if (row.origin == MissionOrigin::automation) {
            // Held until the rules renew or end it, so nothing lets go of the Mac in between.
            EXPECT_TRUE(f.activeMission()) << label;
            EXPECT_TRUE(sleepEngine.isAssertionActive()) << label;
            EXPECT_FALSE(appState.isManuallyActivated) << label;
        } else {
            EXPECT_TRUE(f.activeMission()) << label;
            EXPECT_TRUE(sleepEngine.isAssertionActive()) << label;
            EXPECT_TRUE(appState.isManuallyActivated) << label;
            EXPECT_TRUE(appState.status.value().isActive()) << label;
            // No time has passed since the mission was written, so its whole 600 s lease is still
            // ahead.
            loop.advance(600);  // the lease timer was armed again
            EXPECT_FALSE(f.activeMission()) << label;
        }
        // The sleep engine outlives the flow. Without this release, the next row could find an
        // assertion that it did not take.
        flow.reset();
        sleepEngine.releaseAssertion();
    }
}

// ---- Rules ----

TEST_F(MissionFlowTests, RulesKeepAnAutomationMissionOnAShortLease) {
    auto& f = make();
    AutomationRule backup{UUID::random(), "Backup", RuleType::app, true, {}};
    AutomationRule render{UUID::random(), "Render", RuleType::app, true, {}};
    appState.rules = std::vector<AutomationRule>{backup, render};
    // The ids are random, so their order in the set varies from run to run. The expected "Backup,
    // Render" therefore cannot depend on it.
    appState.activeRuleIDs = std::set<UUID>{render.id, backup.id};

    rules.delegate().ruleEngineDidUpdate(true);
    auto mission = *f.activeMission();
    EXPECT_EQ(mission.name, "Backup, Render");
    EXPECT_EQ(mission.origin, MissionOrigin::automation);
    // Automation missions get a lease of 120 s, renewed by each round in which a rule holds. The
    // round 10 s later moves the end to 130 s after the start.
    EXPECT_EQ(mission.lease->expiresAt, clock.now() + 120);
    EXPECT_TRUE(sleepEngine.isAssertionActive());
    EXPECT_FALSE(appState.isManuallyActivated);

    loop.advance(10);
    rules.delegate().ruleEngineDidUpdate(true);
    EXPECT_EQ(f.activeMission()->lease->expiresAt, clock.now() + 120);

    // The user ends it: no new automation mission until the rules have cleared once.
    f.end();
    EXPECT_TRUE(f.automationSuppressedUntilRulesClear());
    rules.delegate().ruleEngineDidUpdate(true);
    EXPECT_FALSE(f.activeMission());
    rules.delegate().ruleEngineDidUpdate(false);
    EXPECT_FALSE(f.automationSuppressedUntilRulesClear());
    // The engine reports an active rule while no id is listed, so there are no names to join and
    // the general name is used.
    appState.activeRuleIDs = std::set<UUID>{};
    rules.delegate().ruleEngineDidUpdate(true);
    EXPECT_EQ(f.activeMission()->name, "Automation mission");

    // While a system action is pending the rules change nothing.
    pendingAction = PendingSystemAction{SentinelAction::sleepSystem, PendingSystemActionStage::countingDown};
    rules.delegate().ruleEngineDidUpdate(false);
    EXPECT_TRUE(f.activeMission());
    pendingAction.reset();

    // The same call that was ignored during the pending action now ends the mission, and as
    // completed, since the rules cleared of themselves.
    rules.delegate().ruleEngineDidUpdate(false);
    EXPECT_FALSE(f.activeMission());
    EXPECT_EQ(lastReceipt().outcome, MissionOutcome::completed);
    EXPECT_FALSE(sleepEngine.isAssertionActive());
}

// After the safety gate ends a mission, or refuses the rules' start, the rules stay off until its
// cause has passed: each round would otherwise take the Mac again and end it again.
TEST_F(MissionFlowTests, TheRulesStayOffAfterASafetyEndUntilItsCausePasses) {
    struct Row {
        const char* name;
        std::function<void()> endIt;
        std::function<void()> notYet;  // still held back after this
        std::function<void()> recover;
        std::optional<std::string> reason;  // of the ended mission; none: the start was refused
    };
    // Level 10 is under the default floor of 15. With the margin of 5 set below, the hold lasts
    // until 15 + 5 = 20: at 19 the rules are still kept off, though a level of 19 is above the
    // floor.
    auto lowBattery = [this] {
        battery.onBattery = true;
        battery.level = 10;
    };
    auto insideTheMargin = [this] { battery.level = 19; };
    auto critical = [this] { thermal.state = 3; };
    const Row rows[] = {
        {"battery, recharged by the margin", lowBattery, insideTheMargin, [this] { battery.level = 20; },
         "lowBattery"},
        {"battery, charger", lowBattery, insideTheMargin, [this] { battery.onBattery = false; },
         "lowBattery"},
        {"battery, floor switched off", lowBattery, insideTheMargin,
         [this] { defaults.set("batteryThresholdEnabled", false); }, "lowBattery"},
        {"battery, the rules cleared", lowBattery, insideTheMargin,
         [this] {
             // A round without an active rule drops the hold itself. After it the plain floor
             // applies again, so 16 is enough, although the margin would have asked for 20.
             rules.delegate().ruleEngineDidUpdate(false);
             battery.level = 16;
         },
         "lowBattery"},
        {"thermal, cooled", critical, [] {}, [this] { thermal.state = 2; },
         "criticalThermalPressure"},
        {"thermal, refused start, cooled", critical, [] {},
         [this] { thermal.state = 1; }, std::nullopt},
        {"battery, refused start, recharged", lowBattery, insideTheMargin,
         [this] { battery.level = 25; }, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows change the settings and the doubles, which outlive the flow, so each row begins by
        // putting back a charged battery on mains power and a cool Mac.
        defaults.set("batteryThresholdEnabled", true);
        battery.level = 80;
        battery.onBattery = false;
        battery.recoveryMargin = 5;
        thermal.state = 0;
        auto startFailures = [this] {
            auto events = supportEvents();
            return std::count(events.begin(), events.end(), SupportEventCode::missionStartFailed);
        };
        // The support log runs on across the rows, so the failures are counted as a difference
        // from this point.
        auto failuresBefore = startFailures();
        auto& f = make();
        appState.isManuallyActivated = false;
        if (row.reason) {
            rules.delegate().ruleEngineDidUpdate(true);
            ASSERT_TRUE(f.activeMission());
            row.endIt();
            // The changed reading ends nothing by itself here; the gate is run by hand to act on
            // it.
            f.evaluateSafety();
            ASSERT_FALSE(f.activeMission());
            EXPECT_EQ(lastReceipt().reason, row.reason);
        } else {
            row.endIt();
        }
        // With the round after notYet this makes four rounds under the hold. In a refused row the
        // first one is turned down and recorded, and the other three must add no further failure,
        // which gives the 1 below.
        for (int round = 0; round < 3; ++round) rules.delegate().ruleEngineDidUpdate(true);
        row.notYet();
        rules.delegate().ruleEngineDidUpdate(true);
        EXPECT_FALSE(f.activeMission());
        EXPECT_FALSE(sleepEngine.isAssertionActive());
        EXPECT_EQ(startFailures() - failuresBefore, row.reason ? 0 : 1);  // a refused rules' start is recorded once

        row.recover();
        rules.delegate().ruleEngineDidUpdate(true);
        ASSERT_TRUE(f.activeMission());
        EXPECT_EQ(f.activeMission()->origin, MissionOrigin::automation);
        EXPECT_EQ(f.automationSafetyHold().value(), AutomationSafetyHold::none);
        // A person's end holds the rules back, so a round without rules follows to clear that
        // before the next row.
        f.end();
        rules.delegate().ruleEngineDidUpdate(false);
    }
}

// A lease that runs out is no one's stop: a rule that holds is asked at once and keeps the Mac.
TEST_F(MissionFlowTests, ALeaseThatRunsOutAsksTheRulesInsteadOfHoldingThemBack) {
    auto& f = make();
    AutomationRule editor{UUID::random(), "Editor", RuleType::app, true, {}};
    appState.rules = std::vector<AutomationRule>{editor};
    ASSERT_EQ(f.start(1, MissionOrigin::shortcut, std::nullopt, std::nullopt), std::nullopt);
    const auto timed = sleepEngine.assertionID();
    // The rule becomes active without a round being reported, so the flow learns of it only by
    // asking when the lease runs out.
    appState.activeRuleIDs = std::set<UUID>{editor.id};
    log.clear();
    // The engine is marked as still evaluating, which keeps its answer open: the test can look at
    // the time between the question and the reply.
    rules.evaluating = true;
    loop.advance(60);
    EXPECT_EQ(lastReceipt().reason, "expiredLease");
    EXPECT_FALSE(f.automationSuppressedUntilRulesClear());
    EXPECT_EQ(log.calls.back(), "rules.requestEvaluation");
    // Until the rules answer, the timer's hold stays: their mission takes it over as it is.
    EXPECT_TRUE(sleepEngine.isAssertionActive());
    rules.delegate().ruleEngineDidUpdate(true);
    rules.finishEvaluation();
    ASSERT_TRUE(f.activeMission());
    EXPECT_EQ(f.activeMission()->origin, MissionOrigin::automation);
    // The same assertion id shows that the hold was handed over, not released and taken anew.
    EXPECT_EQ(sleepEngine.assertionID(), timed);
    // The end suppresses the rules and the empty round lifts that again, so the second part starts
    // without a hold.
    f.end();
    rules.delegate().ruleEngineDidUpdate(false);

    // No rule holds: the hold goes once they have said so, and only then.
    ASSERT_EQ(f.start(1, MissionOrigin::shortcut, std::nullopt, std::nullopt), std::nullopt);
    // With no rule active, the reply comes as false. Until then the assertion outlasts its
    // mission, and after it both the assertion and the active status go.
    appState.activeRuleIDs = std::set<UUID>{};
    rules.evaluating = true;
    loop.advance(60);
    EXPECT_TRUE(sleepEngine.isAssertionActive());
    rules.delegate().ruleEngineDidUpdate(false);
    rules.finishEvaluation();
    EXPECT_FALSE(f.activeMission());
    EXPECT_FALSE(sleepEngine.isAssertionActive());
    EXPECT_FALSE(appState.status.value().isActive());

    // A person's stop still holds them back.
    appState.activeRuleIDs = std::set<UUID>{editor.id};
    rules.delegate().ruleEngineDidUpdate(true);
    ASSERT_TRUE(f.activeMission());
    f.stop("userRequestedStop");
    EXPECT_TRUE(f.automationSuppressedUntilRulesClear());
}

// A start by anyone but the rules takes their mission over: the rules' clearing leaves it, and
// it is stored as the starter's, for a relaunch to restore.
TEST_F(MissionFlowTests, AStartOverTheRulesMissionMakesItTheStarters) {
    // The rules start the mission and a system start then takes it over: the id stays, while name
    // and origin change. That differs from extending a manual mission, which keeps both.
    auto& f = make();
    AutomationRule editor{UUID::random(), "Editor", RuleType::app, true, {}};
    appState.rules = std::vector<AutomationRule>{editor};
    appState.activeRuleIDs = std::set<UUID>{editor.id};
    rules.delegate().ruleEngineDidUpdate(true);
    auto mission = *f.activeMission();
    ASSERT_EQ(f.start(0, MissionOrigin::system, "Lid mission", std::nullopt), std::nullopt);
    EXPECT_EQ(f.activeMission()->id, mission.id);
    // Named for its new holder, so its receipt says who held it.
    EXPECT_EQ(f.activeMission()->name, "Lid mission");
    EXPECT_EQ(f.activeMission()->origin, MissionOrigin::system);
    EXPECT_EQ(MissionArchiveStore(archive).load().activeMission()->origin, MissionOrigin::system);
    // This round would complete a mission that still belonged to the rules.
    rules.delegate().ruleEngineDidUpdate(false);
    EXPECT_TRUE(f.activeMission());

    // Hold and manual flag are cleared by hand, so that finding them set afterwards proves the
    // restore. The check goes through flow because make() has destroyed what f referred to.
    sleepEngine.releaseAssertion();
    appState.isManuallyActivated = false;
    make().restoreAfterRelaunch();
    EXPECT_TRUE(flow->activeMission());
    EXPECT_TRUE(sleepEngine.isAssertionActive());
    EXPECT_TRUE(appState.isManuallyActivated);
}

}  // namespace
}  // namespace zolvat

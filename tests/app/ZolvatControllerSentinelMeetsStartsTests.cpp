// An armed sentinel meeting every other start: the real controller, observation monitor and
// session on virtual time over the simulated Mac. The sentinel decides when its mission ends, so
// every start that arrives over it is refused with a reason that names it and says how to end it,
// and the mission keeps the end its plan promised.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/cockpit/NowCockpitView.hpp"
#include "app/intents/MissionActionIntents.hpp"
#include "app/intents/QueryIntents.hpp"
#include "app/intents/QuickActions.hpp"
#include "app/menubar/MenuBarView.hpp"
#include "app/sentinel/MissionSentinelDraftModel.hpp"
#include "app/sentinel/SentinelArmingError.hpp"
#include "core/mcp/ZolvatMCPValidatedToolCall.hpp"
#include "tests/app/SentinelMissionRig.hpp"
#include "tests/app/intents/RanQuickAction.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

using testing::Family;
using testing::familyName;
using testing::SentinelMissionRig;

// A clause of the family that stays unsettled for as long as the test runs: the process keeps
// running, the file is never there, the transfer never arrives, no signal comes.
SentinelConditionClause unsettledClause(Family family, SentinelMissionRig& rig) {
    const UUID id = UUID::random();
    switch (family) {
        case Family::processExit:
            rig.mac.launchApplication({4242, std::nullopt, "/usr/bin/render", Date(500), false, "render"});
            return {id, {SentinelCondition::ProcessExited{SentinelProcessIdentity{
                            4242, URL::fileURLWithPath("/usr/bin/render"), Date(500),
                            SentinelProcessCompletionRequirement::terminationObserved}}}};
        case Family::fileStable:
            return {id, {SentinelCondition::FileStable{SentinelFileCondition::make(
                            URL::fileURLWithPath((rig.folder / "render.mov").string()), 30, std::nullopt,
                            std::nullopt)}}};
        case Family::transferComplete: {
            const std::filesystem::path day = rig.folder / "day";
            std::filesystem::create_directories(day);
            return {id, {SentinelCondition::TransferComplete{SentinelTransferCondition{
                            URL::fileURLWithPath(day.string()), {{"a.mov", 5, std::string(64, 'a')}}, false}}}};
        }
        case Family::externalSignal:
            return {id, {SentinelCondition::ExternalSignal{
                            SentinelExternalSignal{"com.mervadon.zolvat.shortcut", "render", "done"}}}};
    }
    return {};
}

// What a start answered: whether it was refused, and everything it said.
struct Answer {
    bool refused = false;
    std::string text;
};

Answer answerOf(const std::optional<MissionStartRefusal>& refusal) {
    if (!refusal) return {};
    return {true, refusal->title() + ". " + refusal->recoverySuggestion()};
}
Answer answerOf(const IntentResult& result) { return {result.refused, result.dialog + " " + result.reason}; }

struct Start {
    const char* name;
    std::function<Answer(SentinelMissionRig&)> perform;
    // Whether the answer names the sentinel; a start that was never asked for by a person (the
    // lid, the rules) and an agent's (answered as unavailable) are only kept from changing anything.
    bool answersWithReason;
};

const std::vector<Start>& starts() {
    static const std::vector<Start> all{
        {"the windows' start until stopped",
         [](SentinelMissionRig& rig) { return answerOf(rig.c().startMission(0, MissionOrigin::manual)); }, true},
        {"the windows' timed start",
         [](SentinelMissionRig& rig) { return answerOf(rig.c().startMission(240, MissionOrigin::manual)); }, true},
        {"Private Work", [](SentinelMissionRig& rig) { return answerOf(rig.c().startPrivateWork(0)); }, true},
        {"Set Awake Timer",
         [](SentinelMissionRig& rig) {
             SetAwakeTimer intent;
             intent.minutes = 30;
             return answerOf(intent.perform(rig.c()));
         },
         true},
        {"Start Zolvat Mission",
         [](SentinelMissionRig& rig) { return answerOf(ActivateClamshellMode{0}.perform(rig.c())); }, true},
        {"the launcher's Keep Awake",
         [](SentinelMissionRig& rig) {
             auto result = testing::ranQuickAction(rig.loop, rig.c(), "KeepAwake");
             return result ? Answer{result->refused, result->dialog + " " + result->reason} : Answer{};
         },
         true},
        {"an agent's startMission",
         [](SentinelMissionRig& rig) {
             auto result = rig.c().performMCPMutation(validateToolCall(
                 ZolvatMCPTool::startMission, {{"name", std::string("Agent")}, {"durationMinutes", 30}}));
             return Answer{std::holds_alternative<ZolvatMCPBridgeResult::Refused>(result.value), ""};
         },
         false},
        {"the lid closing",
         [](SentinelMissionRig& rig) {
             rig.mac.setLidClosed(true);
             rig.run(3);
             return Answer{true, ""};
         },
         false},
        {"a rule holding",
         [](SentinelMissionRig& rig) {
             rig.c().ruleEngineDidUpdate(true);
             return Answer{true, ""};
         },
         false},
    };
    return all;
}

TEST(ZolvatControllerSentinelMeetsStartsTests, EveryStartOverAnArmedSentinelIsRefusedAndTheSentinelKeepsItsEnd) {
    for (Family family : {Family::processExit, Family::fileStable, Family::transferComplete, Family::externalSignal}) {
        for (const Start& start : starts()) {
            SCOPED_TRACE(std::string(familyName(family)) + ", " + start.name);
            SentinelMissionRig rig;
            std::optional<std::exception_ptr> armed;
            rig.c().armSentinel("Render finished", {unsettledClause(family, rig)}, SentinelAction::finishMission, false,
                                Seconds(60), [&](std::exception_ptr error) { armed = error; });
            rig.settle();
            ASSERT_TRUE(armed && !*armed);
            const Mission before = *rig.c().activeMission();
            rig.run(5);

            const Answer answer = start.perform(rig);
            EXPECT_TRUE(answer.refused);
            if (start.answersWithReason) {
                EXPECT_NE(answer.text.find("Render finished"), std::string::npos) << answer.text;
                EXPECT_NE(answer.text.find("End mission"), std::string::npos) << answer.text;
                EXPECT_EQ(answer.text.find("until"), std::string::npos) << answer.text;
            }

            // Nothing about the mission changed: its lease, its origin, its sentinel.
            ASSERT_TRUE(rig.c().activeMission());
            const Mission after = *rig.c().activeMission();
            EXPECT_EQ(after.id, before.id);
            EXPECT_EQ(after.origin, MissionOrigin::sentinel);
            EXPECT_EQ(after.lease, before.lease);
            EXPECT_EQ(after.leaseMode, MissionLeaseMode::fixed);
            EXPECT_TRUE(rig.c().sentinelMonitor());

            // And the plan's end is the one kept: at its expiry the sentinel ends the mission and
            // lets the Mac go.
            rig.run(70, [&] { return !rig.c().activeMission(); });
            EXPECT_FALSE(rig.c().activeMission());
            EXPECT_FALSE(rig.c().sleepEngine().isAssertionActive());
            ASSERT_EQ(rig.c().missionRuntime().value().receipts().size(), 1u);
            EXPECT_EQ(rig.c().missionRuntime().value().receipts().back().missionID, before.id);
            EXPECT_EQ(rig.c().sentinelSession().value()->receipt()->outcome, SentinelReceiptOutcome::expired);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Arming passes the gate every start passes: at the battery floor or in the critical thermal
// state nothing is armed, and the card says why in the start's own words.
TEST(ZolvatControllerSentinelMeetsStartsTests, ArmingIsRefusedByTheBatteryFloorAndTheThermalGuard) {
    const struct {
        const char* name;
        std::function<void(SentinelMissionRig&)> condition;
        MissionStartRefusal refusal;
    } cases[]{
        {"at the battery floor", [](SentinelMissionRig& rig) { rig.services.battery->report(5, true); },
         MissionStartRefusal::batteryFloor(15, 5)},
        {"thermally critical", [](SentinelMissionRig& rig) { rig.services.thermal->report(3); },
         MissionStartRefusal::of(MissionStartRefusal::Case::thermalCritical)},
    };
    for (const auto& row : cases) {
        for (SentinelAction action : {SentinelAction::finishMission, SentinelAction::finishMissionAndNotify}) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::string(toString(action)));
            SentinelMissionRig rig;
            row.condition(rig);
            std::optional<std::exception_ptr> armed;
            rig.c().armSentinel("Render finished", {unsettledClause(Family::externalSignal, rig)}, action, false,
                                Hours(1), [&](std::exception_ptr error) { armed = error; });
            rig.settle();
            ASSERT_TRUE(armed && *armed);
            try {
                std::rethrow_exception(*armed);
            } catch (const SentinelArmingError& error) {
                EXPECT_EQ(error.kind(), SentinelArmingError::Case::startRefusedForSafety);
                EXPECT_EQ(error.startRefusal(), row.refusal);
            } catch (...) {
                ADD_FAILURE() << "another error";
            }
            EXPECT_EQ(MissionSentinelDraftModel::armingErrorMessage(*armed),
                      row.refusal.title() + ". " + row.refusal.recoverySuggestion() + " No mission was armed.");
            EXPECT_FALSE(rig.c().activeMission());
            EXPECT_TRUE(rig.c().missionRuntime().value().receipts().empty());
            EXPECT_FALSE(rig.c().sentinelMonitor());
            EXPECT_FALSE(rig.c().sleepEngine().isAssertionActive());
        }
    }
}

// Arming whose keep-awake lock finds no descriptor left says so, as a start does; the system did
// not refuse it.
TEST(ZolvatControllerSentinelMeetsStartsTests, ArmingWithoutRoomForTheLocksDescriptorSaysSo) {
    SentinelMissionRig rig;
    rig.mac.setRefusesPowerAssertions(true, platform::PowerAssertionRefusal::descriptorsExhausted);
    std::optional<std::exception_ptr> armed;
    rig.c().armSentinel("Render finished", {unsettledClause(Family::externalSignal, rig)}, SentinelAction::finishMission,
                        false, Hours(1), [&](std::exception_ptr error) { armed = error; });
    rig.settle();
    ASSERT_TRUE(armed && *armed);
    const MissionStartRefusal refusal = MissionStartRefusal::of(MissionStartRefusal::Case::descriptorsExhausted);
    EXPECT_EQ(MissionSentinelDraftModel::armingErrorMessage(*armed),
              refusal.title() + ". " + refusal.recoverySuggestion() + " No mission was armed.");
    EXPECT_FALSE(rig.c().activeMission());
    EXPECT_FALSE(rig.c().sentinelMonitor());
}

// A finished sentinel's sleep or shutdown is what comes next wherever a mission would be told:
// the status intent and its snippet, and the menu-bar window's card and the Now cockpit's hero,
// whose start buttons it replaces; a start refused meanwhile points to the countdown's Cancel
// until the request is sent.
TEST(ZolvatControllerSentinelMeetsStartsTests, APendingSleepOrShutdownIsToldWhereTheMissionWas) {
    struct Stage {
        int secondsAfterSignal;
        std::string status;   // the status sentence after "No mission is active. "
        std::string refusal;  // the recovery suggestion of a start
    };
    const struct {
        SentinelAction action;
        const char* label;
        std::vector<Stage> stages;
    } cases[]{
        {SentinelAction::sleepSystem,
         "Sleep requested",
         {{2, "The Mac goes to sleep in 28 s for the finished sentinel.",
           "Zolvat is putting the Mac to sleep for the finished sentinel. To keep it awake, choose Cancel system "
           "action on the countdown card, or start the mission again once the Mac is awake."},
          {31, "The Mac is going to sleep for the finished sentinel.",
           "Zolvat has asked the Mac to sleep for the finished sentinel. Start the mission again once the Mac is "
           "awake."}}},
        {SentinelAction::requestShutdown,
         "Shutdown requested",
         {{21, "The Mac shuts down in 9 s for the finished sentinel.",
           "Zolvat is shutting down the Mac for the finished sentinel. To keep it running, choose Cancel system "
           "action on the countdown card, then start the mission again."},
          {31, "The Mac shuts down for the finished sentinel once its prompt is answered.",
           "Answer the pending shutdown or restart prompt, then start the mission again."}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(toString(row.action));
        SentinelMissionRig rig;
        std::optional<std::exception_ptr> armed;
        rig.c().armSentinel("Render finished", {unsettledClause(Family::externalSignal, rig)}, row.action, true,
                            Hours(1), [&](std::exception_ptr error) { armed = error; });
        rig.settle();
        ASSERT_TRUE(armed && !*armed);
        rig.c().receiveSentinelSignal("render", "done", rig.clock.now());
        rig.settle();
        ASSERT_TRUE(rig.c().hasPendingSystemAction());
        int elapsed = 0;
        for (const Stage& stage : row.stages) {
            SCOPED_TRACE(stage.secondsAfterSignal);
            rig.run(stage.secondsAfterSignal - elapsed);
            elapsed = stage.secondsAfterSignal;
            ASSERT_TRUE(rig.c().hasPendingSystemAction());

            auto status = GetClamshellStatus{}.perform(rig.c());
            EXPECT_EQ(status.dialog, "No mission is active. " + stage.status);
            auto snippet = std::get<MissionStatusSnippet>(*status.snippet);
            EXPECT_EQ(snippet.state, row.label);
            EXPECT_EQ(snippet.detail, stage.status);

            MenuBarView view(rig.c(), rig.defaults);
            ui::Node body = view.body();
            EXPECT_EQ(ui::node(body, "menu.mission.summary").text, stage.status);
            EXPECT_FALSE(ui::findByIdentifier(body, "menu.mission.start"));
            EXPECT_FALSE(ui::showsText(body, "Your Mac is autonomous"));

            NowCockpitView now(rig.c());
            ui::Node hero = now.body();
            EXPECT_EQ(ui::node(hero, "now.hero.title").text, stage.status);
            EXPECT_FALSE(ui::findByIdentifier(hero, "now.start"));
            EXPECT_FALSE(ui::showsText(hero, "Your Mac is autonomous"));

            auto refusal = rig.c().startMission(60, MissionOrigin::manual);
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->recoverySuggestion(), stage.refusal);
        }
        rig.c().cancelPendingSystemAction();
        rig.settle();
        if (rig.c().hasPendingSystemAction()) continue;  // a sent sleep cannot be taken back
        MenuBarView view(rig.c(), rig.defaults);
        EXPECT_TRUE(ui::findByIdentifier(view.body(), "menu.mission.start"));
        NowCockpitView now(rig.c());
        EXPECT_TRUE(ui::findByIdentifier(now.body(), "now.start"));
    }
}

}  // namespace
}  // namespace zolvat

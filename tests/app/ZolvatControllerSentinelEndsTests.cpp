/*
 * Arms a sentinel mission on a fresh simulated rig for each combination of condition family, end
 * and completion action, brings that end about, and checks the traces it leaves. targetFor
 * prepares the rig and returns the clause to arm with the step that completes it, while
 * outsideEnds is a table of stops that come from people, agents and safety guards. The test joins
 * those stops with the three ends the sentinel reaches itself, then derives one expected result
 * per end. Order matters: the target is prepared before arming, the loop is settled before results
 * are read, and the late completion comes after the first round of checks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ZolvatController.hpp"
#include "app/cockpit/NowCockpitView.hpp"
#include "app/menubar/MenuBarView.hpp"
#include "app/sentinel/MissionSentinelDraftCard.hpp"
#include "app/sentinel/SentinelObservationMonitor.hpp"
#include "base/ASCII.hpp"
#include "base/Crypto.hpp"
#include "core/mcp/ZolvatMCPValidatedToolCall.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "core/records/TextChecks.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/app/SentinelMissionRig.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

using testing::Family;
using testing::familyName;
using testing::SentinelMissionRig;
using testing::writeTextFile;

// The first three ends come from the sentinel's own observation or its expiry; the rest are
// performed from outside through a row in outsideEnds. The test loops over ownEnds and that table,
// not over this enum, so a new value is exercised once it has been added to one of them.
enum class End {
    verified,
    failedClosed,
    expired,
    menuBarEnd,
    cockpitEnd,
    agentStop,
    agentEmergencyStop,
    companionEmergencyStop,
    batteryFloor,
    thermalGuard,
    quit,
};

// One family's target in the rig: the clause to arm, what completes it, and how it fails closed.
struct Target {
    SentinelConditionClause clause;
    // May hold a reference to the rig, so a Target must not outlive the rig it was made for.
    std::function<void()> complete;
    std::string failure;  // the failed receipt's summary; empty where the family cannot fail by observation
};

// Gives the transfer condition its expected hash, computed from the same text that the completing
// step writes.
std::string contentDigest(const std::string& text) { return hexEncodedDigest(Crypto::sha256(text)); }

// `end` decides whether the target is the authorized one and whether it can settle by itself.
Target targetFor(Family family, End end, SentinelMissionRig& rig) {
    const UUID id = UUID::random();
    switch (family) {
        case Family::processExit: {
            // The process has to be running before the clause is armed. Its start time of 500 is
            // the part of the identity that the failed-closed case gets wrong by authorizing 400,
            // with the same process identifier and path.
            rig.mac.launchApplication({4242, std::nullopt, "/usr/bin/render", Date(500), false, "render"});
            // Failed closed: the identifier now belongs to another launch than the one authorized.
            const Date startedAt = end == End::failedClosed ? Date(400) : Date(500);
            return {{id, {SentinelCondition::ProcessExited{SentinelProcessIdentity{
                              4242, URL::fileURLWithPath("/usr/bin/render"), startedAt,
                              SentinelProcessCompletionRequirement::terminationObserved}}}},
                    [&rig] { rig.mac.terminateApplication(4242); },
                    "The observed process no longer matches the authorized identity."};
        }
        case Family::fileStable: {
            const std::filesystem::path path = rig.folder / "render.mov";
            // Expiring: nothing to read, so nothing settles before the authorization runs out.
            if (end != End::expired) writeTextFile(path, "frames");
            // "frames" is 6 bytes long, so demanding 7 gives a size mismatch. In the other cases
            // no size is demanded and the content is free.
            const auto size = end == End::failedClosed ? std::optional<std::int64_t>(7) : std::nullopt;
            return {{id, {SentinelCondition::FileStable{
                              SentinelFileCondition::make(URL::fileURLWithPath(path.string()), 30, size, std::nullopt)}}},
                    [] {},  // untouched, it settles by itself
                    "The file size does not match."};
        }
        case Family::transferComplete: {
            const std::filesystem::path day = rig.folder / "day";
            std::filesystem::create_directories(day);
            // The manifest wants a.mov with 5 bytes and the hash of "alpha", and the folder stays
            // empty until the completing step runs. The wrong text "alphq" also has 5 bytes, so
            // the size agrees and the hash alone gives the failure. The lambda copies the path and
            // the end, because both are locals here.
            return {{id, {SentinelCondition::TransferComplete{SentinelTransferCondition{
                              URL::fileURLWithPath(day.string()), {{"a.mov", 5, contentDigest("alpha")}}, false}}}},
                    [day, end] { writeTextFile(day / "a.mov", end == End::failedClosed ? "alphq" : "alpha"); },
                    "A transferred file hash does not match."};
        }
        // Completion is a signal with the same name and value as the clause, stamped with the
        // rig's clock. The failure text is left empty, which makes the test skip the failed-closed
        // end for this family.
        case Family::externalSignal:
            return {{id, {SentinelCondition::ExternalSignal{
                              SentinelExternalSignal{"com.mervadon.zolvat.shortcut", "render", "done"}}}},
                    [&rig] { rig.c().receiveSentinelSignal("render", "done", rig.clock.now()); },
                    ""};
    }
    // Reached when the family matches none of the cases. The empty Target has no completing
    // function to call.
    return {};
}

// What an end from outside the sentinel does, and the reasons it leaves.
struct OutsideEnd {
    End end;
    const char* name;
    // Runs against a rig whose mission is still active: several rows read the active mission's
    // identifier at the moment of the call, as it does not exist before arming.
    std::function<void(SentinelMissionRig&)> perform;
    const char* sentinelReason;               // the failed sentinel receipt's summary
    std::optional<std::string> missionReason;  // none: the mission completed
};

// Built once and returned by reference, so the begin and end iterators that the test takes from
// two separate calls belong to the same vector. For the battery and thermal rows the two reasons
// differ: the sentinel records a safety abort, while the mission records which guard caused it.
const std::vector<OutsideEnd>& outsideEnds() {
    static const std::vector<OutsideEnd> ends{
        {End::menuBarEnd, "End mission in the menu-bar window",
         [](SentinelMissionRig& rig) {
             // The view is rendered from the live controller and its button is found by
             // identifier, so the row also fails if the window stops offering the end.
             MenuBarView view(rig.c(), rig.defaults);
             ui::press(ui::node(view.body(), "menu.mission.end"));
         },
         "userRequestedStop", std::nullopt},
        {End::cockpitEnd, "End mission in the cockpit",
         [](SentinelMissionRig& rig) {
             NowCockpitView view(rig.c());
             ui::press(ui::node(view.body(), "now.end"));
         },
         "userRequestedStop", std::nullopt},
        {End::agentStop, "an agent's stopMission",
         [](SentinelMissionRig& rig) {
             rig.c().performMCPMutation(validateToolCall(
                 ZolvatMCPTool::stopMission, {{"missionID", asciiLowercased(rig.c().activeMission()->id.uuidString())}}));
         },
         "mcpRequestedStop", "mcpRequestedStop"},
        {End::agentEmergencyStop, "an agent's emergencyStop",
         [](SentinelMissionRig& rig) { rig.c().performMCPMutation(validateToolCall(ZolvatMCPTool::emergencyStop, {})); },
         "mcpEmergencyStop", "mcpEmergencyStop"},
        {End::companionEmergencyStop, "the companion's emergency stop",
         [](SentinelMissionRig& rig) {
             rig.c().handleCompanionMissionRequest(
                 {ZolvatCompanionMessage::RequestEmergencyStop{rig.c().activeMission()->id, UUID::random()}});
         },
         "companionEmergencyStop", "companionEmergencyStop"},
        {End::batteryFloor, "the battery floor", [](SentinelMissionRig& rig) { rig.services.battery->report(10, true); },
         "sentinelSafetyPolicyAborted", "lowBattery"},
        {End::thermalGuard, "the thermal guard", [](SentinelMissionRig& rig) { rig.services.thermal->report(3); },
         "sentinelSafetyPolicyAborted", "criticalThermalPressure"},
        {End::quit, "quitting", [](SentinelMissionRig& rig) { rig.c().applicationTerminated(); },
         "applicationTerminated", "applicationTerminated"},
    };
    return ends;
}

// Every family to every end with every completion action, on the real controller, monitor and
// session: what each end leaves in the receipts, the archive, the locks, the monitor, the
// notifications, the hand-off and the card, and that nothing happens after it.
TEST(ZolvatControllerSentinelEndsTests, EveryFamilyReachesEveryEndWithEveryAction) {
    // Filled from the end and the family's failure text. The action plays no part here, since it
    // changes the notices and the hand-off but not the receipts.
    struct Expected {
        SentinelReceiptOutcome outcome;
        std::string summary;  // the sentinel receipt's; empty: not compared (verified)
        MissionOutcome missionOutcome;
        std::vector<std::string> missionReasons;  // one of these; empty: none
    };
    const struct {
        End end;
        const char* name;
    } ownEnds[]{{End::verified, "verified"}, {End::failedClosed, "failed closed"}, {End::expired, "expired"}};
    const SentinelAction actions[]{SentinelAction::finishMission, SentinelAction::finishMissionAndNotify,
                                   SentinelAction::sleepSystem, SentinelAction::requestShutdown};

    // Three own ends and eight outside ones make 11. With 4 families and 4 actions that is 176
    // combinations, of which the 4 for a failed-closed signal are skipped.
    std::vector<std::pair<End, std::string>> ends;
    for (const auto& own : ownEnds) ends.emplace_back(own.end, own.name);
    for (const auto& outside : outsideEnds()) ends.emplace_back(outside.end, outside.name);

    for (Family family : {Family::processExit, Family::fileStable, Family::transferComplete, Family::externalSignal}) {
        for (const auto& endAndName : ends) {
            const End end = endAndName.first;
            const std::string& endName = endAndName.second;
            for (SentinelAction action : actions) {
                SCOPED_TRACE(std::string(familyName(family)) + ", " + endName + ", " + std::string(toString(action)));
                // A new rig for each combination, so the later counts of exactly one receipt,
                // notice or request are not disturbed by an earlier round. Declared before the
                // target, it is also destroyed after it, which keeps the target's captured
                // reference valid.
                SentinelMissionRig rig;
                Target target = targetFor(family, end, rig);
                if (end == End::failedClosed && target.failure.empty()) continue;  // a signal is never refused

                // The expiring case gets 60 s and is run for 62. The others get an hour, well
                // beyond the at most 270 s they run (10, 60 and 200), so expiry cannot get in the
                // way of the end under test.
                const Seconds duration = end == End::expired ? Seconds(60) : Seconds(Hours(1));
                // Three states: no value means the callback has not come, a null pointer means
                // armed, and any other pointer carries the arming error.
                std::optional<std::exception_ptr> armed;
                rig.c().armSentinel("Render finished", {target.clause}, action, isSensitive(action), duration,
                                    [&](std::exception_ptr error) { armed = error; });
                // Lets the arming callback arrive before its result is read.
                rig.settle();
                ASSERT_TRUE(armed && !*armed);
                // Kept now because the active mission is gone once the end has come, and the
                // receipt is compared with it later.
                const UUID missionID = rig.c().sentinelSession().value()->plan().missionID;
                const auto terminal = [&] { return rig.c().sentinelSession().value()->isTerminal(); };

                // What the end is expected to leave.
                Expected expected;
                if (end == End::verified) {
                    rig.run(10);
                    ASSERT_FALSE(terminal());
                    // Does nothing for the stable file, which must still be open after the first
                    // 10 s and then settle by itself within the next 60.
                    target.complete();
                    rig.settle();
                    rig.run(60, terminal);
                    expected = {SentinelReceiptOutcome::verified, "", MissionOutcome::completed, {}};
                } else if (end == End::failedClosed) {
                    // No check here that the session is still open: the wrong process or file is
                    // in place from the moment of arming and may already have failed it. The
                    // transfer fails after the next line writes the wrong content.
                    rig.run(10);
                    target.complete();
                    rig.run(60, terminal);
                    expected = {SentinelReceiptOutcome::failed, target.failure, MissionOutcome::aborted, {target.failure}};
                } else if (end == End::expired) {
                    // The target is left uncompleted, so the authorization running out at 60 s is
                    // the only thing that can end the session.
                    rig.run(62, terminal);
                    // Whichever of the lease and the monitor's tick came first at the shared instant.
                    expected = {SentinelReceiptOutcome::expired, "The authorization expired before completion.",
                                MissionOutcome::aborted, {"expiredLease", "sentinelAuthorizationExpired"}};
                } else {
                    // The session must still be open here, otherwise the receipt would show the
                    // sentinel's own result and not the outside end.
                    rig.run(10);
                    ASSERT_FALSE(terminal());
                    const auto& outside = *std::find_if(outsideEnds().begin(), outsideEnds().end(),
                                                        [&](const OutsideEnd& candidate) { return candidate.end == end; });
                    outside.perform(rig);
                    // Settling alone must bring the session to its end; no further time is run, so
                    // an outside end that waited for a later tick would fail the check below.
                    rig.settle();
                    // The sentinel's receipt is a failure for each outside end, even where the
                    // mission counts as completed. Ending it from the menu bar gives a failed
                    // sentinel receipt with "userRequestedStop" beside a completed mission without
                    // a reason.
                    expected = {SentinelReceiptOutcome::failed, outside.sentinelReason,
                                outside.missionReason ? MissionOutcome::aborted : MissionOutcome::completed,
                                outside.missionReason ? std::vector<std::string>{*outside.missionReason}
                                                      : std::vector<std::string>{}};
                }
                // Decides most of the later expectations: the lock, the coordinator, the countdown
                // notice and the single system request.
                const bool handsOff = end == End::verified && isSensitive(action);

                // The sentinel's receipt, as the card reads it.
                ASSERT_TRUE(terminal());
                // A copy, so that it can be compared after the extra 200 s with the controller's
                // session to show that nothing changed it.
                const SentinelMonitoringSession session = *rig.c().sentinelSession().value();
                const SentinelReceipt& receipt = *session.receipt();
                EXPECT_EQ(receipt.outcome, expected.outcome);
                if (!expected.summary.empty()) EXPECT_EQ(receipt.summary, expected.summary);
                // The receipt carries the planned expiry itself, not the time at which a later
                // tick noticed it.
                if (end == End::expired) EXPECT_EQ(receipt.endedAt, session.plan().expiresAt);
                EXPECT_EQ(MissionSentinelDraftCard::sentinelStatusText(session),
                          end == End::verified  ? "Verified completion receipt created"
                          : end == End::expired ? "Authorization expired"
                                                : "Mission failed closed");

                // The mission's receipt and the sentinel's, once each, in the runtime and on disk.
                const MissionRuntime& runtime = rig.c().missionRuntime().value();
                EXPECT_FALSE(rig.c().activeMission());
                // Fatal, because the next line takes the last element.
                ASSERT_EQ(runtime.receipts().size(), 1u);
                const MissionReceipt& missionReceipt = runtime.receipts().back();
                EXPECT_EQ(missionReceipt.missionID, missionID);
                EXPECT_EQ(missionReceipt.outcome, expected.missionOutcome);
                if (expected.missionReasons.empty()) {
                    EXPECT_EQ(missionReceipt.reason, std::nullopt);
                } else {
                    EXPECT_NE(std::find(expected.missionReasons.begin(), expected.missionReasons.end(),
                                        missionReceipt.reason.value_or("")),
                              expected.missionReasons.end())
                        << missionReceipt.reason.value_or("(none)");
                }
                ASSERT_EQ(runtime.sentinelReceipts().size(), 1u);
                EXPECT_EQ(runtime.sentinelReceipts().back(), receipt);
                // Polled because the stored state may lag behind the runtime. Each try drains the
                // loop and reads the store afresh, and it passes once both receipts are there and
                // no active mission remains.
                EXPECT_TRUE(testing::waitUntil([&] {
                    rig.loop.runUntilIdle();
                    MissionRuntime stored = rig.storedRuntime();
                    return stored.sentinelReceipts().size() == 1 && stored.sentinelReceipts().back().id == receipt.id &&
                           stored.receipts().size() == 1 && !stored.activeMission();
                }));

                // Nothing watches any more; the Mac is let go unless a verified sleep or shutdown
                // holds it through its countdown.
                EXPECT_FALSE(rig.c().sentinelMonitor());
                EXPECT_EQ(rig.c().sleepEngine().isAssertionActive(), handsOff);
                EXPECT_EQ(rig.c().appState().isManuallyActivated.value(), handsOff);
                const auto& coordinator = rig.c().systemActionCoordinator().value();
                EXPECT_EQ(coordinator.has_value(), handsOff);
                // The check above is not fatal, so the value is tested again before it is
                // dereferenced.
                if (coordinator && handsOff) {
                    EXPECT_EQ(coordinator->handoff().action, action);
                    EXPECT_EQ(coordinator->state(), SentinelSystemActionHandoffState::countingDown);
                }
                // One notice for a person away from the windows: the countdown of a verified sleep
                // or shutdown, a completion's own, or the card's status of the end; none for the
                // person's own end where they are, nor at quitting.
                std::vector<std::string> noticeTitles;
                // The order of the branches matters: a verified sleep gets the countdown title
                // alone, a verified finish-and-notify its own completion title, and a verified
                // plain finish falls through to the status text "Verified completion receipt
                // created".
                if (handsOff) {
                    noticeTitles = {"System action countdown"};
                } else if (end == End::verified && action == SentinelAction::finishMissionAndNotify) {
                    noticeTitles = {"Mission completed"};
                } else if (end != End::menuBarEnd && end != End::cockpitEnd && end != End::quit) {
                    noticeTitles = {MissionSentinelDraftCard::sentinelStatusText(session)};
                }
                const auto deliveredTitles = [&] {
                    std::vector<std::string> titles;
                    for (const auto& notice : rig.services.notifications.delivered) titles.push_back(notice.title);
                    return titles;
                };
                // Fatal, because the first notice is indexed next; a position of 0 there means
                // that its body begins with the mission's name.
                ASSERT_EQ(deliveredTitles(), noticeTitles);
                if (!noticeTitles.empty()) {
                    EXPECT_EQ(rig.services.notifications.delivered[0].body.find("Render finished"), 0u);
                }

                // And after it nothing samples, records, notifies or hands the Mac on again; a
                // verified sleep or shutdown is asked of the system once.
                if (family == Family::processExit && end != End::verified) rig.mac.terminateApplication(4242);
                // After an expired or outside end this is the first time the awaited file arrives,
                // and the ended session must not turn into a verified one.
                if (family == Family::transferComplete) target.complete();
                if (family == Family::externalSignal) {
                    EXPECT_EQ(rig.c().receiveSentinelSignal("render", "done", rig.clock.now()),
                              SentinelSignalOutcome::noArmedSentinel);
                }
                // Long enough for the countdown of a sleep or shutdown to run out, so the request
                // to the system falls within this stretch.
                rig.run(200);
                EXPECT_FALSE(rig.anyMonitorLeft());
                // Compares the whole session with the copy taken right after the end, so a late
                // sample or a rewritten receipt would show.
                EXPECT_EQ(*rig.c().sentinelSession().value(), session);
                EXPECT_EQ(rig.c().missionRuntime().value().sentinelReceipts().size(), 1u);
                EXPECT_EQ(rig.c().missionRuntime().value().receipts().size(), 1u);
                EXPECT_EQ(deliveredTitles(), noticeTitles);
                // The countdown's notice is withdrawn once its sleep or shutdown was asked for.
                EXPECT_EQ(rig.services.notifications.withdrawn.size(), handsOff ? 1u : 0u);
                // Fatal, because the request is indexed next. One request must exist after a
                // verified sleep or shutdown, and none after the other ends or actions.
                ASSERT_EQ(rig.services.executor->requests.size(), handsOff ? 1u : 0u);
                if (handsOff) EXPECT_EQ(rig.services.executor->requests[0].action, action);
                // The lock that a verified sleep or shutdown held through its countdown must be
                // released by now, so this expects false for all combinations, unlike the earlier
                // check.
                EXPECT_FALSE(rig.c().sleepEngine().isAssertionActive());
                EXPECT_FALSE(rig.c().hasPendingSystemAction());
                // An ASSERT in this body returns by itself. This stops the loops when a fatal
                // failure was raised inside a called helper, where it leaves just that helper.
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace zolvat

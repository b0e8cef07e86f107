/*
 * Drives the sentinel draft card as a user would: it finds nodes by identifier in the tree from
 * body(), presses, types or chooses, and then checks the rebuilt tree, the draft model and the
 * controller. The usual path is to interpret a request, prepare evidence for its condition family,
 * tick the review, arm, and end the mission with a signal or a stop. Interpreting and arming
 * finish only when the loop runs, so runUntilIdle() has to follow both. Every test gets its own
 * card, while the last tree looked at is kept in the fixture.
 */
#include "app/sentinel/MissionSentinelDraftCard.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/sentinel/SentinelPlanPreparer.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/app/sentinel/SentinelPlannerAnswer.hpp"
#include "tests/support/FakeLanguageModelService.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

using platform::LanguageModelAvailability;
using platform::LanguageModelUnavailableReason;

constexpr const char* kSignalNote = "The mission will wait for the exact Send Mission Signal Shortcuts action reviewed above.";

// Sixty-four hexadecimal digits, the length of a SHA-256 digest in text. Passing 'A' gives the
// same digest in capitals.
std::string cardDigest(char c = 'a') { return std::string(64, c); }

class MissionSentinelDraftCardTests : public testing::StartedControllerFixture {
protected:
    ui::Node view() { return card().body(); }
    // The fresh tree is stored in the fixture because the result refers into it. The next find()
    // or shows() replaces that tree, so a node reference must not be used after either call.
    const ui::Node& find(std::string_view identifier) {
        tree = view();
        return ui::node(tree, identifier);
    }
    // Tells whether a node is present at all. Like find(), it replaces the stored tree and so ends
    // the use of earlier node references.
    bool shows(std::string_view identifier) {
        tree = view();
        return ui::findByIdentifier(tree, identifier) != nullptr;
    }
    // Interprets `family` and `action` through the model, as the user would.
    void interpret(const char* family, const char* action = "finishMission") {
        // The answer has to be in place before the button is pressed, and the intent exists only
        // after the loop has run. A failed ASSERT leaves this helper but not the test that called
        // it.
        model.content = testing::sentinelPlannerAnswer(family, action);
        card().setRequest("Keep awake until the render is done");
        ui::press(find("missions.sentinel.interpret"));
        loop.runUntilIdle();
        ASSERT_TRUE(draft().intent());
    }
    // Sleep and shutdown are the user's own choice in the picker: the planner proposes neither
    // for this request.
    void prepareSignal(const char* action = "finishMission", std::string identifier = "render") {
        // The order matters: the picker and signal fields belong to an interpreted draft, and the
        // action is chosen before preparing because changing it afterwards discards the prepared
        // draft.
        interpret("externalSignal");
        ui::choose(find("missions.sentinel.completion-action"), action);
        ui::enterText(find("missions.sentinel.shortcut-signal-identifier"), identifier);
        ui::enterText(find("missions.sentinel.shortcut-expected-value"), "done");
        ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    }
    // The second approval is offered only for sleep and shutdown, so it is ticked only when shown.
    // Arming is still under way right after the press and settles once the loop has run.
    void approveAndArm() {
        ui::toggle(find("missions.sentinel.authorization-reviewed"), true);
        if (shows("missions.sentinel.sensitive-action-approved")) {
            ui::toggle(find("missions.sentinel.sensitive-action-approved"), true);
        }
        ui::press(find("missions.sentinel.arm"));
        EXPECT_TRUE(draft().isArming());
        loop.runUntilIdle();
    }

    void SetUp() override {
        // The base has to run first, since the card's environment dereferences the controller just
        // below.
        StartedControllerFixture::SetUp();
        card_ = std::make_unique<MissionSentinelDraftCard>(
            MissionSentinelDraftCardEnvironment{*controller, loop, model, mac.workspace()});
    }
    MissionSentinelDraftCard& card() { return *card_; }
    const MissionSentinelDraftModel& draft() { return card_->model(); }

    // Declared before card_, so it is destroyed after the card whose environment was built with
    // it.
    testing::FakeLanguageModelService model;
    std::unique_ptr<MissionSentinelDraftCard> card_;
    ui::Node tree;
};

// These functions are static, so they are checked without the fixture. An empty argument yields
// "None" rather than an empty text.
TEST(MissionSentinelDraftCardTexts, FixedTables) {
    using Card = MissionSentinelDraftCard;
    EXPECT_EQ(Card::completionActionLabel(SentinelAction::finishMissionAndNotify), "Finish & notify");
    EXPECT_EQ(Card::completionActionLabel(SentinelAction::requestShutdown), "Shutdown requested");
    EXPECT_EQ(Card::requiredEvidenceSummary(SentinelConditionFamily::transferManifest),
              "Manifest, exact file sizes, and SHA-256 content digests");
    EXPECT_EQ(Card::evidenceSourceDescription({}), "None");
    EXPECT_EQ(Card::retainedAccessDescription({}), "None");
}

TEST_F(MissionSentinelDraftCardTests, TheRequestFieldAndTheBadgeFollowTheDraftAndTheModel) {
    // Spaces and line breaks alone count as no request, so there is nothing to interpret.
    ui::enterText(find("missions.sentinel.request"), " \n ");
    EXPECT_FALSE(find("missions.sentinel.interpret").enabled);

    // The field keeps the first 600 characters of the 700 typed and stays usable; too long a text
    // is cut, not refused.
    ui::enterText(find("missions.sentinel.request"), std::string(700, 'x'));
    EXPECT_EQ(find("missions.sentinel.request").value, std::string(600, 'x'));
    EXPECT_TRUE(find("missions.sentinel.interpret").enabled);
    const ui::Node& ready = find("missions.sentinel.model-availability");
    EXPECT_EQ(ready.text, "On-device model ready");
    EXPECT_EQ(ready.property("foregroundStyle"), "green");

    // Only the service changes here, not the card. The next tree reads the availability anew, and
    // the button goes off although the request is still filled in.
    model.availabilityValue = LanguageModelAvailability::unavailable(LanguageModelUnavailableReason::modelNotReady);
    const ui::Node& badge = find("missions.sentinel.model-availability");
    EXPECT_EQ(badge.text, "Model not ready");
    EXPECT_EQ(badge.property("foregroundStyle"), "secondary");
    EXPECT_FALSE(find("missions.sentinel.interpret").enabled);
}

TEST_F(MissionSentinelDraftCardTests, SubmittingTheRequestInterpretsItAndShowsTheReviewOrTheFailure) {
    model.content.reset();  // the answer fails
    card().setRequest("Keep awake until the render is done");
    // Calls the field's own submit action, which starts the same interpretation as the button.
    // While it runs the button is off, so a second one cannot be started from there.
    find("missions.sentinel.request").action();
    EXPECT_TRUE(draft().isInterpreting());
    EXPECT_FALSE(find("missions.sentinel.interpret").enabled);
    loop.runUntilIdle();
    EXPECT_EQ(find("missions.sentinel.error").text, "The local model could not create a draft. No mission was armed.");
    EXPECT_FALSE(ui::showsText(tree, "Draft only"));

    // A successful interpretation after the failed one has to remove the old error and bring up
    // the review.
    interpret("fileStable", "finishMissionAndNotify");
    tree = view();
    EXPECT_FALSE(ui::findByIdentifier(tree, "missions.sentinel.error"));
    EXPECT_TRUE(ui::showsText(tree, "Render finished"));
    EXPECT_TRUE(ui::showsText(tree, "Two stable file reads, with optional size and SHA-256"));
    // The action proposed by the model is the picker's starting value; the user can still change
    // it.
    EXPECT_EQ(ui::node(tree, "missions.sentinel.completion-action").value, "finishMissionAndNotify");
}

TEST_F(MissionSentinelDraftCardTests, TheProcessPickerListsTheRunningApplicationsAndPreparesTheChosenOne) {
    // Launched before the interpretation, so that the application is already there when the
    // process picker appears.
    mac.launchApplication({10, std::nullopt, "/Apps/Editor 10", Date(100), false, "Editor 10"});
    interpret("processExit");
    ui::choose(find("missions.sentinel.completion-action"), "sleepSystem");
    EXPECT_FALSE(find("missions.sentinel.prepare-process").enabled);
    ui::choose(find("missions.sentinel.process-picker"), "10");
    EXPECT_EQ(draft().selectedProcessID(), 10);
    ui::press(find("missions.sentinel.prepare-process"));
    ASSERT_TRUE(draft().preparedDraft());
    // The user's choice in the picker wins: the model answered finishMission, but the prepared
    // draft carries sleepSystem.
    EXPECT_EQ(draft().preparedDraft()->requestedAction, SentinelAction::sleepSystem);
    EXPECT_EQ(find("missions.sentinel.prepared").text,
              "Prepared for review: Render finished. It is not authorized, armed, or monitoring yet.");

    // The second application is started after the list was first filled, so the refresh button is
    // pressed before two are expected.
    mac.launchApplication({2, std::nullopt, "/Apps/editor 2", Date(200), false, "editor 2"});
    ui::press(find("missions.sentinel.refresh-processes"));
    EXPECT_EQ(draft().runningApps().size(), 2u);
    // The empty value is the "Choose an application" entry, and picking it clears the selection.
    ui::choose(find("missions.sentinel.process-picker"), "");
    EXPECT_FALSE(draft().selectedProcessID());
}

TEST_F(MissionSentinelDraftCardTests, EachProcessIsListedWithItsPidOwnerAndCommandLineUnderAFilter) {
    // No name is given for these processes, so their entries begin with "bash", the last part of
    // the path.
    platform::RunningApplication render{32, std::nullopt, "/usr/bin/bash", Date(100), false, std::nullopt};
    render.ownerName = "alice";
    render.commandLine = "bash ./render.sh --final";
    platform::RunningApplication build = render;
    build.processIdentifier = 33;
    // This command line has 8 + 80 = 88 characters. The entry shows the first 60, which are "bash
    // -c " and 52 of the x's, followed by an ellipsis.
    build.commandLine = "bash -c " + std::string(80, 'x');
    // Without owner and command line, the entry ends after the pid and leaves no empty separators
    // behind.
    platform::RunningApplication bare{34, std::nullopt, "/usr/bin/bash", Date(100), false, std::nullopt};
    for (const auto& app : {render, build, bare}) mac.launchApplication(app);
    interpret("processExit");
    auto options = [&] {
        std::vector<std::string> texts;
        for (const auto& option : find("missions.sentinel.process-picker").children) texts.push_back(option.text);
        return texts;
    };
    EXPECT_EQ(options(), (std::vector<std::string>{"Choose an application\u2026", "bash \u00B7 pid 32 \u00B7 alice \u00B7 bash ./render.sh --final",
                                                   "bash \u00B7 pid 33 \u00B7 alice \u00B7 bash -c " + std::string(52, 'x') + "\u2026",
                                                   "bash \u00B7 pid 34"}));
    ui::enterText(find("missions.sentinel.process-filter"), "render");
    EXPECT_EQ(draft().processFilter(), "render");
    // The two entries are the placeholder and pid 32. Its command line is the only place where
    // "render" occurs, so the filter has to look there as well.
    EXPECT_EQ(options().size(), 2u);
    ui::choose(find("missions.sentinel.process-picker"), "32");
    EXPECT_EQ(draft().selectedProcessID(), 32);
}

TEST_F(MissionSentinelDraftCardTests, AChosenFileIsNamedAndPreparedForReview) {
    interpret("fileStable");
    EXPECT_FALSE(shows("missions.sentinel.file-importer"));  // the chooser shows only once asked for
    ui::press(find("missions.sentinel.choose-file"));
    EXPECT_TRUE(draft().isSelectingFile());
    // Stands for the user picking a file: the path goes to the importer's change handler, which
    // also closes the chooser.
    find("missions.sentinel.file-importer").onChange("/tmp/out/render.mov");
    EXPECT_FALSE(draft().isSelectingFile());
    // Only the last part of the path is shown, not the folder it lies in.
    EXPECT_TRUE(ui::showsText(tree = view(), "render.mov"));
    ui::press(find("missions.sentinel.prepare-file"));
    ASSERT_TRUE(draft().preparedDraft());
    EXPECT_TRUE(ui::showsText(tree = view(), "Two direct filesystem reads at least 30 seconds apart"));
    EXPECT_TRUE(ui::showsText(tree, "Selected file only, while this mission is active"));
}

TEST_F(MissionSentinelDraftCardTests, TheTransferManifestIsEditedRowByRow) {
    interpret("transferManifest");
    // The destination button has to come first, since it opens the folder importer that the next
    // line looks up.
    ui::press(find("missions.sentinel.transfer.destination"));
    find("missions.sentinel.folder-importer").onChange("/Volumes/Backup/day");
    EXPECT_TRUE(ui::showsText(tree = view(), "day"));
    // A new manifest starts with one row. Its id is copied because the row's field identifiers are
    // built from it.
    UUID first = draft().transferItems()[0].id;
    // The sole row has no remove button, so the manifest cannot be left without rows.
    EXPECT_FALSE(shows("missions.sentinel.transfer.remove." + first.uuidString()));
    ui::enterText(find("missions.sentinel.transfer.path." + first.uuidString()), " a.mov ");
    ui::enterText(find("missions.sentinel.transfer.bytes." + first.uuidString()), "+12");
    ui::enterText(find("missions.sentinel.transfer.sha256." + first.uuidString()), cardDigest('A'));
    // The draft keeps the row as typed, with its spaces, plus sign and capitals. Preparation
    // accepts this same row further down, so such input is not refused for its form.
    EXPECT_EQ(draft().transferItems()[0], (SentinelTransferItemDraft{first, " a.mov ", "+12", cardDigest('A')}));
    EXPECT_FALSE(find("missions.sentinel.prepare-transfer").enabled);  // the contract is not accepted yet
    ui::toggle(find("missions.sentinel.transfer.hash-contract"), true);
    ui::press(find("missions.sentinel.prepare-transfer"));
    ASSERT_TRUE(draft().preparedDraft());

    // Switching the contract off keeps the draft but blocks a new one.
    ui::toggle(find("missions.sentinel.transfer.hash-contract"), false);
    EXPECT_TRUE(draft().preparedDraft());
    EXPECT_FALSE(find("missions.sentinel.prepare-transfer").enabled);
    ui::toggle(find("missions.sentinel.transfer.hash-contract"), true);
    ui::press(find("missions.sentinel.transfer.add-item"));
    // Adding a row changes what was reviewed, so the prepared draft is dropped, unlike when the
    // contract was switched off.
    EXPECT_FALSE(draft().preparedDraft());
    EXPECT_FALSE(find("missions.sentinel.prepare-transfer").enabled);  // the new row is empty

    // With two rows the remove button is there again, and removing the empty one brings the
    // manifest back to a single row.
    UUID second = draft().transferItems()[1].id;
    ui::press(find("missions.sentinel.transfer.remove." + second.uuidString()));
    EXPECT_EQ(draft().transferItems().size(), 1u);
    while (draft().transferItems().size() < 63) card().addTransferItem();
    // The limit is 64 rows: at 63 one more can be added, and after that the button is off.
    EXPECT_TRUE(find("missions.sentinel.transfer.add-item").enabled);
    card().addTransferItem();
    EXPECT_FALSE(find("missions.sentinel.transfer.add-item").enabled);
}

TEST_F(MissionSentinelDraftCardTests, SignalFieldsAreCutAsTypedAndTheReviewNamesTheShortcut) {
    interpret("externalSignal");
    EXPECT_FALSE(find("missions.sentinel.prepare-shortcut-signal").enabled);
    // The identifier is cut to 96 characters as it is typed, so the field never shows more than
    // the draft holds.
    ui::enterText(find("missions.sentinel.shortcut-signal-identifier"), std::string(100, 'r'));
    EXPECT_EQ(find("missions.sentinel.shortcut-signal-identifier").value, std::string(96, 'r'));
    // 255 letters and a two-byte character make 257 bytes. The character is dropped whole instead
    // of being split, which leaves 255.
    ui::enterText(find("missions.sentinel.shortcut-expected-value"), std::string(255, 'd') + "\xC3\xA9");
    EXPECT_EQ(find("missions.sentinel.shortcut-expected-value").value, std::string(255, 'd'));

    // Only the identifier is typed again; the 255-byte expected value from above is still in its
    // field, and both are needed to prepare.
    ui::enterText(find("missions.sentinel.shortcut-signal-identifier"), "Render");
    ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    ASSERT_TRUE(draft().preparedDraft());
    tree = view();
    EXPECT_TRUE(ui::showsText(tree, kSignalNote));
    EXPECT_TRUE(ui::showsText(tree, "Zolvat Shortcuts action with exact identifier and value"));
    EXPECT_TRUE(ui::showsText(tree, "No file access"));
}

TEST_F(MissionSentinelDraftCardTests, TheArmButtonWaitsForTheReviewAndTheSeparateApproval) {
    prepareSignal("finishMission");
    // Finishing the mission touches nothing beyond it, so the review tick alone is enough to arm.
    EXPECT_FALSE(shows("missions.sentinel.sensitive-action-approved"));
    EXPECT_FALSE(find("missions.sentinel.arm").enabled);
    ui::toggle(find("missions.sentinel.authorization-reviewed"), true);
    EXPECT_TRUE(find("missions.sentinel.arm").enabled);
    ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    // Preparing again gives a new draft to review, so the earlier tick no longer counts, even
    // though the fields are the same.
    EXPECT_FALSE(find("missions.sentinel.arm").enabled);

    ui::toggle(find("missions.sentinel.authorization-reviewed"), true);
    ui::choose(find("missions.sentinel.completion-action"), "sleepSystem");
    // Choosing another action discards the prepared draft, so a review made for finishMission
    // cannot be used to arm a sleep.
    EXPECT_FALSE(shows("missions.sentinel.prepared"));
    ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    EXPECT_EQ(find("missions.sentinel.sensitive-action-approved").text,
              "I separately approve putting this Mac to sleep after the countdown.");
    ui::toggle(find("missions.sentinel.authorization-reviewed"), true);
    EXPECT_FALSE(find("missions.sentinel.arm").enabled);  // the separate approval is missing
    ui::toggle(find("missions.sentinel.sensitive-action-approved"), true);
    EXPECT_TRUE(find("missions.sentinel.arm").enabled);

    // Each sensitive action has its own approval text, so the wording has to change along with the
    // action.
    ui::choose(find("missions.sentinel.completion-action"), "requestShutdown");
    ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    EXPECT_EQ(find("missions.sentinel.sensitive-action-approved").text,
              "I separately approve opening the macOS shutdown confirmation after the countdown.");
    ui::choose(find("missions.sentinel.completion-action"), "finishMissionAndNotify");
    ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    // Going back to an action that is not sensitive takes the separate approval away again.
    EXPECT_FALSE(shows("missions.sentinel.sensitive-action-approved"));
}

TEST_F(MissionSentinelDraftCardTests, ArmingUsesTheChosenHoursAndShowsTheSentinelsStatus) {
    prepareSignal();
    EXPECT_EQ(find("missions.sentinel.expiry").value, "1");
    ui::choose(find("missions.sentinel.expiry"), "8");
    EXPECT_EQ(draft().selectedDurationHours(), 8);
    // Read before arming. The exact comparison below holds as long as the fixture's clock stands
    // still in between.
    Date armedAt = clock.now();
    approveAndArm();
    ASSERT_TRUE(c().activeMission());
    // Eight hours are 8 * 3600 = 28800 seconds; the default of one hour would give 3600.
    EXPECT_EQ(c().activeMission()->lease->expiresAt, armedAt + 28800);
    EXPECT_FALSE(find("missions.sentinel.arm").enabled);  // a mission is active
    const ui::Node& status = find("missions.sentinel.status");
    EXPECT_EQ(status.text, "Monitoring exact authorized evidence");
    EXPECT_EQ(status.symbol, "waveform.path.ecg");
    // Nothing above the status still says the draft is not armed.
    EXPECT_FALSE(shows("missions.sentinel.not-armed"));
    EXPECT_FALSE(shows("missions.sentinel.prepared"));

    // A stop by the user comes before the evidence, so the sentinel ends as failed rather than
    // completed.
    c().stopMission("userRequestedStop");
    EXPECT_EQ(find("missions.sentinel.status").text, "Mission failed closed");
    EXPECT_FALSE(shows("missions.sentinel.not-armed"));
    // After the mission has ended, the same draft can be armed again without another review.
    EXPECT_TRUE(find("missions.sentinel.arm").enabled);
}

// The status line's sign tells the outcome its text tells: only a verified completion is a green
// check, a sentinel that failed or expired is not drawn as a success.
TEST_F(MissionSentinelDraftCardTests, TheStatusLineIsDrawnAsASuccessOnlyForAVerifiedCompletion) {
    struct Case {
        const char* ending;
        std::function<void()> end;
        const char* text;
        const char* symbol;
        const char* colour;
    } cases[] = {
        {"the signal", [&] { c().receiveSentinelSignal("render", "done", clock.now()); }, "Verified completion receipt created",
         "checkmark.seal", "green"},
        {"a stop", [&] { c().stopMission("userRequestedStop"); }, "Mission failed closed", "xmark.seal", "red"},
    };
    // Both cases run on one card and controller, so each pass prepares and arms a new sentinel
    // before ending it in its own way.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.ending);
        prepareSignal();
        approveAndArm();
        ASSERT_TRUE(c().activeMission());
        test.end();
        loop.runUntilIdle();
        const ui::Node& status = find("missions.sentinel.status");
        EXPECT_EQ(status.text, test.text);
        EXPECT_EQ(status.symbol, test.symbol);
        EXPECT_EQ(status.property("foregroundStyle"), test.colour);
        // An active mission would keep the next pass from arming, so one that outlived its
        // sentinel is stopped here.
        if (c().activeMission()) c().stopMission("userRequestedStop");
    }
    // The lease ends the mission as its authorization runs out, so the controller fails it first;
    // a session that expires on its own is drawn as not finished either.
    SentinelMonitoringSession expired(c().sentinelSession().value()->plan());
    // This session is a separate one built from the last plan, so the controller's state is
    // untouched. It is moved one second past its expiry.
    expired.evaluateExpiry(expired.plan().expiresAt + 1);
    EXPECT_EQ(MissionSentinelDraftCard::sentinelStatusText(expired), "Authorization expired");
    const auto [symbol, colour] = MissionSentinelDraftCard::sentinelStatusSign(expired);
    EXPECT_EQ(symbol, "clock.badge.exclamationmark");
    EXPECT_EQ(colour, "orange");
}

// The status line stands under the draft that was armed; a review prepared since shows none of
// the previous sentinel's outcome, and arming it shows its own.
TEST_F(MissionSentinelDraftCardTests, ANewReviewDoesNotShowThePreviousSentinelsStatus) {
    prepareSignal();
    approveAndArm();
    // The signal matches the prepared identifier "render" and value "done", so the first sentinel
    // completes and leaves a status that could carry over.
    ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), SentinelSignalOutcome::completed);
    loop.runUntilIdle();
    EXPECT_EQ(find("missions.sentinel.status").text, "Verified completion receipt created");

    // Another identifier makes this a draft of its own. The old outcome has to go as soon as it is
    // prepared, before anything is armed.
    prepareSignal("finishMission", "export");
    EXPECT_TRUE(shows("missions.sentinel.arm"));
    EXPECT_FALSE(shows("missions.sentinel.status"));
    EXPECT_TRUE(shows("missions.sentinel.not-armed"));  // the new review is not armed
    EXPECT_TRUE(shows("missions.sentinel.prepared"));
    approveAndArm();
    EXPECT_EQ(find("missions.sentinel.status").text, "Monitoring exact authorized evidence");
}

TEST_F(MissionSentinelDraftCardTests, ARefusedArmingIsShownUnderTheRequest) {
    // Matters only because the chosen action notifies: arming is refused when that notification
    // could not be shown.
    services.notifications.allowed = false;
    prepareSignal("finishMissionAndNotify");
    approveAndArm();
    EXPECT_EQ(find("missions.sentinel.error").text, "Notifications are disabled. No mission was armed.");
    EXPECT_TRUE(shows("missions.sentinel.prepared"));
    // The refusal keeps both the draft and its review tick, so the user can allow notifications
    // and arm again without starting over.
    EXPECT_TRUE(find("missions.sentinel.arm").enabled);
}

// The handoff's countdown and its Cancel are SentinelSystemActionHandoffViewTests': they show
// from the controller, not from this card. While it is pending the card arms nothing.
TEST_F(MissionSentinelDraftCardTests, WhileAHandoffIsPendingNothingCanBeArmed) {
    // Sleep is one of the actions that need the separate approval, which approveAndArm() ticks
    // because the card shows it.
    prepareSignal("sleepSystem");
    approveAndArm();
    // Completing the sentinel does not put the Mac to sleep at once but leaves a handoff pending.
    // That handoff keeps the button off until it is cancelled.
    ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), SentinelSignalOutcome::completed);
    EXPECT_FALSE(find("missions.sentinel.arm").enabled);
    c().cancelPendingSystemAction();
    EXPECT_TRUE(find("missions.sentinel.arm").enabled);  // nothing pending, no mission
}

}  // namespace
}  // namespace zolvat

/*
 * Takes a MissionSentinelDraftModel through the steps of its card: a request is interpreted into
 * an intent, a target is chosen, a review is prepared from the two, the review is ticked and the
 * draft is armed. The fixture joins the model to a started controller, a scripted language model
 * and a simulated process list. Interpretation and arming finish on the event loop, so what a test
 * sees before runUntilIdle is the in-progress state and what it sees afterwards is the result. The
 * order of calls matters, because a new interpretation clears the target and a changed action or
 * target drops the prepared review. Much of the checking is therefore about what each change must
 * invalidate and what it must leave alone.
 */
#include "app/sentinel/MissionSentinelDraftModel.hpp"

#include <gtest/gtest.h>

#include "app/sentinel/SentinelArmingError.hpp"
#include "core/sentinel/SentinelPlanPreparer.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/app/sentinel/SentinelPlannerAnswer.hpp"
#include "tests/support/FakeLanguageModelService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using platform::LanguageModelAvailability;
using platform::LanguageModelUnavailableReason;

// A SHA-256 digest in hex has 64 digits, so this is well formed by default. Passing 'A' gives the
// same digest in capitals, and callers shorten or extend it to get the wrong lengths 63 and 65.
std::string modelDigest(char c = 'a') { return std::string(64, c); }

class MissionSentinelDraftModelTests : public testing::StartedControllerFixture {
protected:
    void SetUp() override {
        StartedControllerFixture::SetUp();
        // The base set-up has to come first, since the environment built here dereferences
        // controller.
        draft_ = std::make_unique<MissionSentinelDraftModel>(
            MissionSentinelDraftEnvironment{*controller, loop, languageModel, mac.workspace()});
    }
    MissionSentinelDraftModel& draft() { return *draft_; }

    // Interprets `family` and `action` through the language model, as the user would.
    void interpret(const char* family, const char* action = "finishMission") {
        // The answer is scripted before the request is made, because the model fetches it while
        // the loop runs. A test that wants a failed answer resets content instead.
        languageModel.content = testing::sentinelPlannerAnswer(family, action);
        draft().setRequest("Keep awake until the render is done");
        draft().interpretRequest();
        loop.runUntilIdle();
        // ASSERT_TRUE returns from the function it stands in, so helpers that use it have to
        // return void.
        ASSERT_TRUE(draft().intent());
    }
    // Sleep and shutdown are the user's own choice: the planner proposes neither for this request.
    void prepareSignal(SentinelAction action = SentinelAction::finishMission, std::string identifier = "render") {
        interpret("externalSignal");
        // This sits between interpreting and preparing for a reason: an interpretation sets the
        // action from its own answer, and changing the action after the review is prepared would
        // drop that review.
        draft().setSelectedCompletionAction(action);
        draft().setShortcutSignalIdentifier(std::move(identifier));
        draft().setShortcutExpectedValue("done");
        draft().prepareShortcutSignalReview(*draft().intent());
    }
    // Needs a prepared draft, which it dereferences without a check. The second approval is given
    // only for a sensitive action, as canArm asks for it there and not for a plain finish.
    void approveAndArm() {
        draft().setReviewedAuthorization(true);
        if (isSensitive(draft().preparedDraft()->requestedAction)) draft().setApprovedSensitiveAction(true);
        ASSERT_TRUE(draft().canArm(draft().preparedDraft()->requestedAction));
        const SentinelPlanDraft& prepared = *draft().preparedDraft();
        draft().arm(prepared.title, prepared.conditions, prepared.requestedAction);
        // Arming is under way as soon as arm returns; its outcome, a mission or a message, is
        // known only after the loop has run.
        EXPECT_TRUE(draft().isArming());
        loop.runUntilIdle();
    }
    // Looks at the first condition only and needs a prepared draft, so callers assert
    // preparedDraft() beforehand.
    const SentinelCondition& preparedCondition() { return draft().preparedDraft()->conditions[0].condition; }

    // Declared before draft_ and so destroyed after it, which keeps the service alive for as long
    // as the model may use it.
    testing::FakeLanguageModelService languageModel;
    // Held by pointer so that a test can destroy the model halfway, with work still queued or
    // observers registered. draft() must not be called after such a reset.
    std::unique_ptr<MissionSentinelDraftModel> draft_;
};

// Byte counts are read as whole numbers of zero or more, so a plus sign, leading zeros and even
// "-0" pass, while a unit, an exponent or an empty text fails because the entire text has to be
// the number. 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. Spaces
// around a value are ignored, and digests may be in capitals but need exactly 64 hex digits: 63,
// 65, or 64 ending in "g" are refused.
TEST(MissionSentinelDraftModelRules, AManifestRowNeedsAPathAWholeByteCountAndADigest) {
    const struct {
        const char* bytes;
        std::string sha;
        bool valid;
    } rows[]{
        {"+12", modelDigest(), true},        {"012", modelDigest(), true},       {"0", modelDigest(), true},
        {"-0", modelDigest(), true},         {" 12 ", " " + modelDigest('A') + " ", true},
        {"-1", modelDigest(), false},        {"12 kB", modelDigest(), false},    {"1e3", modelDigest(), false},
        {"", modelDigest(), false},          {"9223372036854775808", modelDigest(), false},
        {"1", modelDigest().substr(1), false}, {"1", modelDigest() + "a", false}, {"1", std::string(63, 'a') + "g", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.bytes) + " " + row.sha);
        // The path is the same valid one for every row, spaces included, so that only the byte
        // count and the digest decide the result.
        EXPECT_EQ(MissionSentinelDraftModel::isTransferItemValid({UUID::random(), " a/b ", row.bytes, row.sha}), row.valid);
    }
    // Here the other two columns are valid and the path is blank once trimmed, which alone must
    // refuse the row.
    EXPECT_FALSE(MissionSentinelDraftModel::isTransferItemValid({UUID::random(), " \n", "1", modelDigest()}));
}

TEST(MissionSentinelDraftModelRules, OnlyTheNamedArmingRefusalsHaveTheirOwnMessage) {
    EXPECT_EQ(MissionSentinelDraftModel::armingErrorMessage(std::make_exception_ptr(
                  SentinelArmingError(SentinelArmingError::Case::notificationPermissionDenied))),
              "Notifications are disabled. No mission was armed.");
    // This is a SentinelArmingError as well, yet it gets the general message: the type of the
    // exception is not enough, its case has to be one that has a text.
    EXPECT_EQ(MissionSentinelDraftModel::armingErrorMessage(std::make_exception_ptr(
                  SentinelArmingError(SentinelArmingError::Case::sleepAssertionUnavailable))),
              "The mission could not be armed safely.");
    // An exception of another type falls back to the same sentence, and its own text does not
    // reach the user.
    EXPECT_EQ(MissionSentinelDraftModel::armingErrorMessage(std::make_exception_ptr(Error("missionAlreadyActive"))),
              "The mission could not be armed safely.");
}

TEST_F(MissionSentinelDraftModelTests, TheRequestIsLimitedAndInterpretedOnlyWhenItAndTheModelAreThere) {
    draft().setRequest(" \n ");
    EXPECT_FALSE(draft().canInterpret());
    // Calling this directly shows that the method checks for itself and does not rely on a
    // disabled button: no session is opened for a blank request.
    draft().interpretRequest();
    loop.runUntilIdle();
    EXPECT_EQ(languageModel.sessionsOpened, 0);

    draft().setRequest(std::string(700, 'x'));
    EXPECT_EQ(draft().request(), std::string(600, 'x'));
    // The flag is two scalars of four bytes each. With 599 letters in front, the first flag is
    // character 600 and is kept whole, and the two after it are cut. A limit counted in bytes or
    // scalars would have split the flag or dropped it.
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // two scalars, one character
    std::string request = std::string(599, 'x');
    for (int i = 0; i < 3; ++i) request += flag;
    draft().setRequest(request);
    EXPECT_EQ(draft().request(), std::string(599, 'x') + flag);
    EXPECT_TRUE(draft().canInterpret());

    // The request is still valid here, so the refusal comes from the model alone. The availability
    // changes after the draft model was built and is seen at once, without running the loop.
    languageModel.availabilityValue = LanguageModelAvailability::unavailable(LanguageModelUnavailableReason::modelNotReady);
    EXPECT_EQ(draft().modelAvailabilityLabel(), "Model not ready");
    EXPECT_FALSE(draft().canInterpret());
}

TEST_F(MissionSentinelDraftModelTests, AnInterpretationReplacesTheEarlierDraftAndItsTarget) {
    prepareSignal();
    ASSERT_TRUE(draft().preparedDraft());
    // A text in place of paths stands for a failed selection. It leaves an error message behind,
    // so that the next interpretation has one to clear.
    draft().handleFileImport(std::string("denied"));
    ASSERT_TRUE(draft().errorMessage());

    languageModel.content.reset();  // the next answer fails
    draft().interpretRequest();
    EXPECT_TRUE(draft().isInterpreting());
    EXPECT_FALSE(draft().canInterpret());  // one interpretation at a time
    // The old intent, review and message are gone before the answer arrives, so a failure cannot
    // leave an earlier draft looking like the result of the new request.
    EXPECT_FALSE(draft().intent());
    EXPECT_FALSE(draft().preparedDraft());
    EXPECT_FALSE(draft().errorMessage());
    loop.runUntilIdle();
    EXPECT_FALSE(draft().isInterpreting());
    EXPECT_FALSE(draft().intent());
    EXPECT_EQ(draft().errorMessage(), "The local model could not create a draft. No mission was armed.");
    EXPECT_EQ(draft().shortcutSignalIdentifier(), "render");  // the target stays until a draft replaces it

    mac.launchApplication({7, std::nullopt, "/usr/bin/render", Date(500), false, std::nullopt});
    // The process is launched before this call because the list is filled when the process draft
    // arrives.
    interpret("processExit", "finishMissionAndNotify");
    EXPECT_EQ(draft().selectedCompletionAction(), SentinelAction::finishMissionAndNotify);
    EXPECT_TRUE(draft().shortcutSignalIdentifier().empty());
    // A new draft has one manifest row ready, which the transfer tests edit as row 0.
    EXPECT_EQ(draft().transferItems().size(), 1u);
    ASSERT_EQ(draft().runningApps().size(), 1u);  // refreshed for a process draft
    // The launch carried no name, so the row takes it from the file name of the executable.
    EXPECT_EQ(draft().runningApps()[0].name, "render");
}

TEST_F(MissionSentinelDraftModelTests, AnAnswerAfterTheDraftWentAwayIsDropped) {
    languageModel.content = testing::sentinelPlannerAnswer("externalSignal");
    draft().setRequest("Keep awake until the render is done");
    draft().interpretRequest();
    // The model goes while its request is still queued. The work left on the loop must notice this
    // and stop; a count of zero sessions also shows that the session is opened from that queued
    // work and not inside interpretRequest.
    draft_.reset();
    loop.runUntilIdle();
    EXPECT_EQ(languageModel.sessionsOpened, 0);
}

TEST_F(MissionSentinelDraftModelTests, RunningApplicationsAreListedByNameAndBoundToTheirExactLaunch) {
    // Six launches, three of them unusable: one is marked as terminated, one has no executable and
    // one has no launch date. Without a path and a start time a process could not be bound to its
    // exact launch, so these are left out of the list.
    mac.launchApplication({10, std::nullopt, "/Apps/Editor 10", Date(100), false, "Editor 10"});
    mac.launchApplication({2, std::nullopt, "/Apps/editor 2", Date(200), false, "editor 2"});
    mac.launchApplication({3, std::nullopt, "/Apps/Gone", Date(300), true, "Gone"});
    mac.launchApplication({4, std::nullopt, std::nullopt, Date(300), false, "No executable"});
    mac.launchApplication({5, std::nullopt, "/Apps/Undated", std::nullopt, false, "Undated"});
    mac.launchApplication({6, std::nullopt, "/usr/bin/encoder.bin", Date(600), false, std::nullopt});
    interpret("processExit", "sleepSystem");
    EXPECT_EQ(draft().selectedCompletionAction(), SentinelAction::finishMission);  // not asked for in words
    draft().setSelectedCompletionAction(SentinelAction::sleepSystem);
    std::vector<std::string> names;
    for (const auto& app : draft().runningApps()) names.push_back(app.name);
    // Letter case is ignored and digits compare as numbers, so 2 comes before 10; a plain byte
    // comparison would put "Editor 10" first. "encoder" is the unnamed launch, with ".bin" removed
    // from its file name.
    EXPECT_EQ(names, (std::vector<std::string>{"editor 2", "Editor 10", "encoder"}));

    draft().setSelectedProcessID(10);
    draft().prepareProcessReview(*draft().intent());
    ASSERT_TRUE(draft().preparedDraft());
    const auto& exited = std::get<SentinelCondition::ProcessExited>(preparedCondition().value);
    EXPECT_EQ(exited.identity.processIdentifier, 10);
    // The start time is part of the identity because a pid can be used again by a later process.
    EXPECT_EQ(exited.identity.startedAt, Date(100));
    EXPECT_EQ(exited.identity.completionRequirement, SentinelProcessCompletionRequirement::terminationObserved);
    EXPECT_EQ(draft().preparedDraft()->requestedAction, SentinelAction::sleepSystem);

    // The application quits: the choice stays, but nothing can be prepared from it.
    mac.terminateApplication(10);
    // The loop has not run since the termination, so the notice of it is still waiting. The
    // refresh alone removes the row but leaves the selected id.
    draft().refreshRunningApplications();
    EXPECT_EQ(draft().selectedProcessID(), 10);
    // The earlier review is thrown away first; otherwise it could be mistaken for one made by the
    // next call.
    draft().discardPreparedReview();
    draft().prepareProcessReview(*draft().intent());
    EXPECT_FALSE(draft().preparedDraft());
    EXPECT_FALSE(draft().errorMessage());
}

// Among many processes of one name the person tells the exact one by its pid, owner and command
// line: their own are listed first, and a filter narrows the list without losing the choice.
TEST_F(MissionSentinelDraftModelTests, TheChooserListsOwnProcessesFirstAndFiltersThemWithoutLosingTheChoice) {
    // The start time is 100 plus the pid, which gives each launch its own: pid 32 starts at 132,
    // the value checked for the prepared process below.
    auto launch = [this](std::int32_t pid, const char* executable, const char* owner, const char* commandLine, bool own) {
        platform::RunningApplication app{pid, std::nullopt, executable, Date(100 + pid), false, std::nullopt};
        app.ownerName = owner;
        app.commandLine = commandLine;
        app.isOwnedByCurrentUser = own;
        mac.launchApplication(app);
    };
    launch(40, "/usr/bin/bash", "root", "bash /etc/cron.daily/backup", false);
    launch(31, "/usr/bin/bash", "alice", "bash", true);
    launch(32, "/usr/bin/bash", "alice", "bash ./render.sh --final", true);
    launch(20, "/usr/bin/clang", "alice", "clang -c Render.c", true);
    interpret("processExit");
    auto ids = [](const std::vector<SentinelRunningAppChoice>& choices) {
        std::vector<std::int32_t> found;
        for (const auto& choice : choices) found.push_back(choice.id);
        return found;
    };
    // The user's own processes lead, sorted by name and then by pid: bash 31, bash 32, clang 20.
    // The bash of root was launched first and still comes last.
    EXPECT_EQ(ids(draft().runningApps()), (std::vector<std::int32_t>{31, 32, 20, 40}));
    EXPECT_EQ(draft().runningApps()[1].owner, "alice");
    EXPECT_EQ(draft().runningApps()[1].commandLine, "bash ./render.sh --final");

    // A filter is split into words, and a row is shown when each word is found somewhere in its
    // name, pid, owner or command line. The words may match in different places: "alice clang"
    // finds pid 20 through its owner and its name. Case is ignored, so "render" also finds
    // Render.c, and a blank filter shows the whole list.
    const struct {
        const char* filter;
        std::vector<std::int32_t> shown;
    } rows[] = {
        {"", {31, 32, 20, 40}},
        {"  ", {31, 32, 20, 40}},
        {"BASH", {31, 32, 40}},       // the name, whatever its letter case
        {"render", {32, 20}},         // the command line
        {"32", {32}},                 // the pid
        {"root", {40}},               // the owner
        {"bash final", {32}},         // every word
        {"alice clang", {20}},
        {"zsh", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.filter);
        draft().setProcessFilter(row.filter);
        EXPECT_EQ(ids(draft().shownRunningApps()), row.shown);
    }

    // The chosen process stays listed whatever the filter, and is the exact launch prepared.
    draft().setSelectedProcessID(32);
    draft().setProcessFilter("clang");
    // Only pid 20 matches "clang". Pid 32 is there because it is chosen, and it keeps its usual
    // place before 20.
    EXPECT_EQ(ids(draft().shownRunningApps()), (std::vector<std::int32_t>{32, 20}));
    draft().prepareProcessReview(*draft().intent());
    ASSERT_TRUE(draft().preparedDraft());
    const auto& exited = std::get<SentinelCondition::ProcessExited>(preparedCondition().value);
    EXPECT_EQ(exited.identity.processIdentifier, 32);
    EXPECT_EQ(exited.identity.executableURL, URL::fileURLWithPath("/usr/bin/bash"));
    EXPECT_EQ(exited.identity.startedAt, Date(132));

    // A new draft starts unfiltered.
    interpret("processExit");
    EXPECT_EQ(draft().processFilter(), "");
}

TEST_F(MissionSentinelDraftModelTests, AChosenFileIsWatchedForThirtyQuietSecondsWithoutSizeOrDigest) {
    interpret("fileStable");
    draft().chooseFile();
    EXPECT_TRUE(draft().isSelectingFile());
    // Preparing a review does not need the file to exist; whether it is there is checked when the
    // draft is armed.
    draft().handleFileImport(std::vector<std::filesystem::path>{"/tmp/out/render.mov"});
    EXPECT_FALSE(draft().isSelectingFile());
    draft().prepareFileReview(*draft().intent());
    ASSERT_TRUE(draft().preparedDraft());
    const auto& file = std::get<SentinelCondition::FileStable>(preparedCondition().value).file;
    // The two empty values are the expected size and digest: a file picked this way is judged by
    // 30 seconds without change alone.
    EXPECT_EQ(file, SentinelFileCondition::make(URL::fileURLWithPath("/tmp/out/render.mov"), 30, std::nullopt, std::nullopt));

    draft().handleFileImport(std::string("denied"));
    EXPECT_EQ(draft().errorMessage(), "The file could not be selected. No mission was armed.");
    EXPECT_TRUE(draft().preparedDraft());  // a failed choice keeps what was there
    EXPECT_EQ(draft().selectedFileURL(), std::filesystem::path("/tmp/out/render.mov"));
}

TEST_F(MissionSentinelDraftModelTests, TheTransferManifestIsEditedRowByRowAndReachesThePlanNormalised) {
    interpret("transferManifest");
    draft().handleDestinationImport(std::vector<std::filesystem::path>{"/Volumes/Backup/day"});
    // This is a copy. An edit takes effect only through updateTransferItem, and the copy keeps its
    // id so that the model can tell which row it replaces.
    SentinelTransferItemDraft first = draft().transferItems()[0];
    first.relativePath = " a.mov ";
    first.expectedByteCount = "+12";
    first.expectedSHA256 = modelDigest('A');
    draft().updateTransferItem(first);
    EXPECT_TRUE(draft().isTransferManifestReady());
    draft().setAcceptsHashOnlyTransferContract(true);
    draft().prepareTransferReview(*draft().intent());
    ASSERT_TRUE(draft().preparedDraft());
    const auto& transfer = std::get<SentinelCondition::TransferComplete>(preparedCondition().value).transfer;
    ASSERT_EQ(transfer.items.size(), 1u);
    // The plan gets cleaned values from the typed ones: " a.mov " becomes "a.mov", "+12" becomes
    // 12 and the capital digest becomes lower case.
    EXPECT_EQ(transfer.items[0], (SentinelTransferItem{"a.mov", 12, modelDigest('a')}));
    EXPECT_FALSE(transfer.requireNoReportedErrors);

    // Switching the contract off keeps the draft; any row edit drops it.
    draft().setAcceptsHashOnlyTransferContract(false);
    EXPECT_TRUE(draft().preparedDraft());
    draft().setAcceptsHashOnlyTransferContract(true);
    draft().addTransferItem();
    EXPECT_FALSE(draft().preparedDraft());
    EXPECT_FALSE(draft().isTransferManifestReady());  // the new row is empty

    // A second row with the same path passes the row check and fails validation.
    SentinelTransferItemDraft second = draft().transferItems()[1];
    // Each row is complete by itself, so the readiness check has nothing to object to. The clash
    // of two rows named "a.mov" shows only when the manifest is validated as a whole.
    second.relativePath = "a.mov";
    second.expectedByteCount = "1";
    second.expectedSHA256 = modelDigest();
    draft().updateTransferItem(second);
    draft().prepareTransferReview(*draft().intent());
    EXPECT_FALSE(draft().preparedDraft());
    EXPECT_EQ(draft().errorMessage(), "The exact target did not pass validation. No mission was armed.");

    draft().removeTransferItem(second);
    ASSERT_EQ(draft().transferItems().size(), 1u);
    // The stored row still has the text as typed, spaces and plus sign included; normalising
    // happens on the way into the plan and does not rewrite the editor.
    EXPECT_EQ(draft().transferItems()[0], first);
}

TEST_F(MissionSentinelDraftModelTests, SignalTextsAreCutToTheirBytesAndPassedOnExactlyAsTyped) {
    interpret("externalSignal");
    draft().setShortcutSignalIdentifier(std::string(100, 'r'));
    EXPECT_EQ(draft().shortcutSignalIdentifier(), std::string(96, 'r'));
    // The last letter takes two bytes, which makes 257 in all. Cutting at 256 would leave half a
    // letter, so the whole letter goes and 255 bytes remain.
    draft().setShortcutExpectedValue(std::string(255, 'd') + "\xC3\xA9");
    EXPECT_EQ(draft().shortcutExpectedValue(), std::string(255, 'd'));

    // Unlike a manifest path, a signal identifier is not trimmed. The leading space stays and
    // validation refuses it, since a silently changed identifier would no longer equal the one the
    // shortcut sends.
    draft().setShortcutSignalIdentifier(" render");
    draft().prepareShortcutSignalReview(*draft().intent());
    EXPECT_FALSE(draft().preparedDraft());
    EXPECT_EQ(draft().errorMessage(), "The exact target did not pass validation. No mission was armed.");

    draft().setShortcutSignalIdentifier("Render");
    draft().prepareShortcutSignalReview(*draft().intent());
    ASSERT_TRUE(draft().preparedDraft());
    // A successful preparation also clears the message of the failed one before it.
    EXPECT_FALSE(draft().errorMessage());
    const auto& signal = std::get<SentinelCondition::ExternalSignal>(preparedCondition().value).signal;
    EXPECT_EQ(signal, (SentinelExternalSignal{"com.mervadon.zolvat.shortcut", "Render", std::string(255, 'd')}));
}

TEST_F(MissionSentinelDraftModelTests, ANewDraftOrAnotherActionNeedsTheReviewAgain) {
    prepareSignal(SentinelAction::finishMission);
    draft().setReviewedAuthorization(true);
    EXPECT_TRUE(draft().canArm(SentinelAction::finishMission));
    // Nothing about the target has changed, but a review prepared again is a new review and its
    // tick has to be given again.
    draft().prepareShortcutSignalReview(*draft().intent());
    EXPECT_FALSE(draft().reviewedAuthorization());
    EXPECT_FALSE(draft().canArm(SentinelAction::finishMission));

    draft().setReviewedAuthorization(true);
    // The prepared draft contains the action, so another action makes it out of date and it is
    // dropped, not altered in place.
    draft().setSelectedCompletionAction(SentinelAction::sleepSystem);
    EXPECT_FALSE(draft().preparedDraft());
    EXPECT_FALSE(draft().reviewedAuthorization());
    draft().prepareShortcutSignalReview(*draft().intent());
    EXPECT_EQ(draft().preparedDraft()->requestedAction, SentinelAction::sleepSystem);
    draft().setReviewedAuthorization(true);
    EXPECT_FALSE(draft().canArm(SentinelAction::sleepSystem));  // the separate approval is missing
    draft().setApprovedSensitiveAction(true);
    EXPECT_TRUE(draft().canArm(SentinelAction::sleepSystem));
}

// The target reviewed is the target armed: any change of it drops the review and both approvals,
// so that a sleep approved for one process is never armed on another.
TEST_F(MissionSentinelDraftModelTests, AnyChangeOfTheTargetDropsTheReviewAndItsApprovals) {
    mac.launchApplication({10, std::nullopt, "/usr/bin/render", Date(100), false, "render"});
    mac.launchApplication({11, std::nullopt, "/usr/bin/encode", Date(110), false, "encode"});
    // Builds a step that reads the row when it is run, not when the table is filled. At that time
    // no transfer draft has been interpreted, and the row read would not be the one later
    // reviewed.
    const auto rowEdited = [this](auto edit) {
        return [this, edit] {
            SentinelTransferItemDraft row = draft().transferItems()[0];
            edit(row);
            draft().updateTransferItem(row);
        };
    };
    const auto chooseManifest = [&] {
        draft().handleDestinationImport(std::vector<std::filesystem::path>{"/Volumes/Backup/day"});
        // The final pair of parentheses runs the edit at once. The row is rewritten completely
        // except for its id, which ties it to the model's row.
        rowEdited([](SentinelTransferItemDraft& row) { row = {row.id, "a.mov", "12", modelDigest()}; })();
        draft().setAcceptsHashOnlyTransferContract(true);
    };
    // Each case names a family, a way to choose its target, the matching prepare method and one
    // change. The steps are stored as functions because they can only run after the loop below has
    // interpreted that family.
    const struct {
        const char* name;
        const char* family;
        std::function<void()> choose;  // the reviewed target
        std::function<void(const SentinelPlanningIntent&)> prepare;
        std::function<void()> change;
    } cases[]{
        {"another process", "processExit", [this] { draft().setSelectedProcessID(10); },
         [this](const auto& intent) { draft().prepareProcessReview(intent); },
         [this] { draft().setSelectedProcessID(11); }},
        {"no process", "processExit", [this] { draft().setSelectedProcessID(10); },
         [this](const auto& intent) { draft().prepareProcessReview(intent); },
         [this] { draft().setSelectedProcessID(std::nullopt); }},
        {"another file", "fileStable",
         [this] { draft().handleFileImport(std::vector<std::filesystem::path>{"/tmp/out/a.mov"}); },
         [this](const auto& intent) { draft().prepareFileReview(intent); },
         [this] { draft().handleFileImport(std::vector<std::filesystem::path>{"/tmp/out/b.mov"}); }},
        {"another folder", "transferManifest",
         chooseManifest,
         [this](const auto& intent) { draft().prepareTransferReview(intent); },
         [this] { draft().handleDestinationImport(std::vector<std::filesystem::path>{"/Volumes/Backup/night"}); }},
        {"a manifest row's size", "transferManifest",
         chooseManifest,
         [this](const auto& intent) { draft().prepareTransferReview(intent); },
         rowEdited([](SentinelTransferItemDraft& row) { row.expectedByteCount = "13"; })},
        {"another signal", "externalSignal",
         [this] {
             draft().setShortcutSignalIdentifier("render");
             draft().setShortcutExpectedValue("done");
         },
         [this](const auto& intent) { draft().prepareShortcutSignalReview(intent); },
         [this] { draft().setShortcutExpectedValue("finished"); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        interpret(test.family);
        // Sleep is chosen because it needs both approvals, so each case has two ticks to lose. It
        // is set before the target is chosen and reviewed, as a later change of action would
        // itself drop the review and hide the effect being tested.
        draft().setSelectedCompletionAction(SentinelAction::sleepSystem);
        test.choose();
        test.prepare(*draft().intent());
        ASSERT_TRUE(draft().preparedDraft());
        draft().setReviewedAuthorization(true);
        draft().setApprovedSensitiveAction(true);
        ASSERT_TRUE(draft().canArm(SentinelAction::sleepSystem));

        test.change();
        EXPECT_FALSE(draft().preparedDraft());
        EXPECT_FALSE(draft().reviewedAuthorization());
        EXPECT_FALSE(draft().approvedSensitiveAction());
    }
    // Choosing the same process again is no change.
    interpret("processExit");
    draft().setSelectedProcessID(10);
    draft().prepareProcessReview(*draft().intent());
    draft().setReviewedAuthorization(true);
    draft().setSelectedProcessID(10);
    EXPECT_TRUE(draft().preparedDraft());
    EXPECT_TRUE(draft().reviewedAuthorization());
}

// The chooser drops each process as it ends, without a refresh; the chosen one takes its review
// and both ticks with it and says so, until another is chosen.
TEST_F(MissionSentinelDraftModelTests, TheChosenProcessEndingClearsItsReviewAndSaysSo) {
    mac.launchApplication({10, std::nullopt, "/usr/bin/render", Date(100), false, "render"});
    mac.launchApplication({11, std::nullopt, "/usr/bin/encode", Date(110), false, "encode"});
    mac.launchApplication({12, std::nullopt, "/usr/bin/upload", Date(120), false, "upload"});
    interpret("processExit");
    draft().setSelectedCompletionAction(SentinelAction::sleepSystem);
    draft().setSelectedProcessID(10);
    draft().prepareProcessReview(*draft().intent());
    draft().setReviewedAuthorization(true);
    draft().setApprovedSensitiveAction(true);

    // Another row ends: the review stands.
    mac.terminateApplication(12);
    // The notice that a process has ended is handled on the loop; until then the row is still
    // listed.
    loop.runUntilIdle();
    EXPECT_EQ(draft().runningApps().size(), 2u);
    EXPECT_TRUE(draft().preparedDraft());
    EXPECT_TRUE(draft().reviewedAuthorization());

    mac.terminateApplication(10);
    loop.runUntilIdle();
    ASSERT_EQ(draft().runningApps().size(), 1u);
    EXPECT_EQ(draft().runningApps()[0].id, 11);
    // The selection is cleared along with the review, so the ended process cannot be prepared
    // again by mistake.
    EXPECT_EQ(draft().selectedProcessID(), std::nullopt);
    EXPECT_FALSE(draft().preparedDraft());
    EXPECT_FALSE(draft().reviewedAuthorization());
    EXPECT_FALSE(draft().approvedSensitiveAction());
    EXPECT_EQ(draft().errorMessage(), "The chosen application has ended. Choose another one to watch.");

    draft().setSelectedProcessID(11);
    EXPECT_FALSE(draft().errorMessage());
    // The intent outlives the ended process: a new target can be reviewed without interpreting the
    // request again.
    draft().prepareProcessReview(*draft().intent());
    EXPECT_TRUE(draft().preparedDraft());
}

// The chooser watches its own rows, each by itself, and only while it is shown: nothing watches
// every process, and nothing at all once the draft is of another family or the card has gone.
TEST_F(MissionSentinelDraftModelTests, TheChooserWatchesItsRowsOnlyWhileItIsShown) {
    mac.launchApplication({10, std::nullopt, "/usr/bin/render", Date(100), false, "render"});
    mac.launchApplication({11, std::nullopt, "/usr/bin/encode", Date(110), false, "encode"});
    const auto watching = [this] {
        // The first number counts observers of every process, the second observers of chosen
        // processes. Only the second may rise while the list is shown.
        return std::pair{mac.allProcessTerminationObserverCount(), mac.chosenProcessTerminationObserverCount()};
    };
    // Taken before the list appears, so that observers which belong to others, such as the started
    // controller, do not matter to the comparisons.
    const auto baseline = watching();
    interpret("processExit");
    // Two rows are listed and the count rises by one: a single registration covers the whole list.
    EXPECT_EQ(watching(), (std::pair{baseline.first, baseline.second + 1}));
    // A refresh watches the rows it lists instead of the earlier ones.
    mac.launchApplication({12, std::nullopt, "/usr/bin/upload", Date(120), false, "upload"});
    draft().refreshRunningApplications();
    // The list has grown to three rows and the count is unchanged, so the refresh replaced the
    // earlier registration and did not add a second one.
    EXPECT_EQ(watching(), (std::pair{baseline.first, baseline.second + 1}));
    mac.terminateApplication(12);
    loop.runUntilIdle();
    // Three rows become two without a refresh, which shows that the process launched later is
    // watched too.
    EXPECT_EQ(draft().runningApps().size(), 2u);

    interpret("fileStable");
    EXPECT_EQ(watching(), baseline);
    interpret("processExit");
    EXPECT_EQ(watching(), (std::pair{baseline.first, baseline.second + 1}));
    draft_.reset();
    EXPECT_EQ(watching(), baseline);
}

// A reviewed expiry is part of the review: choosing another clears the review's tick, and the
// plan is armed for the expiry reviewed again.
TEST_F(MissionSentinelDraftModelTests, AnotherExpiryNeedsTheReviewAgain) {
    prepareSignal(SentinelAction::sleepSystem);
    draft().setReviewedAuthorization(true);
    draft().setApprovedSensitiveAction(true);
    // This call must leave the tick standing; the 8 below is the different expiry that clears it.
    draft().setSelectedDurationHours(1);
    EXPECT_TRUE(draft().canArm(SentinelAction::sleepSystem));
    draft().setSelectedDurationHours(8);
    EXPECT_FALSE(draft().reviewedAuthorization());
    EXPECT_FALSE(draft().canArm(SentinelAction::sleepSystem));
    // The separate approval of the sleep is of the action, which has not changed.
    EXPECT_TRUE(draft().approvedSensitiveAction());
    EXPECT_TRUE(draft().preparedDraft());
}

// A target that goes away while the card is open is not armed: the mission would fail closed at
// once and leave an aborted mission behind.
TEST_F(MissionSentinelDraftModelTests, ATargetThatIsGoneIsRefusedWithItsReason) {
    mac.launchApplication({10, std::nullopt, "/usr/bin/render", Date(100), false, "render"});
    mac.launchApplication({11, std::nullopt, "/usr/bin/encode", Date(110), false, "encode"});
    interpret("processExit");
    draft().setSelectedProcessID(10);
    draft().prepareProcessReview(*draft().intent());
    ASSERT_TRUE(draft().preparedDraft());

    // Gives the one tick a plain finish needs, then arms. The message is checked before the loop
    // runs, because a missing target is refused within the call to arm; the loop is run afterwards
    // to show that nothing had been started in the background.
    const auto refused = [this](const char* message) {
        draft().setReviewedAuthorization(true);
        const SentinelPlanDraft prepared = *draft().preparedDraft();
        draft().arm(prepared.title, prepared.conditions, prepared.requestedAction);
        EXPECT_EQ(draft().errorMessage(), message);
        loop.runUntilIdle();
        EXPECT_FALSE(draft().isArming());
        EXPECT_FALSE(c().activeMission());
        EXPECT_TRUE(c().missionRuntime().value().receipts().empty());  // no aborted mission in the history
    };
    // Armed before the notice of its end has come.
    mac.terminateApplication(10);
    // Running the loop before this would deliver the notice of the end and clear the prepared
    // draft, and there would be nothing left to arm.
    refused("The chosen application is no longer running. No mission was armed.");

    testing::TemporaryDirectory files;
    testing::writeTextFile(files / "render.mov", "frames");
    interpret("fileStable");
    draft().handleFileImport(std::vector<std::filesystem::path>{files / "render.mov"});
    draft().prepareFileReview(*draft().intent());
    // The file has to exist up to this point, so that its removal after the review is the only
    // reason for the refusal.
    std::filesystem::remove(files / "render.mov");
    refused("The chosen file is no longer there. No mission was armed.");

    interpret("transferManifest");
    draft().handleDestinationImport(std::vector<std::filesystem::path>{files / "day"});
    SentinelTransferItemDraft row = draft().transferItems()[0];
    row = {row.id, "a.mov", "12", modelDigest()};
    draft().updateTransferItem(row);
    draft().setAcceptsHashOnlyTransferContract(true);
    // The folder "day" has not been created yet. The review is prepared all the same, and the
    // missing folder is found only on arming.
    draft().prepareTransferReview(*draft().intent());
    refused("The chosen destination folder is no longer there. No mission was armed.");

    // The same review arms once its target is there again.
    std::filesystem::create_directory(files / "day");
    // No new review or tick is needed, since a refusal leaves both in place. The folder is enough:
    // "a.mov" is not in it, as its arrival is what the mission waits for.
    draft().arm(draft().preparedDraft()->title, draft().preparedDraft()->conditions, SentinelAction::finishMission);
    loop.runUntilIdle();
    EXPECT_TRUE(c().activeMission());
}

TEST_F(MissionSentinelDraftModelTests, ArmingHandsTheDraftAndTheChosenHoursToTheController) {
    prepareSignal();
    draft().setSelectedDurationHours(8);
    // Read before arming, so that the expiry can be compared exactly: 8 hours are 8 × 3600 = 28800
    // seconds after this moment.
    Date armedAt = clock.now();
    approveAndArm();
    EXPECT_FALSE(draft().isArming());
    ASSERT_TRUE(c().activeMission());
    EXPECT_EQ(c().activeMission()->lease->expiresAt, armedAt + 28800);
    EXPECT_EQ(c().sentinelSession().value()->plan().conditions, draft().preparedDraft()->conditions);
    // The review and its tick are still there, so the active mission alone stands in the way;
    // stopping it below makes the same draft ready again.
    EXPECT_FALSE(draft().canArm(SentinelAction::finishMission));  // a mission is active

    c().stopMission("userRequestedStop");
    // The same draft can be armed again with the toggles still on.
    ASSERT_TRUE(draft().canArm(SentinelAction::finishMission));
    draft().arm(draft().preparedDraft()->title, draft().preparedDraft()->conditions, SentinelAction::finishMission);
    loop.runUntilIdle();
    EXPECT_TRUE(c().activeMission());
}

TEST_F(MissionSentinelDraftModelTests, RefusedArmingShowsItsMessageAndKeepsTheDraft) {
    // Permission is withdrawn before arming, and the action chosen next is the one that has to
    // notify. This refusal comes while the loop runs, after arming has begun, unlike that of a
    // missing target.
    services.notifications.allowed = false;
    prepareSignal(SentinelAction::finishMissionAndNotify);
    approveAndArm();
    EXPECT_EQ(draft().errorMessage(), "Notifications are disabled. No mission was armed.");
    EXPECT_TRUE(draft().preparedDraft());
    EXPECT_TRUE(draft().reviewedAuthorization());
    EXPECT_FALSE(draft().isArming());
    EXPECT_FALSE(c().activeMission());
}

}  // namespace
}  // namespace zolvat

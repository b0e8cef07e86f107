#include "app/sentinel/MissionSentinelDraftCard.hpp"

#include <gtest/gtest.h>

#include "app/sentinel/SentinelArmingError.hpp"
#include "core/sentinel/SentinelPlanPreparer.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/support/FakeLanguageModelService.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

using platform::LanguageModelAvailability;
using platform::LanguageModelUnavailableReason;

constexpr const char* kSignalNote = "The mission will wait for the exact Send Mission Signal Shortcuts action reviewed above.";

std::string digest(char c = 'a') { return std::string(64, c); }

class MissionSentinelDraftCardTests : public testing::StartedControllerFixture {
protected:
    ui::Node view() { return card().body(); }
    const ui::Node& find(std::string_view identifier) {
        tree = view();
        return ui::node(tree, identifier);
    }
    bool shows(std::string_view identifier) {
        tree = view();
        return ui::findByIdentifier(tree, identifier) != nullptr;
    }
    // Interprets `family` and `action` through the model, as the user would.
    void interpret(const char* family, const char* action = "finishMission") {
        model.content = JSONValue(JSONObject{{"title", JSONValue("Render finished")},
                                             {"targetDescription", JSONValue("the render")},
                                             {"conditionFamily", JSONValue(family)},
                                             {"requestedAction", JSONValue(action)}});
        card().setRequest("Keep awake until the render is done");
        ui::press(find("missions.sentinel.interpret"));
        loop.runUntilIdle();
        ASSERT_TRUE(card().intent());
    }
    // Sleep and shutdown are the user's own choice in the picker: the planner proposes neither
    // for this request.
    void prepareSignal(const char* action = "finishMission", std::string identifier = "render") {
        interpret("externalSignal");
        ui::choose(find("missions.sentinel.completion-action"), action);
        ui::enterText(find("missions.sentinel.shortcut-signal-identifier"), identifier);
        ui::enterText(find("missions.sentinel.shortcut-expected-value"), "done");
        ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    }
    void approveAndArm() {
        ui::toggle(find("missions.sentinel.authorization-reviewed"), true);
        if (shows("missions.sentinel.sensitive-action-approved")) {
            ui::toggle(find("missions.sentinel.sensitive-action-approved"), true);
        }
        ui::press(find("missions.sentinel.arm"));
        EXPECT_TRUE(card().isArming());
        loop.runUntilIdle();
    }

    void SetUp() override {
        StartedControllerFixture::SetUp();
        card_ = std::make_unique<MissionSentinelDraftCard>(
            MissionSentinelDraftCardEnvironment{*controller, loop, model, mac.workspace()});
    }
    MissionSentinelDraftCard& card() { return *card_; }

    testing::FakeLanguageModelService model;
    std::unique_ptr<MissionSentinelDraftCard> card_;
    ui::Node tree;
};

TEST(MissionSentinelDraftCardTexts, FixedTables) {
    using Card = MissionSentinelDraftCard;
    EXPECT_EQ(Card::completionActionLabel(SentinelAction::finishMissionAndNotify), "Finish & notify");
    EXPECT_EQ(Card::completionActionLabel(SentinelAction::requestShutdown), "Shutdown requested");
    EXPECT_EQ(Card::requiredEvidenceSummary(SentinelConditionFamily::transferManifest),
              "Manifest, exact file sizes, and SHA-256 content digests");
    EXPECT_EQ(Card::evidenceSourceDescription({}), "None");
    EXPECT_EQ(Card::retainedAccessDescription({}), "None");
}

TEST(MissionSentinelDraftCardTexts, AManifestRowNeedsAPathAWholeByteCountAndADigest) {
    const struct {
        const char* bytes;
        std::string sha;
        bool valid;
    } rows[]{
        {"+12", digest(), true},        {"012", digest(), true},       {"0", digest(), true},
        {"-0", digest(), true},         {" 12 ", " " + digest('A') + " ", true},
        {"-1", digest(), false},        {"12 kB", digest(), false},    {"1e3", digest(), false},
        {"", digest(), false},          {"9223372036854775808", digest(), false},
        {"1", digest().substr(1), false}, {"1", digest() + "a", false}, {"1", std::string(63, 'a') + "g", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.bytes) + " " + row.sha);
        EXPECT_EQ(MissionSentinelDraftCard::isTransferItemValid({UUID::random(), " a/b ", row.bytes, row.sha}), row.valid);
    }
    EXPECT_FALSE(MissionSentinelDraftCard::isTransferItemValid({UUID::random(), " \n", "1", digest()}));
}

TEST_F(MissionSentinelDraftCardTests, TheRequestIsLimitedAndInterpretedOnlyWhenItAndTheModelAreThere) {
    card().setRequest(" \n ");
    EXPECT_FALSE(find("missions.sentinel.interpret").enabled);
    card().interpretRequest();
    loop.runUntilIdle();
    EXPECT_EQ(model.sessionsOpened, 0);

    card().setRequest(std::string(700, 'x'));
    EXPECT_EQ(card().request(), std::string(600, 'x'));
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // two scalars, one character
    std::string request = std::string(599, 'x');
    for (int i = 0; i < 3; ++i) request += flag;
    card().setRequest(request);
    EXPECT_EQ(card().request(), std::string(599, 'x') + flag);

    model.availabilityValue = LanguageModelAvailability::unavailable(LanguageModelUnavailableReason::modelNotReady);
    const ui::Node& badge = find("missions.sentinel.model-availability");
    EXPECT_EQ(badge.text, "Model not ready");
    EXPECT_EQ(badge.property("foregroundStyle"), "secondary");
    EXPECT_FALSE(find("missions.sentinel.interpret").enabled);
}

TEST_F(MissionSentinelDraftCardTests, AnInterpretationReplacesTheEarlierDraftAndItsTarget) {
    prepareSignal();
    ASSERT_TRUE(card().preparedDraft());
    card().handleFileImport(std::string("denied"));
    ASSERT_TRUE(card().errorMessage());

    model.content.reset();  // the next answer fails
    ui::press(find("missions.sentinel.interpret"));
    EXPECT_TRUE(card().isInterpreting());
    EXPECT_FALSE(card().intent());
    EXPECT_FALSE(card().preparedDraft());
    EXPECT_FALSE(card().errorMessage());
    loop.runUntilIdle();
    EXPECT_FALSE(card().isInterpreting());
    EXPECT_FALSE(card().intent());
    EXPECT_EQ(card().errorMessage(), "The local model could not create a draft. No mission was armed.");
    EXPECT_EQ(card().shortcutSignalIdentifier(), "render");  // the target stays until a draft replaces it

    mac.launchApplication({7, std::nullopt, "/usr/bin/render", Date(500), false, std::nullopt});
    interpret("processExit", "finishMissionAndNotify");
    EXPECT_EQ(card().selectedCompletionAction(), SentinelAction::finishMissionAndNotify);
    EXPECT_TRUE(card().shortcutSignalIdentifier().empty());
    EXPECT_EQ(card().transferItems().size(), 1u);
    ASSERT_EQ(card().runningApps().size(), 1u);  // refreshed for a process draft
    EXPECT_EQ(card().runningApps()[0].name, "render");
}

TEST_F(MissionSentinelDraftCardTests, RunningApplicationsAreListedByNameAndBoundToTheirExactLaunch) {
    mac.launchApplication({10, std::nullopt, "/Apps/Editor 10", Date(100), false, "Editor 10"});
    mac.launchApplication({2, std::nullopt, "/Apps/editor 2", Date(200), false, "editor 2"});
    mac.launchApplication({3, std::nullopt, "/Apps/Gone", Date(300), true, "Gone"});
    mac.launchApplication({4, std::nullopt, std::nullopt, Date(300), false, "No executable"});
    mac.launchApplication({5, std::nullopt, "/Apps/Undated", std::nullopt, false, "Undated"});
    mac.launchApplication({6, std::nullopt, "/usr/bin/encoder.bin", Date(600), false, std::nullopt});
    interpret("processExit", "sleepSystem");
    EXPECT_EQ(card().selectedCompletionAction(), SentinelAction::finishMission);  // not asked for in words
    ui::choose(find("missions.sentinel.completion-action"), "sleepSystem");
    std::vector<std::string> names;
    for (const auto& app : card().runningApps()) names.push_back(app.name);
    EXPECT_EQ(names, (std::vector<std::string>{"editor 2", "Editor 10", "encoder"}));

    EXPECT_FALSE(find("missions.sentinel.prepare-process").enabled);
    ui::choose(find("missions.sentinel.process-picker"), "10");
    ui::press(find("missions.sentinel.prepare-process"));
    ASSERT_TRUE(card().preparedDraft());
    const auto& exited = std::get<SentinelCondition::ProcessExited>(card().preparedDraft()->conditions[0].condition.value);
    EXPECT_EQ(exited.identity.processIdentifier, 10);
    EXPECT_EQ(exited.identity.startedAt, Date(100));
    EXPECT_EQ(exited.identity.completionRequirement, SentinelProcessCompletionRequirement::terminationObserved);
    EXPECT_EQ(card().preparedDraft()->requestedAction, SentinelAction::sleepSystem);

    // The application quits: the choice stays, but nothing can be prepared from it.
    mac.terminateApplication(10);
    ui::press(find("missions.sentinel.refresh-processes"));
    EXPECT_EQ(card().selectedProcessID(), 10);
    card().discardPreparedReview();
    ui::press(find("missions.sentinel.prepare-process"));
    EXPECT_FALSE(card().preparedDraft());
    EXPECT_FALSE(card().errorMessage());
}

TEST_F(MissionSentinelDraftCardTests, AChosenFileIsWatchedForThirtyQuietSecondsWithoutSizeOrDigest) {
    interpret("fileStable");
    ui::press(find("missions.sentinel.choose-file"));
    EXPECT_TRUE(card().isSelectingFile());
    card().handleFileImport(std::vector<std::filesystem::path>{"/tmp/out/render.mov"});
    EXPECT_TRUE(shows("missions.sentinel.prepare-file"));
    EXPECT_TRUE(ui::showsText(tree, "render.mov"));
    ui::press(find("missions.sentinel.prepare-file"));
    ASSERT_TRUE(card().preparedDraft());
    const auto& file = std::get<SentinelCondition::FileStable>(card().preparedDraft()->conditions[0].condition.value).file;
    EXPECT_EQ(file, SentinelFileCondition::make(URL::fileURLWithPath("/tmp/out/render.mov"), 30, std::nullopt, std::nullopt));

    card().handleFileImport(std::string("denied"));
    EXPECT_EQ(card().errorMessage(), "The file could not be selected. No mission was armed.");
    EXPECT_TRUE(card().preparedDraft());  // a failed choice keeps what was there
}

TEST_F(MissionSentinelDraftCardTests, TheTransferManifestIsEditedRowByRowAndReachesThePlanNormalised) {
    interpret("transferManifest");
    card().handleDestinationImport(std::vector<std::filesystem::path>{"/Volumes/Backup/day"});
    UUID first = card().transferItems()[0].id;
    EXPECT_FALSE(shows("missions.sentinel.transfer.remove." + first.uuidString()));
    ui::enterText(find("missions.sentinel.transfer.path." + first.uuidString()), " a.mov ");
    ui::enterText(find("missions.sentinel.transfer.bytes." + first.uuidString()), "+12");
    ui::enterText(find("missions.sentinel.transfer.sha256." + first.uuidString()), digest('A'));
    EXPECT_FALSE(find("missions.sentinel.prepare-transfer").enabled);  // the contract is not accepted yet
    ui::toggle(find("missions.sentinel.transfer.hash-contract"), true);
    ui::press(find("missions.sentinel.prepare-transfer"));
    ASSERT_TRUE(card().preparedDraft());
    const auto& transfer =
        std::get<SentinelCondition::TransferComplete>(card().preparedDraft()->conditions[0].condition.value).transfer;
    ASSERT_EQ(transfer.items.size(), 1u);
    EXPECT_EQ(transfer.items[0], (SentinelTransferItem{"a.mov", 12, digest('a')}));
    EXPECT_FALSE(transfer.requireNoReportedErrors);

    // Switching the contract off keeps the draft but blocks a new one; any row edit drops it.
    ui::toggle(find("missions.sentinel.transfer.hash-contract"), false);
    EXPECT_TRUE(card().preparedDraft());
    EXPECT_FALSE(find("missions.sentinel.prepare-transfer").enabled);
    ui::toggle(find("missions.sentinel.transfer.hash-contract"), true);
    ui::press(find("missions.sentinel.transfer.add-item"));
    EXPECT_FALSE(card().preparedDraft());
    EXPECT_FALSE(find("missions.sentinel.prepare-transfer").enabled);  // the new row is empty

    // A second row with the same path passes the row check and fails validation.
    UUID second = card().transferItems()[1].id;
    ui::enterText(find("missions.sentinel.transfer.path." + second.uuidString()), "a.mov");
    ui::enterText(find("missions.sentinel.transfer.bytes." + second.uuidString()), "1");
    ui::enterText(find("missions.sentinel.transfer.sha256." + second.uuidString()), digest());
    ui::press(find("missions.sentinel.prepare-transfer"));
    EXPECT_FALSE(card().preparedDraft());
    EXPECT_EQ(card().errorMessage(), "The exact target did not pass validation. No mission was armed.");

    ui::press(find("missions.sentinel.transfer.remove." + second.uuidString()));
    EXPECT_EQ(card().transferItems().size(), 1u);
    while (card().transferItems().size() < 63) card().addTransferItem();
    EXPECT_TRUE(find("missions.sentinel.transfer.add-item").enabled);
    card().addTransferItem();
    EXPECT_FALSE(find("missions.sentinel.transfer.add-item").enabled);
}

TEST_F(MissionSentinelDraftCardTests, SignalTextsAreCutToTheirBytesAndPassedOnExactlyAsTyped) {
    interpret("externalSignal");
    ui::enterText(find("missions.sentinel.shortcut-signal-identifier"), std::string(100, 'r'));
    EXPECT_EQ(card().shortcutSignalIdentifier(), std::string(96, 'r'));
    ui::enterText(find("missions.sentinel.shortcut-expected-value"), std::string(255, 'd') + "\xC3\xA9");
    EXPECT_EQ(card().shortcutExpectedValue(), std::string(255, 'd'));

    ui::enterText(find("missions.sentinel.shortcut-signal-identifier"), " render");
    ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    EXPECT_FALSE(card().preparedDraft());
    EXPECT_EQ(card().errorMessage(), "The exact target did not pass validation. No mission was armed.");

    ui::enterText(find("missions.sentinel.shortcut-signal-identifier"), "Render");
    ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    ASSERT_TRUE(card().preparedDraft());
    EXPECT_FALSE(card().errorMessage());
    const auto& signal =
        std::get<SentinelCondition::ExternalSignal>(card().preparedDraft()->conditions[0].condition.value).signal;
    EXPECT_EQ(signal, (SentinelExternalSignal{"com.mervadon.zolvat.shortcut", "Render", std::string(255, 'd')}));
    EXPECT_TRUE(ui::showsText(tree = view(), kSignalNote));
}

TEST_F(MissionSentinelDraftCardTests, ANewDraftOrAnotherActionNeedsTheReviewAgain) {
    prepareSignal("finishMission");
    ui::toggle(find("missions.sentinel.authorization-reviewed"), true);
    EXPECT_TRUE(find("missions.sentinel.arm").enabled);
    ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    EXPECT_FALSE(card().reviewedAuthorization());
    EXPECT_FALSE(find("missions.sentinel.arm").enabled);

    ui::toggle(find("missions.sentinel.authorization-reviewed"), true);
    ui::choose(find("missions.sentinel.completion-action"), "sleepSystem");
    EXPECT_FALSE(card().preparedDraft());
    EXPECT_FALSE(card().reviewedAuthorization());
    ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    EXPECT_EQ(card().preparedDraft()->requestedAction, SentinelAction::sleepSystem);
    EXPECT_EQ(find("missions.sentinel.sensitive-action-approved").text,
              "I separately approve putting this Mac to sleep after the countdown.");
    ui::toggle(find("missions.sentinel.authorization-reviewed"), true);
    EXPECT_FALSE(find("missions.sentinel.arm").enabled);  // the separate approval is missing
    ui::toggle(find("missions.sentinel.sensitive-action-approved"), true);
    EXPECT_TRUE(find("missions.sentinel.arm").enabled);

    ui::choose(find("missions.sentinel.completion-action"), "requestShutdown");
    ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    EXPECT_EQ(find("missions.sentinel.sensitive-action-approved").text,
              "I separately approve opening the macOS shutdown confirmation after the countdown.");
    ui::choose(find("missions.sentinel.completion-action"), "finishMissionAndNotify");
    ui::press(find("missions.sentinel.prepare-shortcut-signal"));
    EXPECT_FALSE(shows("missions.sentinel.sensitive-action-approved"));
}

TEST_F(MissionSentinelDraftCardTests, ArmingHandsTheDraftAndTheChosenHoursToTheController) {
    prepareSignal();
    ui::choose(find("missions.sentinel.expiry"), "8");
    Date armedAt = clock.now();
    approveAndArm();
    EXPECT_FALSE(card().isArming());
    ASSERT_TRUE(c().activeMission());
    EXPECT_EQ(c().activeMission()->lease->expiresAt, armedAt + 28800);
    EXPECT_EQ(c().sentinelSession().value()->plan().conditions, card().preparedDraft()->conditions);
    EXPECT_FALSE(find("missions.sentinel.arm").enabled);  // a mission is active
    const ui::Node& status = find("missions.sentinel.status");
    EXPECT_EQ(status.text, "Monitoring exact authorized evidence");
    EXPECT_EQ(status.symbol, "waveform.path.ecg");

    c().stopMission("userRequestedStop");
    const ui::Node& ended = find("missions.sentinel.status");
    EXPECT_EQ(ended.text, "Mission failed closed");
    EXPECT_EQ(ended.symbol, "checkmark.seal");
    EXPECT_EQ(ended.property("foregroundStyle"), "green");
    // The same draft can be armed again with the toggles still on.
    ui::press(find("missions.sentinel.arm"));
    loop.runUntilIdle();
    EXPECT_TRUE(c().activeMission());
}

TEST_F(MissionSentinelDraftCardTests, RefusedArmingShowsItsMessageAndKeepsTheDraft) {
    services.notifications.allowed = false;
    prepareSignal("finishMissionAndNotify");
    approveAndArm();
    EXPECT_EQ(card().errorMessage(), "Notifications are disabled. No mission was armed.");
    EXPECT_TRUE(card().preparedDraft());
    EXPECT_TRUE(card().reviewedAuthorization());
    EXPECT_FALSE(card().isArming());

    EXPECT_EQ(MissionSentinelDraftCard::armingErrorMessage(std::make_exception_ptr(
                  SentinelArmingError(SentinelArmingError::Case::sleepAssertionUnavailable))),
              "The mission could not be armed safely.");
    EXPECT_EQ(MissionSentinelDraftCard::armingErrorMessage(std::make_exception_ptr(Error("missionAlreadyActive"))),
              "The mission could not be armed safely.");
}

TEST_F(MissionSentinelDraftCardTests, TheHandoffCountsDownFromTheControllersClockAndCanBeCancelled) {
    prepareSignal("sleepSystem");
    approveAndArm();
    ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), SentinelSignalOutcome::completed);
    EXPECT_TRUE(ui::showsText(tree = view(), "30 seconds remaining. You can still cancel; no system action has been requested."));
    loop.advance(29.75);
    EXPECT_TRUE(ui::showsText(tree = view(), "1 seconds remaining. You can still cancel; no system action has been requested."));

    SentinelSystemActionHandoff handoff = c().systemActionCoordinator().value()->handoff();
    handoff.state = SentinelSystemActionHandoffState::executionReady;
    EXPECT_EQ(MissionSentinelDraftCard::remainingCountdownSeconds(handoff, handoff.createdAt), 0);
    handoff.state = SentinelSystemActionHandoffState::countingDown;
    EXPECT_EQ(MissionSentinelDraftCard::remainingCountdownSeconds(handoff, handoff.countdownEndsAt - 0.2), 1);
    EXPECT_EQ(MissionSentinelDraftCard::remainingCountdownSeconds(handoff, handoff.countdownEndsAt + 5), 0);

    ui::press(find("missions.sentinel.cancel-system-action"));
    EXPECT_TRUE(ui::showsText(tree = view(), "System action cancelled"));
    EXPECT_FALSE(shows("missions.sentinel.cancel-system-action"));
    EXPECT_TRUE(find("missions.sentinel.arm").enabled);  // nothing pending, no mission
}

TEST_F(MissionSentinelDraftCardTests, WhileWaitingForTheSystemThereIsNothingToCancel) {
    prepareSignal("sleepSystem");
    approveAndArm();
    ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), SentinelSignalOutcome::completed);
    loop.advance(30.25);
    tree = view();
    EXPECT_TRUE(ui::showsText(tree, "Waiting for macOS confirmation"));
    EXPECT_FALSE(ui::findByIdentifier(tree, "missions.sentinel.cancel-system-action"));
    EXPECT_FALSE(ui::node(tree, "missions.sentinel.arm").enabled);
}

}  // namespace
}  // namespace zolvat

#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/sentinel/FoundationModelsSentinelPlanner.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/sentinel/SentinelMonitoringSession.hpp"
#include "core/sentinel/SentinelPlanDraft.hpp"
#include "core/sentinel/SentinelSystemActionCoordinator.hpp"
#include "ui/View.hpp"

namespace zolvat {

class MainLoop;
class ZolvatController;
struct SentinelResolvedTarget;
namespace platform {
class LanguageModelService;
class Workspace;
}  // namespace platform

// One row of a transfer manifest as the user types it.
struct SentinelTransferItemDraft {
    UUID id = UUID::random();
    std::string relativePath;
    std::string expectedByteCount;  // as typed
    std::string expectedSHA256;     // as typed
    bool operator==(const SentinelTransferItemDraft&) const = default;
};

// A running application offered as a process target; another launch of the same identifier is
// another choice.
struct SentinelRunningAppChoice {
    std::int32_t id = 0;
    std::string name;
    std::filesystem::path executableURL;
    Date startedAt;
    bool operator==(const SentinelRunningAppChoice&) const = default;
};

// What the card works with, all owned elsewhere and outliving it.
struct MissionSentinelDraftCardEnvironment {
    ZolvatController& controller;
    MainLoop& mainLoop;  // where interpretation and arming run as tasks of their own
    platform::LanguageModelService& languageModel;
    platform::Workspace& workspace;  // the running applications
};

// The cockpit's panel for a Mission Sentinel: the user describes the work, the on-device model
// drafts an intent, the user binds it to one exact target, reviews the evidence contract and
// arms it through the controller. The model's draft arms nothing on its own. Its state lives as
// long as the card and is never stored.
class MissionSentinelDraftCard : public ui::View {
public:
    static constexpr std::size_t kMaximumRequestCharacters = 600;
    static constexpr std::size_t kMaximumTransferItems = 64;
    static constexpr std::size_t kSignalIdentifierMaximumBytes = 96;
    static constexpr std::size_t kSignalValueMaximumBytes = 256;
    static constexpr double kFileQuietPeriodSeconds = 30;
    static constexpr std::int64_t kExpiryChoices[3] = {1, 4, 8};

    // A chooser's outcome: the chosen locations, or the description of its failure.
    using ImportResult = std::variant<std::vector<std::filesystem::path>, std::string>;

    explicit MissionSentinelDraftCard(MissionSentinelDraftCardEnvironment environment);
    ~MissionSentinelDraftCard() override;
    MissionSentinelDraftCard(const MissionSentinelDraftCard&) = delete;
    MissionSentinelDraftCard& operator=(const MissionSentinelDraftCard&) = delete;

    ui::Node body() const override;

    // ---- Texts and rules ----
    static std::string completionActionLabel(SentinelAction action);
    static std::string requiredEvidenceSummary(SentinelConditionFamily family);
    // Both read the first clause, which holds a prepared draft's single condition; "None" without.
    static std::string evidenceSourceDescription(const std::vector<SentinelConditionClause>& conditions);
    static std::string retainedAccessDescription(const std::vector<SentinelConditionClause>& conditions);
    static bool isTransferItemValid(const SentinelTransferItemDraft& item);
    static std::string sentinelStatusText(const SentinelMonitoringSession& session);
    // Whole seconds left as the handoff view shows them, never negative.
    static std::int64_t remainingCountdownSeconds(const SentinelSystemActionHandoff& handoff, Date now);
    // What the card says when arming throws `error`.
    static std::string armingErrorMessage(std::exception_ptr error);
    std::string modelAvailabilityLabel() const;
    bool canInterpret() const;
    bool isTransferManifestReady() const;
    bool canArm(SentinelAction action) const;

    // ---- Request and interpretation ----
    void setRequest(std::string text);
    // Starts the planner as a task of its own on the main loop.
    void interpretRequest();
    void setSelectedCompletionAction(SentinelAction action);
    void resetTargetSelection(SentinelConditionFamily family);
    void discardPreparedReview();
    void handleFileImport(const ImportResult& result);
    void handleDestinationImport(const ImportResult& result);

    // ---- Exact target ----
    void refreshRunningApplications();
    void setSelectedProcessID(std::optional<std::int32_t> processID);
    void chooseFile() { isSelectingFile_ = true; }
    void chooseDestination() { isSelectingTransferDirectory_ = true; }
    void prepareProcessReview(const SentinelPlanningIntent& intent);
    void prepareFileReview(const SentinelPlanningIntent& intent);
    void prepareTransferReview(const SentinelPlanningIntent& intent);
    void prepareShortcutSignalReview(const SentinelPlanningIntent& intent);
    void prepareReview(const SentinelPlanningIntent& intent, const SentinelResolvedTarget& target);
    void addTransferItem();
    void removeTransferItem(const SentinelTransferItemDraft& item);
    void updateTransferItem(const SentinelTransferItemDraft& item);
    void setAcceptsHashOnlyTransferContract(bool on) { acceptsHashOnlyTransferContract_ = on; }
    void setShortcutSignalIdentifier(std::string text);
    void setShortcutExpectedValue(std::string text);

    // ---- Authorization and arming ----
    void setSelectedDurationHours(std::int64_t hours) { selectedDurationHours_ = hours; }
    void setReviewedAuthorization(bool on) { reviewedAuthorization_ = on; }
    void setApprovedSensitiveAction(bool on) { approvedSensitiveAction_ = on; }
    // Hands the draft to the controller as a task of its own on the main loop.
    void arm(std::string title, std::vector<SentinelConditionClause> conditions, SentinelAction action);

    // ---- State (read-only outside the card) ----
    const std::string& request() const { return request_; }
    const std::optional<SentinelPlanningIntent>& intent() const { return intent_; }
    SentinelAction selectedCompletionAction() const { return selectedCompletionAction_; }
    bool isInterpreting() const { return isInterpreting_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::vector<SentinelRunningAppChoice>& runningApps() const { return runningApps_; }
    std::optional<std::int32_t> selectedProcessID() const { return selectedProcessID_; }
    const std::optional<std::filesystem::path>& selectedFileURL() const { return selectedFileURL_; }
    const std::optional<std::filesystem::path>& selectedTransferDirectoryURL() const {
        return selectedTransferDirectoryURL_;
    }
    const std::vector<SentinelTransferItemDraft>& transferItems() const { return transferItems_; }
    bool acceptsHashOnlyTransferContract() const { return acceptsHashOnlyTransferContract_; }
    const std::string& shortcutSignalIdentifier() const { return shortcutSignalIdentifier_; }
    const std::string& shortcutExpectedValue() const { return shortcutExpectedValue_; }
    bool isSelectingFile() const { return isSelectingFile_; }
    bool isSelectingTransferDirectory() const { return isSelectingTransferDirectory_; }
    const std::optional<SentinelPlanDraft>& preparedDraft() const { return preparedDraft_; }
    std::int64_t selectedDurationHours() const { return selectedDurationHours_; }
    bool reviewedAuthorization() const { return reviewedAuthorization_; }
    bool approvedSensitiveAction() const { return approvedSensitiveAction_; }
    bool isArming() const { return isArming_; }

private:
    ui::Node header() const;
    ui::Node draftReview(const SentinelPlanningIntent& intent) const;
    ui::Node exactTargetSection(const SentinelPlanningIntent& intent) const;
    ui::Node processTarget(const SentinelPlanningIntent& intent) const;
    ui::Node fileTarget(const SentinelPlanningIntent& intent) const;
    ui::Node transferTarget(const SentinelPlanningIntent& intent) const;
    ui::Node signalTarget(const SentinelPlanningIntent& intent) const;
    ui::Node finalAuthorizationSection(const SentinelPlanDraft& draft) const;
    ui::Node systemActionHandoffView(const SentinelSystemActionCoordinator& coordinator) const;
    ui::Node choosers() const;
    MissionSentinelDraftCard* self() const { return const_cast<MissionSentinelDraftCard*>(this); }

    MissionSentinelDraftCardEnvironment environment_;
    std::string request_;
    std::optional<SentinelPlanningIntent> intent_;
    SentinelAction selectedCompletionAction_ = SentinelAction::finishMission;
    bool isInterpreting_ = false;
    std::optional<std::string> errorMessage_;
    std::vector<SentinelRunningAppChoice> runningApps_;
    std::optional<std::int32_t> selectedProcessID_;
    std::optional<std::filesystem::path> selectedFileURL_;
    std::optional<std::filesystem::path> selectedTransferDirectoryURL_;
    std::vector<SentinelTransferItemDraft> transferItems_{SentinelTransferItemDraft{}};
    bool acceptsHashOnlyTransferContract_ = false;
    std::string shortcutSignalIdentifier_;
    std::string shortcutExpectedValue_;
    bool isSelectingFile_ = false;
    bool isSelectingTransferDirectory_ = false;
    std::optional<SentinelPlanDraft> preparedDraft_;
    std::int64_t selectedDurationHours_ = 1;
    bool reviewedAuthorization_ = false;
    bool approvedSensitiveAction_ = false;
    bool isArming_ = false;
    FoundationModelsSentinelPlanner planner_;
    // Tasks hold the card weakly: an answer that comes after the card went away is dropped.
    std::shared_ptr<MissionSentinelDraftCard*> self_;
};

}  // namespace zolvat

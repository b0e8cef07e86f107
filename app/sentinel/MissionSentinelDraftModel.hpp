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
#include "base/Observable.hpp"
#include "base/UUID.hpp"
#include "core/sentinel/SentinelPlanDraft.hpp"
#include "platform/NotificationObserver.hpp"

namespace zolvat {

class MainLoop;
class ZolvatController;
struct SentinelResolvedTarget;
namespace platform {
class LanguageModelService;
struct RunningApplication;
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
    // What tells it from another process of the same name, for the person choosing; empty where
    // the system does not say. No part of the launch it names.
    std::string owner{};
    std::string commandLine{};
    bool isOwnedByCurrentUser = true;

    // The same launch: identifier, name, executable and launch time.
    bool operator==(const SentinelRunningAppChoice& other) const {
        return id == other.id && name == other.name && executableURL == other.executableURL &&
               startedAt == other.startedAt;
    }
};

// What a sentinel draft works with, all owned elsewhere and outliving it.
struct MissionSentinelDraftEnvironment {
    ZolvatController& controller;
    MainLoop& mainLoop;  // where interpretation and arming run as tasks of their own
    platform::LanguageModelService& languageModel;
    platform::Workspace& workspace;  // the running applications
};

// The state and rules behind the sentinel draft card: the request and its interpretation, the
// exact target, the prepared draft and its authorization, and arming through the controller. It
// holds no view; the card draws it and forwards the user's actions. The state lives as long as
// the draft and is never stored.
class MissionSentinelDraftModel {
public:
    static constexpr std::size_t kMaximumRequestCharacters = 600;
    static constexpr std::size_t kMaximumTransferItems = 64;
    static constexpr std::size_t kSignalIdentifierMaximumBytes = 96;
    static constexpr std::size_t kSignalValueMaximumBytes = 256;
    static constexpr double kFileQuietPeriodSeconds = 30;

    // A chooser's outcome: the chosen locations, or the description of its failure.
    using ImportResult = std::variant<std::vector<std::filesystem::path>, std::string>;

    explicit MissionSentinelDraftModel(MissionSentinelDraftEnvironment environment);
    ~MissionSentinelDraftModel();
    MissionSentinelDraftModel(const MissionSentinelDraftModel&) = delete;
    MissionSentinelDraftModel& operator=(const MissionSentinelDraftModel&) = delete;

    // ---- Rules ----
    static bool isTransferItemValid(const SentinelTransferItemDraft& item);
    // Whether every word of `filter` is found, whatever its letter case, in the choice's name,
    // process identifier, owner or command line; an empty filter matches every choice.
    static bool matchesProcessFilter(const SentinelRunningAppChoice& choice, std::string_view filter);
    // What the draft says when arming throws `error`.
    static std::string armingErrorMessage(std::exception_ptr error);
    bool isModelAvailable() const;
    std::string modelAvailabilityLabel() const;
    // What the model says of its unavailability beyond the label; empty when available.
    std::string modelAvailabilityExplanation() const;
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
    // Another process is another target: the review of the earlier one is dropped.
    void setSelectedProcessID(std::optional<std::int32_t> processID);
    void setProcessFilter(std::string text) { processFilter_ = std::move(text); }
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
    // Another expiry is not the one reviewed: the review's tick is cleared.
    void setSelectedDurationHours(std::int64_t hours);
    void setReviewedAuthorization(bool on) { reviewedAuthorization_ = on; }
    void setApprovedSensitiveAction(bool on) { approvedSensitiveAction_ = on; }
    // Hands the draft to the controller as a task of its own on the main loop.
    void arm(std::string title, std::vector<SentinelConditionClause> conditions, SentinelAction action);

    // ---- State ----
    const std::string& request() const { return request_; }
    const std::optional<SentinelPlanningIntent>& intent() const { return intent_; }
    SentinelAction selectedCompletionAction() const { return selectedCompletionAction_; }
    bool isInterpreting() const { return isInterpreting_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // The person's own processes first, each group by name.
    const std::vector<SentinelRunningAppChoice>& runningApps() const { return runningApps_.value(); }
    const std::string& processFilter() const { return processFilter_; }
    // The running applications the filter matches, in list order, and the chosen one whatever the
    // filter, so that the choice stays in view.
    std::vector<SentinelRunningAppChoice> shownRunningApps() const;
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
    // A chooser's first location (none for an empty choice) replaces `location` and the prepared
    // draft; a failure only says so.
    void takeChosenLocation(const ImportResult& result, std::optional<std::filesystem::path>& location,
                            std::string failureMessage);
    // Drops the prepared draft and says why nothing was armed.
    void refuseReview(std::string message);
    // Drops from the chooser each of `choices` that ends while it is listed.
    void observeTerminations(const std::vector<SentinelRunningAppChoice>& choices);
    // Drops the row of `ended`; a chosen process that ended takes its review with it and says so.
    void dropEndedChoice(const platform::RunningApplication& ended);
    void stopObservingTerminations();
    // Why the target of `conditions` can no longer be watched, or none while it is still there.
    std::optional<std::string> goneTargetMessage(const std::vector<SentinelConditionClause>& conditions) const;

    MissionSentinelDraftEnvironment environment_;
    std::string request_;
    std::optional<SentinelPlanningIntent> intent_;
    SentinelAction selectedCompletionAction_ = SentinelAction::finishMission;
    // Observable: the model's answer arrives from a task of its own, after the action that asked,
    // and the card on screen must hear that the interpretation ended.
    Observable<bool> isInterpreting_{false};
    std::optional<std::string> errorMessage_;
    // Observable: an application that ends while listed leaves the list from a task of its own.
    Observable<std::vector<SentinelRunningAppChoice>> runningApps_;
    std::string processFilter_;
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
    std::optional<platform::NotificationObserverToken> terminationObserver_;
    FoundationModelsSentinelPlanner planner_;
    // Tasks hold the draft weakly: an answer that comes after the draft went away is dropped.
    std::shared_ptr<MissionSentinelDraftModel*> self_;
};

}  // namespace zolvat

#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/sentinel/MissionSentinelDraftModel.hpp"
#include "base/Date.hpp"
#include "core/sentinel/SentinelMonitoringSession.hpp"
#include "ui/View.hpp"

namespace zolvat {

using MissionSentinelDraftCardEnvironment = MissionSentinelDraftEnvironment;

// The cockpit's panel for a Mission Sentinel: the user describes the work, the on-device model
// drafts an intent, the user binds it to one exact target, reviews the evidence contract and
// arms it through the controller. The model's draft arms nothing on its own. The card draws its
// MissionSentinelDraftModel and hands the user's actions to it; the draft lives as long as the
// card and is never stored.
class MissionSentinelDraftCard : public ui::View {
public:
    static constexpr std::int64_t kExpiryChoices[3] = {1, 4, 8};

    using ImportResult = MissionSentinelDraftModel::ImportResult;

    explicit MissionSentinelDraftCard(MissionSentinelDraftCardEnvironment environment);
    ~MissionSentinelDraftCard() override;
    MissionSentinelDraftCard(const MissionSentinelDraftCard&) = delete;
    MissionSentinelDraftCard& operator=(const MissionSentinelDraftCard&) = delete;

    ui::Node body() const override;

    // The draft the card shows; the card's actions are its only writers.
    const MissionSentinelDraftModel& model() const { return *model_; }

    // ---- Texts ----
    static std::string completionActionLabel(SentinelAction action);
    static std::string requiredEvidenceSummary(SentinelConditionFamily family);
    // Both read the first clause, which holds a prepared draft's single condition; "None" without.
    // A running application as the process chooser lists it: its name, process identifier, owner
    // and the start of its command line.
    static std::string processChoiceTitle(const SentinelRunningAppChoice& choice);
    static constexpr std::size_t kShownCommandLineCharacters = 60;
    static std::string evidenceSourceDescription(const std::vector<SentinelConditionClause>& conditions);
    static std::string retainedAccessDescription(const std::vector<SentinelConditionClause>& conditions);
    static std::string sentinelStatusText(const SentinelMonitoringSession& session);
    // The status line's symbol and colour: how the session stands, as its text says.
    static std::pair<std::string, std::string> sentinelStatusSign(const SentinelMonitoringSession& session);

    // ---- The draft's operations, as the card offers them ----
    static bool isTransferItemValid(const SentinelTransferItemDraft& item) {
        return MissionSentinelDraftModel::isTransferItemValid(item);
    }
    std::string modelAvailabilityLabel() const { return model_->modelAvailabilityLabel(); }
    bool canInterpret() const { return model_->canInterpret(); }
    bool isTransferManifestReady() const { return model_->isTransferManifestReady(); }
    void setRequest(std::string text) { model_->setRequest(std::move(text)); }
    void interpretRequest() { model_->interpretRequest(); }
    void resetTargetSelection(SentinelConditionFamily family) { model_->resetTargetSelection(family); }
    void discardPreparedReview() { model_->discardPreparedReview(); }
    void handleFileImport(const ImportResult& result) { model_->handleFileImport(result); }
    void handleDestinationImport(const ImportResult& result) { model_->handleDestinationImport(result); }
    void refreshRunningApplications() { model_->refreshRunningApplications(); }
    void prepareProcessReview(const SentinelPlanningIntent& intent) { model_->prepareProcessReview(intent); }
    void prepareFileReview(const SentinelPlanningIntent& intent) { model_->prepareFileReview(intent); }
    void prepareTransferReview(const SentinelPlanningIntent& intent) { model_->prepareTransferReview(intent); }
    void prepareShortcutSignalReview(const SentinelPlanningIntent& intent) {
        model_->prepareShortcutSignalReview(intent);
    }
    void prepareReview(const SentinelPlanningIntent& intent, const SentinelResolvedTarget& target) {
        model_->prepareReview(intent, target);
    }
    void addTransferItem() { model_->addTransferItem(); }
    void removeTransferItem(const SentinelTransferItemDraft& item) { model_->removeTransferItem(item); }
    void arm(std::string title, std::vector<SentinelConditionClause> conditions, SentinelAction action) {
        model_->arm(std::move(title), std::move(conditions), action);
    }

private:
    ui::Node header() const;
    ui::Node draftReview(const SentinelPlanningIntent& intent) const;
    ui::Node exactTargetSection(const SentinelPlanningIntent& intent) const;
    ui::Node processTarget(const SentinelPlanningIntent& intent) const;
    ui::Node fileTarget(const SentinelPlanningIntent& intent) const;
    ui::Node transferTarget(const SentinelPlanningIntent& intent) const;
    ui::Node signalTarget(const SentinelPlanningIntent& intent) const;
    ui::Node finalAuthorizationSection(const SentinelPlanDraft& draft) const;
    // The sentinel armed from this draft, running or ended: its clauses, identifiers included, are
    // the draft's. None for a draft nothing has armed.
    const SentinelMonitoringSession* sessionOf(const SentinelPlanDraft& draft) const;
    ui::Node choosers() const;

    ZolvatController& controller_;
    // Held by pointer so the drawn controls, made in a const body, can act on it.
    std::unique_ptr<MissionSentinelDraftModel> model_;
};

}  // namespace zolvat

/*
 * Builds ready-made inputs for tests: condition clauses of four kinds, an authorized plan, and the
 * records that follow from such a plan. The later helpers form a chain in which a plan yields a
 * verified receipt, the receipt yields a handoff, and the handoff yields a system action receipt,
 * with identifiers and the action carried along so that the records agree. Callers pass the
 * starting times, and deadlines are fixed offsets from them.
 */
#pragma once

// Sentinel plans, receipts and handoffs for the tests of the receipts and of the mission runtime.

#include "core/sentinel/SentinelReceipt.hpp"
#include "core/sentinel/SentinelSystemActionHandoff.hpp"
#include "core/sentinel/SentinelSystemActionReceipt.hpp"

namespace zolvat::testing {

inline SentinelConditionClause signalClause(UUID id, std::string expectedValue = "done") {
    return SentinelConditionClause{
        id, SentinelCondition{SentinelCondition::ExternalSignal{
                SentinelExternalSignal{"com.mervadon.zolvat.shortcut", "render", std::move(expectedValue)}}}};
}

// Pid, start time and executable together form the identity that an observation has to match. The
// default requirement is met by an observed end of the process, even without an exit status.
inline SentinelConditionClause processClause(
    UUID id, SentinelProcessCompletionRequirement requirement = SentinelProcessCompletionRequirement::terminationObserved) {
    return SentinelConditionClause{
        id, SentinelCondition{SentinelCondition::ProcessExited{
                SentinelProcessIdentity{4242, URL::fileURLWithPath("/usr/bin/render"), Date(500), requirement}}}};
}

// With size and digest left out, stability alone decides. A quiet period of 30 means that agreeing
// reads at 10 and 40 settle the clause.
inline SentinelConditionClause fileClause(UUID id, double quietPeriod = 30,
                                          std::optional<std::int64_t> expectedByteCount = std::nullopt,
                                          std::optional<std::string> expectedSHA256 = std::nullopt) {
    return SentinelConditionClause{
        id, SentinelCondition{SentinelCondition::FileStable{SentinelFileCondition::make(
                URL::fileURLWithPath("/tmp/out/render.mov"), quietPeriod, expectedByteCount, std::move(expectedSHA256))}}};
}

inline SentinelConditionClause transferClause(UUID id, std::vector<SentinelTransferItem> items,
                                              bool requireNoReportedErrors = false) {
    return SentinelConditionClause{
        id, SentinelCondition{SentinelCondition::TransferComplete{SentinelTransferCondition{
                URL::fileURLWithPath("/Volumes/Backup/day"), std::move(items), requireNoReportedErrors}}}};
}

// The plan is put together directly, without the authorizer, so callers may swap in other
// conditions afterwards. An authorization at 1000 expires at 4600.
inline AuthorizedSentinelPlan sentinelPlan(UUID missionID, Date authorizedAt,
                                           SentinelAction action = SentinelAction::sleepSystem) {
    AuthorizedSentinelPlan plan{UUID::random(), missionID, "Render finished", {signalClause(UUID::random())},
                                action,         authorizedAt, authorizedAt + 3600, std::nullopt};
    // Sensitive actions need an approval that names the same action. It lasts twice as long as the
    // plan, so the plan runs out first.
    if (isSensitive(action)) {
        plan.actionApproval = SentinelActionApproval{UUID::random(), action, authorizedAt, authorizedAt + 7200};
    }
    return plan;
}

// A receipt as the monitoring session leaves it when the plan's only clause is satisfied.
inline SentinelReceipt verifiedReceipt(const AuthorizedSentinelPlan& plan, Date endedAt) {
    // The evidence must carry the identifier of the plan's own clause. The plan needs at least one
    // clause, because front() on an empty vector is undefined.
    SentinelEvidence satisfied{UUID::random(), plan.conditions.front().id, endedAt, SentinelEvidenceStatus::satisfied,
                               "sentinel.signal.shortcut-appintent", "The exact authorized signal value was received.",
                               std::string("externalSignalMatched")};
    return SentinelReceiptBuilder::build(plan, {satisfied}, SentinelDecision::complete(plan.action), endedAt);
}

// A handoff for `receipt` whose countdown started at `createdAt` and ended 30 s later.
inline SentinelSystemActionHandoff handoffFor(const SentinelReceipt& receipt, Date createdAt,
                                              SentinelSystemActionHandoffState state) {
    return SentinelSystemActionHandoff{UUID::random(),  receipt.planID,   receipt.missionID,
                                       receipt.id,      receipt.requestedAction, createdAt,
                                       createdAt + 30,  createdAt + 3600, state,
                                       createdAt,       std::nullopt,     std::nullopt};
}

// The receipt of a handoff whose requested sleep or shutdown the system confirmed.
inline SentinelSystemActionReceipt confirmedSystemActionReceipt(const SentinelReceipt& receipt, Date createdAt) {
    // The handoff starts with the times of a fresh countdown, so the later ones are set before the
    // receipt is built. With createdAt 1000, execution is requested at 1030 and confirmed at 1031.
    SentinelSystemActionHandoff handoff = handoffFor(receipt, createdAt, SentinelSystemActionHandoffState::confirmed);
    handoff.executionRequestedAt = createdAt + 30;
    handoff.transitionedAt = createdAt + 31;
    return SentinelSystemActionReceiptBuilder::build(handoff, std::string(sentinelSystemActionConfirmationSource));
}

}  // namespace zolvat::testing

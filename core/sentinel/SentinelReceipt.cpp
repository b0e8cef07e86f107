/*
 * Builds the final receipt of a plan from a terminal decision, and encodes and decodes such
 * receipts. The builder checks the end date, takes outcome and summary from the decision, and then
 * picks the evidence to keep. That selection follows the same window and tie rules as
 * SentinelPolicyEngine::decide, and SentinelSystemActionHandoff::make later runs decide over the
 * kept records, so the two must change together.
 */
#include "core/sentinel/SentinelReceipt.hpp"

#include <algorithm>
#include <map>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
// The names stand in the order of the enumerators of SentinelReceiptOutcome; keep both lists in
// step.
constexpr std::array<std::string_view, 3> kSentinelOutcomeNames{"verified", "failed", "expired"};

const auto kSentinelReceiptFields = recordFields<SentinelReceipt>(
    field("id", &SentinelReceipt::id), field("planID", &SentinelReceipt::planID),
    field("missionID", &SentinelReceipt::missionID), field("title", &SentinelReceipt::title),
    field("requestedAction", &SentinelReceipt::requestedAction), field("outcome", &SentinelReceipt::outcome),
    field("authorizedAt", &SentinelReceipt::authorizedAt), field("endedAt", &SentinelReceipt::endedAt),
    field("summary", &SentinelReceipt::summary), field("finalEvidence", &SentinelReceipt::finalEvidence));

// The latest in-window evidence of each clause of the plan; the first of equally late records
// wins. A map keyed by the identifier orders them as their text does.
std::vector<SentinelEvidence> finalEvidenceOf(const AuthorizedSentinelPlan& plan,
                                              const std::vector<SentinelEvidence>& evidence, Date endedAt) {
    std::map<UUID, const SentinelEvidence*> latest;
    for (const auto& clause : plan.conditions) latest.emplace(clause.id, nullptr);
    for (const auto& record : evidence) {
        auto slot = latest.find(record.conditionID);
        if (slot == latest.end()) continue;
        // Both ends of the window count: with authorizedAt at 100 and endedAt at 200, records at
        // 100 and 200 are kept, while those at 99 and 201 are dropped.
        if (record.observedAt < plan.authorizedAt || record.observedAt > endedAt) continue;
        if (slot->second == nullptr || record.observedAt > slot->second->observedAt) slot->second = &record;
    }
    std::vector<SentinelEvidence> out;
    for (const auto& [id, record] : latest) {
        // A clause without evidence in the window still has its null slot and adds nothing, so the
        // result can be shorter than the plan's list of conditions.
        if (record) out.push_back(*record);
    }
    return out;
}
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelReceiptOutcome, kSentinelOutcomeNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelReceiptOutcome)

namespace SentinelReceiptBuilder {

SentinelReceipt build(const AuthorizedSentinelPlan& plan, const std::vector<SentinelEvidence>& evidence,
                      const SentinelDecision& decision, Date endedAt) {
    // Ending at the very moment of authorization is accepted; only an earlier end is refused.
    if (endedAt < plan.authorizedAt) throw SentinelReceiptError(SentinelReceiptError::Case::invalidEndDate);

    SentinelReceiptOutcome outcome;
    std::string summary;
    if (const auto* complete = std::get_if<SentinelDecision::Complete>(&decision.value)) {
        // The receipt stores plan.action, so a completion that carries another action is refused
        // here and not recorded under the plan's action.
        if (complete->action != plan.action) throw SentinelReceiptError(SentinelReceiptError::Case::actionMismatch);
        outcome = SentinelReceiptOutcome::verified;
        summary = verifiedSummary;
    } else if (const auto* fail = std::get_if<SentinelDecision::Fail>(&decision.value)) {
        outcome = SentinelReceiptOutcome::failed;
        // For a decision made by SentinelPolicyEngine::decide, this is the summary of the failed
        // evidence record.
        summary = fail->reason;
    } else if (std::holds_alternative<SentinelDecision::Expired>(decision.value)) {
        outcome = SentinelReceiptOutcome::expired;
        summary = expiredSummary;
    } else {
        // A decision to continue monitoring ends up here, since a receipt exists only for a plan
        // that has ended.
        throw SentinelReceiptError(SentinelReceiptError::Case::decisionNotTerminal);
    }

    // The values are given by position, so they must follow the order in which SentinelReceipt
    // declares its members.
    return SentinelReceipt{UUID::random(),
                           plan.id,
                           plan.missionID,
                           plan.title,
                           plan.action,
                           outcome,
                           plan.authorizedAt,
                           endedAt,
                           std::move(summary),
                           finalEvidenceOf(plan, evidence, endedAt)};
}

}  // namespace SentinelReceiptBuilder

void Coding<SentinelReceipt>::encode(Encoder& encoder, const SentinelReceipt& value) {
    kSentinelReceiptFields.encode(encoder, value);
}
SentinelReceipt Coding<SentinelReceipt>::decode(const Decoder& decoder) { return kSentinelReceiptFields.decode(decoder); }

}  // namespace zolvat

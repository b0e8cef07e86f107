/*
 * Reduces the evidence to the latest usable record per clause, then reads the verdict off those
 * records in plan order. The outcome depends on the arguments alone.
 */
#include "core/sentinel/SentinelPolicyEngine.hpp"

#include <unordered_map>

namespace zolvat {

namespace SentinelPolicyEngine {

SentinelDecision decide(const AuthorizedSentinelPlan& plan, const std::vector<SentinelEvidence>& evidence, Date now) {
    if (now >= plan.expiresAt) return SentinelDecision::expired();

    // Seeding a null slot per clause lets the lookup drop evidence of other conditions and marks
    // clauses that have none yet. The pointers refer into evidence, which outlives this call.
    std::unordered_map<UUID, const SentinelEvidence*> latest;
    for (const auto& clause : plan.conditions) latest.emplace(clause.id, nullptr);
    for (const auto& record : evidence) {
        auto slot = latest.find(record.conditionID);
        if (slot == latest.end()) continue;
        if (record.observedAt < plan.authorizedAt || record.observedAt > now) continue;
        if (slot->second == nullptr || record.observedAt > slot->second->observedAt) slot->second = &record;
    }

    // Of several failed clauses, the first in plan order reports its summary.
    for (const auto& clause : plan.conditions) {
        const SentinelEvidence* record = latest.at(clause.id);
        if (record != nullptr && record->status == SentinelEvidenceStatus::failed) {
            return SentinelDecision::fail(record->summary);
        }
    }
    // This is a separate pass so that a failure in a later clause is reported even when an earlier
    // clause is still unsatisfied.
    for (const auto& clause : plan.conditions) {
        const SentinelEvidence* record = latest.at(clause.id);
        if (record == nullptr || record->status != SentinelEvidenceStatus::satisfied) {
            return SentinelDecision::continueMonitoring();
        }
    }
    return SentinelDecision::complete(plan.action);
}

}  // namespace SentinelPolicyEngine

}  // namespace zolvat

/*
 * Turns a planning intent and the exact target the user picked into a one-clause draft. The two
 * families are compared first, then the target becomes a condition, and the authorizer's clause
 * check decides whether the draft is returned or the refusal is wrapped in a preparation error.
 */
#include "core/sentinel/SentinelPlanPreparer.hpp"

namespace zolvat {

SentinelCondition SentinelResolvedTarget::condition() const {
    return std::visit(
        [](const auto& payload) -> SentinelCondition {
            using T = std::decay_t<decltype(payload)>;
            // payload is a const reference, so its type is decayed before the comparison. The
            // final else takes ExternalSignal; a new variant alternative needs its own branch
            // before it.
            if constexpr (std::is_same_v<T, Process>) return {SentinelCondition::ProcessExited{payload.identity}};
            else if constexpr (std::is_same_v<T, File>) return {SentinelCondition::FileStable{payload.file}};
            else if constexpr (std::is_same_v<T, Transfer>) return {SentinelCondition::TransferComplete{payload.transfer}};
            else return {SentinelCondition::ExternalSignal{payload.signal}};
        },
        value);
}

SentinelPlanPreparationError::SentinelPlanPreparationError(Case kind, std::optional<SentinelAuthorizationError> error)
    : CaseError(kind, error ? caseText(kind, error->what()) : caseText(kind)),
      authorizationError_(std::move(error)) {}

SentinelPlanPreparationError SentinelPlanPreparationError::invalidResolvedTarget(SentinelAuthorizationError error) {
    return SentinelPlanPreparationError(Case::invalidResolvedTarget, std::move(error));
}

SentinelPlanPreparationError SentinelPlanPreparationError::targetFamilyMismatch() {
    return SentinelPlanPreparationError(Case::targetFamilyMismatch, std::nullopt);
}

namespace SentinelPlanPreparer {

SentinelPlanDraft prepare(const SentinelPlanningIntent& intent, const SentinelResolvedTarget& target) {
    // family() is the variant index cast to the enum, so a File target yields the value 1.
    // Reordering the variant or the enum alone would make this comparison accept the wrong pairs.
    if (target.family() != intent.conditionFamily) throw SentinelPlanPreparationError::targetFamilyMismatch();
    std::vector<SentinelConditionClause> clauses{SentinelConditionClause{UUID::random(), target.condition()}};
    try {
        SentinelPlanAuthorizer::validateClauses(intent.title, clauses);
    } catch (const SentinelAuthorizationError& error) {
        throw SentinelPlanPreparationError::invalidResolvedTarget(error);
    }
    return SentinelPlanDraft{intent.title, std::move(clauses), intent.requestedAction};
}

}  // namespace SentinelPlanPreparer

}  // namespace zolvat

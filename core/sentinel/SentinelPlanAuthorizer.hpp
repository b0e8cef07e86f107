#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/sentinel/AuthorizedSentinelPlan.hpp"
#include "core/sentinel/SentinelPlanDraft.hpp"

namespace zolvat {

class SentinelAuthorizationError : public CaseError<SentinelAuthorizationError> {
public:
    ZOLVAT_ERROR_CASES(
        emptyTitle,
        noConditions,
        duplicateCondition,
        expiredPlan,
        invalidProcessIdentity,
        invalidFileCondition,
        invalidTransferManifest,
        invalidExternalSignal,
        sensitiveActionRequiresApproval,
        approvalActionMismatch,
        approvalExpired)
    static constexpr std::string_view textPrefix = "SentinelAuthorizationError.";
    using CaseError::CaseError;
};

// The single gate between a draft and an armed plan. Stateless; reads no clock.
namespace SentinelPlanAuthorizer {

// Title, clause list, unique clause identifiers, then each condition in order; the first fault
// throws SentinelAuthorizationError.
void validateClauses(std::string_view title, const std::vector<SentinelConditionClause>& conditions);

// The rules of one condition; the error names its case (invalidProcessIdentity, ...).
void validateCondition(const SentinelCondition& condition);

// A SHA-256 digest written as 64 hexadecimal digits of either case.
bool isHexadecimalDigest(std::string_view text);

// For sleep and shutdown only: an approval for that action, approved at or before `now` and
// still valid after it.
void checkActionApproval(SentinelAction action, const std::optional<SentinelActionApproval>& approval, Date now);

// Validates the draft, refuses a window that has closed, checks the approval, and makes a plan
// with a fresh identifier. Throws SentinelAuthorizationError.
AuthorizedSentinelPlan authorize(const SentinelPlanDraft& draft, UUID missionID, Date now, Date expiresAt,
                                 const std::optional<SentinelActionApproval>& approval);

}  // namespace SentinelPlanAuthorizer

}  // namespace zolvat

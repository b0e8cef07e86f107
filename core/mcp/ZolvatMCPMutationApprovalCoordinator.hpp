#pragma once

#include <optional>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/mcp/ZolvatMCPToolAdmissionPolicy.hpp"
#include "core/mcp/ZolvatMCPValidatedToolCall.hpp"

namespace zolvat {

// One mutation call waiting for the user's approval.
struct ZolvatMCPMutationChallenge {
    UUID id;
    ZolvatMCPValidatedToolCall call;
    Date requestedAt;
    Date expiresAt;  // requestedAt + 60 s
    bool isApproved = false;

    bool operator==(const ZolvatMCPMutationChallenge&) const = default;
};

class ZolvatMCPMutationApprovalError : public CaseError<ZolvatMCPMutationApprovalError> {
public:
    ZOLVAT_ERROR_CASES(
        admissionRefused,
        readToolUnavailable,
        anotherRequestPending,
        unknownChallenge,
        expiredChallenge,
        mismatchedCall,
        approvalRequired)
    static constexpr std::string_view textPrefix = "ZolvatMCPMutationApprovalError.";

    using CaseError::CaseError;
    static ZolvatMCPMutationApprovalError admissionRefused(ZolvatMCPAdmissionDecision decision);

    // The refusing decision of `admissionRefused`.
    std::optional<ZolvatMCPAdmissionDecision> decision() const { return decision_; }
    bool operator==(const ZolvatMCPMutationApprovalError&) const = default;

private:
    ZolvatMCPMutationApprovalError(Case kind, std::optional<ZolvatMCPAdmissionDecision> decision);

    std::optional<ZolvatMCPAdmissionDecision> decision_;
};

// A single slot: at most one pending challenge and at most one approval of it, which authorizes
// exactly one repeat of the approved call. It has no clock; every timed operation takes now.
struct ZolvatMCPMutationApprovalCoordinator {
    static constexpr double challengeLifetimeSeconds = 60;

    std::optional<ZolvatMCPMutationChallenge> challenge;
    // Exists only with the challenge it approves.
    std::optional<ZolvatMCPActionApproval> approval;

    // Opens a challenge, or returns the pending one for an equal call unchanged.
    ZolvatMCPMutationChallenge requestChallenge(const ZolvatMCPValidatedToolCall& call, Date now);
    ZolvatMCPActionApproval approve(const UUID& id, Date now);
    void reject(const UUID& id);
    // Succeeds once for the approved call and empties the slot.
    void authorize(const UUID& id, const ZolvatMCPValidatedToolCall& call, const ZolvatMCPAdmissionContext& context,
                   Date now);
    // Drops an expired challenge first.
    std::optional<ZolvatMCPMutationChallenge> pendingChallenge(Date now);
    void clear();

private:
    void expireIfNeeded(Date now);
    void validatePendingChallenge(const UUID& id, Date now);
};

}  // namespace zolvat

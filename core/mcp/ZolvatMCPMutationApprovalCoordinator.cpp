/*
 * Holds one mutation call while the user decides, then lets the identical call through once.
 * requestChallenge fills the slot, approve attaches an approval to it, and authorize checks the
 * repeated call and empties the slot. No timer runs: an expired challenge stays stored until an
 * operation that takes the time notices it.
 */
#include "core/mcp/ZolvatMCPMutationApprovalCoordinator.hpp"

#include <string>

namespace zolvat {

namespace {
using ApprovalCase = ZolvatMCPMutationApprovalError::Case;

[[noreturn]] void failApproval(ApprovalCase kind) { throw ZolvatMCPMutationApprovalError(kind); }

}  // namespace

ZolvatMCPMutationApprovalError::ZolvatMCPMutationApprovalError(Case kind,
                                                               std::optional<ZolvatMCPAdmissionDecision> decision)
    : CaseError(kind, decision ? caseText(kind, toString(*decision)) : caseText(kind)), decision_(decision) {}

ZolvatMCPMutationApprovalError ZolvatMCPMutationApprovalError::admissionRefused(ZolvatMCPAdmissionDecision decision) {
    return ZolvatMCPMutationApprovalError(Case::admissionRefused, decision);
}

void ZolvatMCPMutationApprovalCoordinator::expireIfNeeded(Date now) {
    // The deadline itself counts as expired: a challenge requested at second 100 is gone when now
    // is 160.
    if (challenge && challenge->expiresAt <= now) clear();
}

void ZolvatMCPMutationApprovalCoordinator::validatePendingChallenge(const UUID& id, Date now) {
    std::optional<UUID> expired;
    // The id is saved before expireIfNeeded wipes it, so the caller learns that its challenge
    // expired. A second try with the same id finds nothing and gets unknownChallenge.
    if (challenge && challenge->expiresAt <= now) expired = challenge->id;
    expireIfNeeded(now);
    if (expired == id) failApproval(ApprovalCase::expiredChallenge);
    if (!challenge || challenge->id != id) failApproval(ApprovalCase::unknownChallenge);
}

ZolvatMCPMutationChallenge ZolvatMCPMutationApprovalCoordinator::requestChallenge(const ZolvatMCPValidatedToolCall& call,
                                                                                 Date now) {
    if (isReadTool(call.tool)) failApproval(ApprovalCase::readToolUnavailable);
    expireIfNeeded(now);
    if (!challenge) {
        challenge = ZolvatMCPMutationChallenge{UUID::random(), call, now, now + challengeLifetimeSeconds, false};
        approval.reset();
        return *challenge;
    }
    // Asking again for the same call neither renews nor resets the challenge.
    if (challenge->call == call) return *challenge;
    // An approved challenge still holds the slot until its call is repeated, it is rejected or it
    // expires, so a different call is refused then too.
    failApproval(ApprovalCase::anotherRequestPending);
}

ZolvatMCPActionApproval ZolvatMCPMutationApprovalCoordinator::approve(const UUID& id, Date now) {
    validatePendingChallenge(id, now);
    // The approval inherits the challenge's deadline instead of starting a new minute: approving
    // after 50 seconds leaves 10 for the repeat.
    approval = ZolvatMCPActionApproval{challenge->call.tool, challenge->call.requestSHA256, now, challenge->expiresAt};
    challenge->isApproved = true;
    return *approval;
}

void ZolvatMCPMutationApprovalCoordinator::reject(const UUID& id) {
    // Takes no time, so a challenge past its deadline but not yet cleared can still be rejected
    // without an error.
    if (!challenge || challenge->id != id) failApproval(ApprovalCase::unknownChallenge);
    clear();
}

void ZolvatMCPMutationApprovalCoordinator::authorize(const UUID& id, const ZolvatMCPValidatedToolCall& call,
                                                     const ZolvatMCPAdmissionContext& context, Date now) {
    validatePendingChallenge(id, now);
    if (!(challenge->call == call)) failApproval(ApprovalCase::mismatchedCall);
    if (!approval) failApproval(ApprovalCase::approvalRequired);
    ZolvatMCPAdmissionDecision decision =
        ZolvatMCPToolAdmissionPolicy::decide(call.tool, call.requestSHA256, context, approval, now);
    // A refusal leaves the challenge and its approval in place, so the same call can be tried
    // again until the deadline.
    if (decision != ZolvatMCPAdmissionDecision::allowMutation) {
        throw ZolvatMCPMutationApprovalError::admissionRefused(decision);
    }
    // The approval is used up.
    clear();
}

std::optional<ZolvatMCPMutationChallenge> ZolvatMCPMutationApprovalCoordinator::pendingChallenge(Date now) {
    expireIfNeeded(now);
    return challenge;
}

void ZolvatMCPMutationApprovalCoordinator::clear() {
    challenge.reset();
    approval.reset();
}

}  // namespace zolvat

/*
 * Takes the approval coordinator through requesting, approving, authorizing and rejecting a
 * mutating call. It keeps at most one challenge and its approval, and a successful authorize
 * empties both, so an approval serves for one call. The time is passed in as an argument, which
 * lets the tests step through a challenge's 60 seconds by adding to a fixed start. Refusals arrive
 * as exceptions, and two helpers turn them into optionals that can be compared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/mcp/ZolvatMCPMutationApprovalCoordinator.hpp"

namespace zolvat {
namespace {

using ApprovalCase = ZolvatMCPMutationApprovalError::Case;
using ApprovalObject = ZolvatMCPJSONValue::Object;

// Only the distances from this instant matter; nothing here reads the system clock.
const Date kApprovalStart(800000000.0);
// A context that is admitted. The last test departs from it in one field per row to provoke each
// refusal.
const ZolvatMCPAdmissionContext kGranted{ZolvatMCPTransport::stdio, true, true, true};

// The minutes are part of the validated arguments, so startCall(31) counts as a different call
// from startCall().
ZolvatMCPValidatedToolCall startCall(int minutes = 30) {
    return validateToolCall(ZolvatMCPTool::startMission, ApprovalObject{{"name", "Render"}, {"durationMinutes", minutes}});
}

// An empty result means the operation went through. Only the coordinator's own error type is
// caught; any other exception escapes and fails the test.
std::optional<ZolvatMCPMutationApprovalError> approvalFailure(const std::function<void()>& operation) {
    try {
        operation();
        return std::nullopt;
    } catch (const ZolvatMCPMutationApprovalError& error) {
        return error;
    }
}

// Keeps only the kind of the error. Where the admission decision inside it matters,
// approvalFailure is used directly.
std::optional<ApprovalCase> failureCase(const std::function<void()>& operation) {
    auto error = approvalFailure(operation);
    return error ? std::optional<ApprovalCase>(error->kind()) : std::nullopt;
}

TEST(ZolvatMCPMutationApprovalCoordinatorTests, AuthorizesExactlyOneRepeatOfTheApprovedCall) {
    ZolvatMCPMutationApprovalCoordinator coordinator;
    auto challenge = coordinator.requestChallenge(startCall(), kApprovalStart);
    EXPECT_EQ(challenge.expiresAt, kApprovalStart + 60);
    EXPECT_FALSE(challenge.isApproved);

    // Before approval the repeat is refused and the slot stays.
    EXPECT_EQ(failureCase([&] { coordinator.authorize(challenge.id, startCall(), kGranted, kApprovalStart + 1); }),
              ApprovalCase::approvalRequired);

    auto approval = coordinator.approve(challenge.id, kApprovalStart + 5);
    // The approval takes over the challenge's expiry: approved at +5 it still ends at +60, not at
    // +65.
    EXPECT_EQ(approval, (ZolvatMCPActionApproval{ZolvatMCPTool::startMission, challenge.call.requestSHA256, kApprovalStart + 5,
                                                 kApprovalStart + 60}));
    EXPECT_TRUE(coordinator.pendingChallenge(kApprovalStart + 5)->isApproved);
    // A second approval replaces the first.
    EXPECT_EQ(coordinator.approve(challenge.id, kApprovalStart + 6).approvedAt, kApprovalStart + 6);

    // Another duration is another call; the approval survives for the exact one.
    EXPECT_EQ(failureCase([&] { coordinator.authorize(challenge.id, startCall(31), kGranted, kApprovalStart + 7); }),
              ApprovalCase::mismatchedCall);
    EXPECT_EQ(failureCase([&] { coordinator.authorize(challenge.id, startCall(), kGranted, kApprovalStart + 8); }), std::nullopt);
    EXPECT_EQ(coordinator.challenge, std::nullopt);
    EXPECT_EQ(coordinator.approval, std::nullopt);
    // Once used, the challenge is gone rather than marked as spent, so a second repeat finds an
    // unknown identifier.
    EXPECT_EQ(failureCase([&] { coordinator.authorize(challenge.id, startCall(), kGranted, kApprovalStart + 9); }),
              ApprovalCase::unknownChallenge);
}

TEST(ZolvatMCPMutationApprovalCoordinatorTests, HoldsOnePendingChallengeWithoutRenewingIt) {
    ZolvatMCPMutationApprovalCoordinator coordinator;
    auto first = coordinator.requestChallenge(startCall(), kApprovalStart);
    auto again = coordinator.requestChallenge(startCall(), kApprovalStart + 30);
    // Equality covers the expiry too: asking again at +30 leaves it at +60. Otherwise repeated
    // requests could keep a challenge alive indefinitely.
    EXPECT_EQ(again, first);
    EXPECT_EQ(failureCase([&] { coordinator.requestChallenge(startCall(45), kApprovalStart + 31); }), ApprovalCase::anotherRequestPending);
    // The slot is still taken at +31, yet the error is about the read tool, so the kind of tool is
    // checked before the pending challenge.
    EXPECT_EQ(failureCase([&] {
                  coordinator.requestChallenge(validateToolCall(ZolvatMCPTool::status, {}), kApprovalStart + 31);
              }),
              ApprovalCase::readToolUnavailable);
    EXPECT_EQ(coordinator.pendingChallenge(kApprovalStart + 59.9), first);

    // Once it lapses a different call may open a new challenge.
    auto next = coordinator.requestChallenge(startCall(45), kApprovalStart + 60);
    // Nobody rejected the first challenge; reaching its expiry was enough to free the slot.
    EXPECT_NE(next.id, first.id);
    EXPECT_EQ(next.expiresAt, kApprovalStart + 120);
}

TEST(ZolvatMCPMutationApprovalCoordinatorTests, ExpiresAtTheExactExpiryTime) {
    ZolvatMCPMutationApprovalCoordinator coordinator;
    auto challenge = coordinator.requestChallenge(startCall(), kApprovalStart);
    // The expiry instant itself is already too late, whereas +59.9 was still pending in the test
    // above. The failed attempt also clears the slot, so the next one reports an unknown challenge
    // instead of an expired one.
    EXPECT_EQ(failureCase([&] { coordinator.approve(challenge.id, kApprovalStart + 60); }), ApprovalCase::expiredChallenge);
    EXPECT_EQ(coordinator.challenge, std::nullopt);
    EXPECT_EQ(failureCase([&] { coordinator.approve(challenge.id, kApprovalStart + 61); }), ApprovalCase::unknownChallenge);

    // An approved challenge lapses just the same and takes its approval along.
    challenge = coordinator.requestChallenge(startCall(), kApprovalStart + 100);
    coordinator.approve(challenge.id, kApprovalStart + 110);
    // Requested at +100, the challenge ends at +160; the approval at +110 has not extended it.
    EXPECT_EQ(failureCase([&] { coordinator.authorize(challenge.id, startCall(), kGranted, kApprovalStart + 160); }),
              ApprovalCase::expiredChallenge);
    EXPECT_EQ(coordinator.approval, std::nullopt);

    // Another identifier is unknown, and the pending challenge stays.
    challenge = coordinator.requestChallenge(startCall(), kApprovalStart + 200);
    EXPECT_EQ(failureCase([&] { coordinator.approve(UUID::random(), kApprovalStart + 201); }), ApprovalCase::unknownChallenge);
    EXPECT_EQ(coordinator.pendingChallenge(kApprovalStart + 201), challenge);
    // Merely looking at the pending challenge applies the expiry as well: 200 + 60 = 260 is
    // already outside.
    EXPECT_EQ(coordinator.pendingChallenge(kApprovalStart + 260), std::nullopt);
}

TEST(ZolvatMCPMutationApprovalCoordinatorTests, RejectsRegardlessOfExpiry) {
    ZolvatMCPMutationApprovalCoordinator coordinator;
    auto challenge = coordinator.requestChallenge(startCall(), kApprovalStart);
    // A wrong identifier is refused without emptying the slot, or the rejection that follows would
    // fail too.
    EXPECT_EQ(failureCase([&] { coordinator.reject(UUID::random()); }), ApprovalCase::unknownChallenge);
    // Rejection reads no clock: a lapsed challenge still in the slot is found.
    EXPECT_EQ(failureCase([&] { coordinator.reject(challenge.id); }), std::nullopt);
    EXPECT_EQ(coordinator.challenge, std::nullopt);
    EXPECT_EQ(failureCase([&] { coordinator.reject(challenge.id); }), ApprovalCase::unknownChallenge);
}

TEST(ZolvatMCPMutationApprovalCoordinatorTests, CarriesTheRefusingAdmissionDecision) {
    // Each row changes one field of the admitted context and names the decision that the error
    // must carry.
    const std::pair<ZolvatMCPAdmissionContext, ZolvatMCPAdmissionDecision> refusals[] = {
        {{ZolvatMCPTransport::stdio, true, true, false}, ZolvatMCPAdmissionDecision::requireMutationGrant},
        {{ZolvatMCPTransport::streamableHTTP, true, true, true}, ZolvatMCPAdmissionDecision::refuseRemoteTransport},
        {{ZolvatMCPTransport::stdio, false, true, true}, ZolvatMCPAdmissionDecision::refuseUnverifiedExecutable},
    };
    for (const auto& [context, decision] : refusals) {
        ZolvatMCPMutationApprovalCoordinator coordinator;
        auto challenge = coordinator.requestChallenge(startCall(), kApprovalStart);
        coordinator.approve(challenge.id, kApprovalStart + 1);
        // The init-capture gives the lambda an ordinary reference, since a structured binding
        // cannot be captured implicitly before C++20.
        auto error = approvalFailure([&, &context = context] { coordinator.authorize(challenge.id, startCall(), context, kApprovalStart + 2); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, ZolvatMCPMutationApprovalError::admissionRefused(decision));
        // Refused by the rules, the approved challenge stays for a later, admitted repeat.
        EXPECT_TRUE(coordinator.approval.has_value());
        EXPECT_EQ(failureCase([&] { coordinator.authorize(challenge.id, startCall(), kGranted, kApprovalStart + 3); }),
                  std::nullopt);
    }
}

}  // namespace
}  // namespace zolvat

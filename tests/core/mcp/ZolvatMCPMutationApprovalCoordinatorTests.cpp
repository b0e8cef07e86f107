#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/mcp/ZolvatMCPMutationApprovalCoordinator.hpp"

namespace zolvat {
namespace {

using Case = ZolvatMCPMutationApprovalError::Case;
using Object = ZolvatMCPJSONValue::Object;

const Date kStart(800000000.0);
const ZolvatMCPAdmissionContext kGranted{ZolvatMCPTransport::stdio, true, true, true};

ZolvatMCPValidatedToolCall startCall(int minutes = 30) {
    return validateToolCall(ZolvatMCPTool::startMission, Object{{"name", "Render"}, {"durationMinutes", minutes}});
}

std::optional<ZolvatMCPMutationApprovalError> failure(const std::function<void()>& operation) {
    try {
        operation();
        return std::nullopt;
    } catch (const ZolvatMCPMutationApprovalError& error) {
        return error;
    }
}

std::optional<Case> failureCase(const std::function<void()>& operation) {
    auto error = failure(operation);
    return error ? std::optional<Case>(error->kind()) : std::nullopt;
}

TEST(ZolvatMCPMutationApprovalCoordinatorTests, AuthorizesExactlyOneRepeatOfTheApprovedCall) {
    ZolvatMCPMutationApprovalCoordinator coordinator;
    auto challenge = coordinator.requestChallenge(startCall(), kStart);
    EXPECT_EQ(challenge.expiresAt, kStart + 60);
    EXPECT_FALSE(challenge.isApproved);

    // Before approval the repeat is refused and the slot stays.
    EXPECT_EQ(failureCase([&] { coordinator.authorize(challenge.id, startCall(), kGranted, kStart + 1); }),
              Case::approvalRequired);

    auto approval = coordinator.approve(challenge.id, kStart + 5);
    EXPECT_EQ(approval, (ZolvatMCPActionApproval{ZolvatMCPTool::startMission, challenge.call.requestSHA256, kStart + 5,
                                                 kStart + 60}));
    EXPECT_TRUE(coordinator.pendingChallenge(kStart + 5)->isApproved);
    // A second approval replaces the first.
    EXPECT_EQ(coordinator.approve(challenge.id, kStart + 6).approvedAt, kStart + 6);

    // Another duration is another call; the approval survives for the exact one.
    EXPECT_EQ(failureCase([&] { coordinator.authorize(challenge.id, startCall(31), kGranted, kStart + 7); }),
              Case::mismatchedCall);
    EXPECT_EQ(failureCase([&] { coordinator.authorize(challenge.id, startCall(), kGranted, kStart + 8); }), std::nullopt);
    EXPECT_EQ(coordinator.challenge, std::nullopt);
    EXPECT_EQ(coordinator.approval, std::nullopt);
    EXPECT_EQ(failureCase([&] { coordinator.authorize(challenge.id, startCall(), kGranted, kStart + 9); }),
              Case::unknownChallenge);
}

TEST(ZolvatMCPMutationApprovalCoordinatorTests, HoldsOnePendingChallengeWithoutRenewingIt) {
    ZolvatMCPMutationApprovalCoordinator coordinator;
    auto first = coordinator.requestChallenge(startCall(), kStart);
    auto again = coordinator.requestChallenge(startCall(), kStart + 30);
    EXPECT_EQ(again, first);
    EXPECT_EQ(failureCase([&] { coordinator.requestChallenge(startCall(45), kStart + 31); }), Case::anotherRequestPending);
    EXPECT_EQ(failureCase([&] {
                  coordinator.requestChallenge(validateToolCall(ZolvatMCPTool::status, {}), kStart + 31);
              }),
              Case::readToolUnavailable);
    EXPECT_EQ(coordinator.pendingChallenge(kStart + 59.9), first);

    // Once it lapses a different call may open a new challenge.
    auto next = coordinator.requestChallenge(startCall(45), kStart + 60);
    EXPECT_NE(next.id, first.id);
    EXPECT_EQ(next.expiresAt, kStart + 120);
}

TEST(ZolvatMCPMutationApprovalCoordinatorTests, ExpiresAtTheExactExpiryTime) {
    ZolvatMCPMutationApprovalCoordinator coordinator;
    auto challenge = coordinator.requestChallenge(startCall(), kStart);
    EXPECT_EQ(failureCase([&] { coordinator.approve(challenge.id, kStart + 60); }), Case::expiredChallenge);
    EXPECT_EQ(coordinator.challenge, std::nullopt);
    EXPECT_EQ(failureCase([&] { coordinator.approve(challenge.id, kStart + 61); }), Case::unknownChallenge);

    // An approved challenge lapses just the same and takes its approval along.
    challenge = coordinator.requestChallenge(startCall(), kStart + 100);
    coordinator.approve(challenge.id, kStart + 110);
    EXPECT_EQ(failureCase([&] { coordinator.authorize(challenge.id, startCall(), kGranted, kStart + 160); }),
              Case::expiredChallenge);
    EXPECT_EQ(coordinator.approval, std::nullopt);

    // Another identifier is unknown, and the pending challenge stays.
    challenge = coordinator.requestChallenge(startCall(), kStart + 200);
    EXPECT_EQ(failureCase([&] { coordinator.approve(UUID::random(), kStart + 201); }), Case::unknownChallenge);
    EXPECT_EQ(coordinator.pendingChallenge(kStart + 201), challenge);
    EXPECT_EQ(coordinator.pendingChallenge(kStart + 260), std::nullopt);
}

TEST(ZolvatMCPMutationApprovalCoordinatorTests, RejectsRegardlessOfExpiry) {
    ZolvatMCPMutationApprovalCoordinator coordinator;
    auto challenge = coordinator.requestChallenge(startCall(), kStart);
    EXPECT_EQ(failureCase([&] { coordinator.reject(UUID::random()); }), Case::unknownChallenge);
    // Rejection reads no clock: a lapsed challenge still in the slot is found.
    EXPECT_EQ(failureCase([&] { coordinator.reject(challenge.id); }), std::nullopt);
    EXPECT_EQ(coordinator.challenge, std::nullopt);
    EXPECT_EQ(failureCase([&] { coordinator.reject(challenge.id); }), Case::unknownChallenge);
}

TEST(ZolvatMCPMutationApprovalCoordinatorTests, CarriesTheRefusingAdmissionDecision) {
    const std::pair<ZolvatMCPAdmissionContext, ZolvatMCPAdmissionDecision> refusals[] = {
        {{ZolvatMCPTransport::stdio, true, true, false}, ZolvatMCPAdmissionDecision::requireMutationGrant},
        {{ZolvatMCPTransport::streamableHTTP, true, true, true}, ZolvatMCPAdmissionDecision::refuseRemoteTransport},
        {{ZolvatMCPTransport::stdio, false, true, true}, ZolvatMCPAdmissionDecision::refuseUnverifiedExecutable},
    };
    for (const auto& [context, decision] : refusals) {
        ZolvatMCPMutationApprovalCoordinator coordinator;
        auto challenge = coordinator.requestChallenge(startCall(), kStart);
        coordinator.approve(challenge.id, kStart + 1);
        auto error = failure([&, &context = context] { coordinator.authorize(challenge.id, startCall(), context, kStart + 2); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, ZolvatMCPMutationApprovalError::admissionRefused(decision));
        // Refused by the rules, the approved challenge stays for a later, admitted repeat.
        EXPECT_TRUE(coordinator.approval.has_value());
        EXPECT_EQ(failureCase([&] { coordinator.authorize(challenge.id, startCall(), kGranted, kStart + 3); }),
                  std::nullopt);
    }
}

}  // namespace
}  // namespace zolvat

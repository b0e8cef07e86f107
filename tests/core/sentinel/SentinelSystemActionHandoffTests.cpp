#include "core/sentinel/SentinelSystemActionHandoff.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;
using ErrorCase = SentinelSystemActionHandoffError::Case;
using State = SentinelSystemActionHandoffState;

const Date kAuthorized(1000);
const Date kCreated = kAuthorized + 100;

std::optional<ErrorCase> refusalOf(const std::function<void()>& call) {
    return testing::thrownCase<SentinelSystemActionHandoffError>(call);
}

class SentinelSystemActionHandoffTests : public ::testing::Test {
protected:
    SentinelSystemActionHandoffTests()
        : plan(sentinelPlan(UUID::random(), kAuthorized)), receipt(verifiedReceipt(plan, kAuthorized + 50)) {
        plan.actionApproval->expiresAt = kCreated + 600;
    }
    std::optional<ErrorCase> creationRefusal(double countdown = 30) {
        return refusalOf([&] { SentinelSystemActionHandoff::make(UUID::random(), plan, receipt, kCreated, Seconds(countdown)); });
    }
    SentinelSystemActionHandoff make() {
        return SentinelSystemActionHandoff::make(UUID::random(), plan, receipt, kCreated, Seconds(30));
    }
    // Applies the transition to a copy; a refused one must leave the handoff as it was.
    std::optional<ErrorCase> transition(SentinelSystemActionHandoff& handoff,
                                        const std::function<void(SentinelSystemActionHandoff&)>& call) {
        SentinelSystemActionHandoff copy = handoff;
        auto refusal = refusalOf([&] { call(copy); });
        if (refusal) {
            EXPECT_EQ(copy, handoff);
        }
        handoff = copy;
        return refusal;
    }

    AuthorizedSentinelPlan plan;
    SentinelReceipt receipt;
};

TEST_F(SentinelSystemActionHandoffTests, CreationRechecksEverythingThatEntitlesTheAction) {
    EXPECT_EQ(creationRefusal(), std::nullopt);
    for (double countdown : {10.0, 120.0}) EXPECT_EQ(creationRefusal(countdown), std::nullopt) << countdown;
    for (double countdown : {9.999, 120.001, std::nan("")}) EXPECT_EQ(creationRefusal(countdown), ErrorCase::invalidCountdown);

    auto refusedWith = [&](const std::function<void(AuthorizedSentinelPlan&, SentinelReceipt&)>& change) {
        AuthorizedSentinelPlan savedPlan = plan;
        SentinelReceipt savedReceipt = receipt;
        change(plan, receipt);
        auto refusal = creationRefusal();
        plan = savedPlan;
        receipt = savedReceipt;
        return refusal;
    };
    EXPECT_EQ(refusedWith([](auto& p, auto& r) {
                  p.action = SentinelAction::finishMission;
                  r.outcome = SentinelReceiptOutcome::failed;
              }),
              ErrorCase::actionIsNotSensitive);
    EXPECT_EQ(refusedWith([](auto&, auto& r) { r.outcome = SentinelReceiptOutcome::expired; }), ErrorCase::receiptIsNotVerified);
    EXPECT_EQ(refusedWith([](auto&, auto& r) { r.planID = UUID::random(); }), ErrorCase::receiptDoesNotMatchPlan);
    EXPECT_EQ(refusedWith([](auto&, auto& r) { r.endedAt = kCreated + 0.001; }), ErrorCase::receiptDoesNotMatchPlan);
    EXPECT_EQ(refusedWith([](auto&, auto& r) { r.endedAt = kCreated; }), std::nullopt);
    EXPECT_EQ(refusedWith([](auto&, auto& r) { r.finalEvidence.front().status = SentinelEvidenceStatus::pending; }),
              ErrorCase::receiptEvidenceDoesNotVerifyCompletion);
    // Decided again at its own end, a receipt past the plan's window shows the plan expired.
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.expiresAt = kAuthorized + 50; }),
              ErrorCase::receiptEvidenceDoesNotVerifyCompletion);
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.actionApproval.reset(); }), ErrorCase::approvalMissingOrMismatched);
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.actionApproval->action = SentinelAction::requestShutdown; }),
              ErrorCase::approvalMissingOrMismatched);
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.actionApproval->approvedAt = kCreated + 1; }),
              ErrorCase::approvalMissingOrMismatched);
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.actionApproval->approvedAt = kCreated; }), std::nullopt);
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.actionApproval->expiresAt = kCreated + 30; }),
              ErrorCase::approvalExpiresBeforeCountdown);
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.actionApproval->expiresAt = kCreated + 30.001; }), std::nullopt);

    SentinelSystemActionHandoff handoff = make();
    EXPECT_EQ(handoff.state, State::countingDown);
    EXPECT_EQ(handoff.countdownEndsAt, kCreated + 30);
    EXPECT_EQ(handoff.approvalExpiresAt, kCreated + 600);
    EXPECT_EQ(handoff.receiptID, receipt.id);
    EXPECT_EQ(handoff.transitionedAt, kCreated);
}

TEST_F(SentinelSystemActionHandoffTests, TheCountdownLeadsToOneRequestAndItsConfirmation) {
    SentinelSystemActionHandoff handoff = make();
    EXPECT_EQ(transition(handoff, [](auto& h) { h.markExecutionReady(kCreated + 29); }), std::nullopt);
    EXPECT_EQ(handoff.state, State::countingDown);
    EXPECT_EQ(transition(handoff, [](auto& h) { h.requestExecution(kCreated + 29); }), ErrorCase::invalidTransition);
    EXPECT_EQ(transition(handoff, [](auto& h) { h.markExecutionReady(kCreated + 30); }), std::nullopt);
    EXPECT_EQ(handoff.state, State::executionReady);

    SentinelSystemActionExecutionRequest request = handoff.requestExecution(kCreated + 30);
    EXPECT_EQ(request, (SentinelSystemActionExecutionRequest{handoff.id, plan.id, plan.missionID, plan.action, kCreated + 30}));
    EXPECT_EQ(handoff.executionRequestedAt, kCreated + 30);
    EXPECT_EQ(transition(handoff, [](auto& h) { h.cancel(kCreated + 31); }), ErrorCase::invalidTransition);

    for (auto change : std::vector<std::function<void(SentinelSystemActionExecutionRequest&)>>{
             [](auto& r) { r.requestedAt = r.requestedAt + 0.5; }, [](auto& r) { r.action = SentinelAction::requestShutdown; },
             [](auto& r) { r.handoffID = UUID::random(); }}) {
        SentinelSystemActionExecutionRequest other = request;
        change(other);
        EXPECT_EQ(transition(handoff, [&](auto& h) { h.confirm(other, kCreated + 31); }), ErrorCase::invalidTransition);
    }
    EXPECT_EQ(transition(handoff, [&](auto& h) { h.confirm(request, kCreated + 29.999); }), ErrorCase::invalidTransitionDate);
    EXPECT_EQ(transition(handoff, [&](auto& h) { h.confirm(request, kCreated + 31); }), std::nullopt);
    EXPECT_EQ(handoff.state, State::confirmed);
    EXPECT_EQ(transition(handoff, [](auto& h) { h.fail(SentinelSystemActionFailure::executionRefused, kCreated + 32); }),
              ErrorCase::invalidTransition);
    EXPECT_EQ(transition(handoff, [](auto& h) { h.cancel(kCreated + 30); }), ErrorCase::invalidTransitionDate);
}

TEST_F(SentinelSystemActionHandoffTests, AnExpiredApprovalStopsTheActionAndCancellationEndsTheCountdown) {
    SentinelSystemActionHandoff handoff = make();
    const Date expiry = handoff.approvalExpiresAt;
    EXPECT_EQ(transition(handoff, [&](auto& h) { h.markExecutionReady(expiry); }), ErrorCase::actionApprovalExpired);
    handoff.markExecutionReady(expiry - 1);
    EXPECT_EQ(transition(handoff, [&](auto& h) { h.requestExecution(expiry); }), ErrorCase::actionApprovalExpired);
    EXPECT_EQ(transition(handoff, [&](auto& h) { h.markExecutionReady(expiry - 2); }), ErrorCase::invalidTransitionDate);
    handoff.cancel(expiry - 1);
    EXPECT_EQ(handoff.state, State::cancelled);
    EXPECT_EQ(handoff.transitionedAt, expiry - 1);
}

TEST_F(SentinelSystemActionHandoffTests, TheCodedFormNamesItsStateAsAnObject) {
    SentinelSystemActionHandoff handoff = make();
    std::string text = encodeJSON(handoff);
    EXPECT_NE(text.find(R"("state":{"countingDown":{}})"), std::string::npos);
    EXPECT_EQ(text.find("executionRequestedAt"), std::string::npos);
    EXPECT_EQ(text.find("failure"), std::string::npos);
    EXPECT_EQ(decodeJSON<SentinelSystemActionHandoff>(text), handoff);

    handoff.markExecutionReady(kCreated + 30);
    handoff.requestExecution(kCreated + 30);
    handoff.fail(SentinelSystemActionFailure::confirmationTimedOut, kCreated + 150);
    EXPECT_EQ(decodeJSON<SentinelSystemActionHandoff>(encodeJSON(handoff)), handoff);

    EXPECT_EQ(decodeJSON<State>(R"({"failed":{},"other":1})"), State::failed);
    for (const char* text : {R"({"failed":{},"cancelled":{}})", R"({"other":{}})"}) {
        try {
            decodeJSON<State>(text);
            FAIL() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.");
        }
    }
}

}  // namespace
}  // namespace zolvat

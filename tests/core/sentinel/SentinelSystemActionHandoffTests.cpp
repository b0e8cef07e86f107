/*
 * Tests the state machine that leads an authorized sleep or shutdown from countdown to ready,
 * requested and confirmed, with cancelled and failed as the other ends. Creation takes a plan and
 * its receipt and checks again that they entitle the action; later transitions check their date,
 * the current state and, on the way to execution, the approval's expiry. The fixture supplies a
 * matching plan and receipt, and its transition helper also verifies that a refused step changes
 * nothing. The last test covers the JSON form.
 */
#include "core/sentinel/SentinelSystemActionHandoff.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;
using HandoffErrorCase = SentinelSystemActionHandoffError::Case;
using HandoffState = SentinelSystemActionHandoffState;

const Date kHandoffAuthorized(1000);
const Date kCreated = kHandoffAuthorized + 100;

// nullopt means that the call went through, so the tests can state success and refusal in the same
// form.
std::optional<HandoffErrorCase> handoffRefusalOf(const std::function<void()>& call) {
    return testing::thrownCase<SentinelSystemActionHandoffError>(call);
}

class SentinelSystemActionHandoffTests : public ::testing::Test {
protected:
    SentinelSystemActionHandoffTests()
        : plan(sentinelPlan(UUID::random(), kHandoffAuthorized)), receipt(verifiedReceipt(plan, kHandoffAuthorized + 50)) {
        // Sets the expiry relative to creation, so the checks around the end of the countdown and
        // of the approval have exact edges.
        plan.actionApproval->expiresAt = kCreated + 600;
    }
    // Uses whatever plan and receipt hold at the moment of the call, which lets refusedWith change
    // them first.
    std::optional<HandoffErrorCase> creationRefusal(double countdown = 30) {
        return handoffRefusalOf([&] { SentinelSystemActionHandoff::make(UUID::random(), plan, receipt, kCreated, Seconds(countdown)); });
    }
    SentinelSystemActionHandoff make() {
        return SentinelSystemActionHandoff::make(UUID::random(), plan, receipt, kCreated, Seconds(30));
    }
    // Applies the transition to a copy; a refused one must leave the handoff as it was.
    std::optional<HandoffErrorCase> transition(SentinelSystemActionHandoff& handoff,
                                        const std::function<void(SentinelSystemActionHandoff&)>& call) {
        SentinelSystemActionHandoff copy = handoff;
        auto refusal = handoffRefusalOf([&] { call(copy); });
        if (refusal) {
            EXPECT_EQ(copy, handoff);
        }
        // After a refusal the copy should equal the original, so writing it back makes no
        // difference; after a success it carries the new state over.
        handoff = copy;
        return refusal;
    }

    AuthorizedSentinelPlan plan;
    SentinelReceipt receipt;
};

TEST_F(SentinelSystemActionHandoffTests, CreationRechecksEverythingThatEntitlesTheAction) {
    EXPECT_EQ(creationRefusal(), std::nullopt);
    for (double countdown : {10.0, 120.0}) EXPECT_EQ(creationRefusal(countdown), std::nullopt) << countdown;
    // Both limits, 10 and 120, are accepted above. NaN compares false with either limit, so it is
    // refused only if the check demands a value inside the range instead of looking for one
    // outside.
    for (double countdown : {9.999, 120.001, std::nan("")}) EXPECT_EQ(creationRefusal(countdown), HandoffErrorCase::invalidCountdown);

    // Applies one change to the valid pair and then restores both, so the cases do not build on
    // one another. The refusal is read before the restore.
    auto refusedWith = [&](const std::function<void(AuthorizedSentinelPlan&, SentinelReceipt&)>& change) {
        AuthorizedSentinelPlan savedPlan = plan;
        SentinelReceipt savedReceipt = receipt;
        change(plan, receipt);
        auto refusal = creationRefusal();
        plan = savedPlan;
        receipt = savedReceipt;
        return refusal;
    };
    // Two rules are broken at once, which shows that the action is looked at before the receipt's
    // outcome.
    EXPECT_EQ(refusedWith([](auto& p, auto& r) {
                  p.action = SentinelAction::finishMission;
                  r.outcome = SentinelReceiptOutcome::failed;
              }),
              HandoffErrorCase::actionIsNotSensitive);
    EXPECT_EQ(refusedWith([](auto&, auto& r) { r.outcome = SentinelReceiptOutcome::expired; }), HandoffErrorCase::receiptIsNotVerified);
    EXPECT_EQ(refusedWith([](auto&, auto& r) { r.planID = UUID::random(); }), HandoffErrorCase::receiptDoesNotMatchPlan);
    // A receipt may end at the moment of creation but not after it: a millisecond later no longer
    // matches.
    EXPECT_EQ(refusedWith([](auto&, auto& r) { r.endedAt = kCreated + 0.001; }), HandoffErrorCase::receiptDoesNotMatchPlan);
    EXPECT_EQ(refusedWith([](auto&, auto& r) { r.endedAt = kCreated; }), std::nullopt);
    // The outcome still says verified, but the evidence does not bear it out. Creation decides
    // again from the evidence, so the outcome alone is not enough.
    EXPECT_EQ(refusedWith([](auto&, auto& r) { r.finalEvidence.front().status = SentinelEvidenceStatus::pending; }),
              HandoffErrorCase::receiptEvidenceDoesNotVerifyCompletion);
    // Decided again at its own end, a receipt past the plan's window shows the plan expired.
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.expiresAt = kHandoffAuthorized + 50; }),
              HandoffErrorCase::receiptEvidenceDoesNotVerifyCompletion);
    // The approval must exist, name the plan's action and be given no later than creation; a
    // breach of any of these gives the same error.
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.actionApproval.reset(); }), HandoffErrorCase::approvalMissingOrMismatched);
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.actionApproval->action = SentinelAction::requestShutdown; }),
              HandoffErrorCase::approvalMissingOrMismatched);
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.actionApproval->approvedAt = kCreated + 1; }),
              HandoffErrorCase::approvalMissingOrMismatched);
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.actionApproval->approvedAt = kCreated; }), std::nullopt);
    // The approval has to outlast the countdown. Expiring at the same instant, 30 seconds after
    // creation, is refused, and a millisecond more is enough.
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.actionApproval->expiresAt = kCreated + 30; }),
              HandoffErrorCase::approvalExpiresBeforeCountdown);
    EXPECT_EQ(refusedWith([](auto& p, auto&) { p.actionApproval->expiresAt = kCreated + 30.001; }), std::nullopt);

    SentinelSystemActionHandoff handoff = make();
    EXPECT_EQ(handoff.state, HandoffState::countingDown);
    EXPECT_EQ(handoff.countdownEndsAt, kCreated + 30);
    EXPECT_EQ(handoff.approvalExpiresAt, kCreated + 600);
    EXPECT_EQ(handoff.receiptID, receipt.id);
    // Creation counts as the first transition, so it sets the earliest date for the next one.
    EXPECT_EQ(handoff.transitionedAt, kCreated);
}

TEST_F(SentinelSystemActionHandoffTests, TheCountdownLeadsToOneRequestAndItsConfirmation) {
    SentinelSystemActionHandoff handoff = make();
    // Calling this too early is no error: it simply leaves the state at counting down. A caller
    // must therefore look at the state and not take a normal return as readiness.
    EXPECT_EQ(transition(handoff, [](auto& h) { h.markExecutionReady(kCreated + 29); }), std::nullopt);
    EXPECT_EQ(handoff.state, HandoffState::countingDown);
    EXPECT_EQ(transition(handoff, [](auto& h) { h.requestExecution(kCreated + 29); }), HandoffErrorCase::invalidTransition);
    EXPECT_EQ(transition(handoff, [](auto& h) { h.markExecutionReady(kCreated + 30); }), std::nullopt);
    EXPECT_EQ(handoff.state, HandoffState::executionReady);

    // Called directly and not through the helper, because the helper would discard the returned
    // request that the confirmation needs.
    SentinelSystemActionExecutionRequest request = handoff.requestExecution(kCreated + 30);
    EXPECT_EQ(request, (SentinelSystemActionExecutionRequest{handoff.id, plan.id, plan.missionID, plan.action, kCreated + 30}));
    EXPECT_EQ(handoff.executionRequestedAt, kCreated + 30);
    EXPECT_EQ(transition(handoff, [](auto& h) { h.cancel(kCreated + 31); }), HandoffErrorCase::invalidTransition);

    // A confirmation must present the very request that was handed out. Changing its date, its
    // action or its handoff id, one at a time, is each enough to be refused.
    for (auto change : std::vector<std::function<void(SentinelSystemActionExecutionRequest&)>>{
             [](auto& r) { r.requestedAt = r.requestedAt + 0.5; }, [](auto& r) { r.action = SentinelAction::requestShutdown; },
             [](auto& r) { r.handoffID = UUID::random(); }}) {
        SentinelSystemActionExecutionRequest other = request;
        change(other);
        EXPECT_EQ(transition(handoff, [&](auto& h) { h.confirm(other, kCreated + 31); }), HandoffErrorCase::invalidTransition);
    }
    // The request was made at 30, so an earlier confirmation is refused for its date even though
    // the request itself matches.
    EXPECT_EQ(transition(handoff, [&](auto& h) { h.confirm(request, kCreated + 29.999); }), HandoffErrorCase::invalidTransitionDate);
    EXPECT_EQ(transition(handoff, [&](auto& h) { h.confirm(request, kCreated + 31); }), std::nullopt);
    EXPECT_EQ(handoff.state, HandoffState::confirmed);
    // A confirmed handoff is closed; the date is in order here, so the state is what refuses.
    EXPECT_EQ(transition(handoff, [](auto& h) { h.fail(SentinelSystemActionFailure::executionRefused, kCreated + 32); }),
              HandoffErrorCase::invalidTransition);
    // Cancelling is also closed by now, but 30 lies before the confirmation at 31, and the error
    // names the date. The date is thus checked before the state.
    EXPECT_EQ(transition(handoff, [](auto& h) { h.cancel(kCreated + 30); }), HandoffErrorCase::invalidTransitionDate);
}

TEST_F(SentinelSystemActionHandoffTests, AnExpiredApprovalStopsTheActionAndCancellationEndsTheCountdown) {
    SentinelSystemActionHandoff handoff = make();
    const Date expiry = handoff.approvalExpiresAt;
    // The countdown ended long ago, but the approval is no longer valid at its expiry moment, so
    // readiness is refused.
    EXPECT_EQ(transition(handoff, [&](auto& h) { h.markExecutionReady(expiry); }), HandoffErrorCase::actionApprovalExpired);
    handoff.markExecutionReady(expiry - 1);
    // The approval is checked again here: having become ready one second before the expiry does
    // not carry over to a request at the expiry.
    EXPECT_EQ(transition(handoff, [&](auto& h) { h.requestExecution(expiry); }), HandoffErrorCase::actionApprovalExpired);
    // The last accepted transition was at expiry - 1, so expiry - 2 would go back in time.
    EXPECT_EQ(transition(handoff, [&](auto& h) { h.markExecutionReady(expiry - 2); }), HandoffErrorCase::invalidTransitionDate);
    // Cancelling is still possible once ready, as long as no request has been made. The same date
    // as the last transition is allowed, and the refused attempts in between did not move that
    // date.
    handoff.cancel(expiry - 1);
    EXPECT_EQ(handoff.state, HandoffState::cancelled);
    EXPECT_EQ(handoff.transitionedAt, expiry - 1);
}

TEST_F(SentinelSystemActionHandoffTests, TheCodedFormNamesItsStateAsAnObject) {
    SentinelSystemActionHandoff handoff = make();
    std::string text = encodeJSON(handoff);
    // The state is written as an object whose single key is the state's name and whose value is an
    // empty object. The two optional members are left out while they have no value.
    EXPECT_NE(text.find(R"("state":{"countingDown":{}})"), std::string::npos);
    EXPECT_EQ(text.find("executionRequestedAt"), std::string::npos);
    EXPECT_EQ(text.find("failure"), std::string::npos);
    EXPECT_EQ(decodeJSON<SentinelSystemActionHandoff>(text), handoff);

    handoff.markExecutionReady(kCreated + 30);
    handoff.requestExecution(kCreated + 30);
    // The failed handoff has both a request date and a failure, so the round trip now covers the
    // members that were absent before.
    handoff.fail(SentinelSystemActionFailure::confirmationTimedOut, kCreated + 150);
    EXPECT_EQ(decodeJSON<SentinelSystemActionHandoff>(encodeJSON(handoff)), handoff);

    // Keys that name no state are ignored, so one known name remains here and it is read as
    // failed.
    EXPECT_EQ(decodeJSON<HandoffState>(R"({"failed":{},"other":1})"), HandoffState::failed);
    // The count takes in known names only: the first text has two and the second has none, and
    // both end in the same error.
    for (const char* text : {R"({"failed":{},"cancelled":{}})", R"({"other":{}})"}) {
        try {
            decodeJSON<HandoffState>(text);
            FAIL() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.");
        }
    }
}

}  // namespace
}  // namespace zolvat

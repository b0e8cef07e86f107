/*
 * Exercises the rule that turns a plan, its evidence and a moment into one decision: continue,
 * fail, expire or complete. The fixture's plan has two clauses, a and b, and the tests attach
 * records to them by id. Both record and decide count seconds from the authorization, so the
 * numbers in the tests are offsets on one time line. Tests may change the plan before deciding,
 * since decide reads it afresh on each call.
 */
#include "core/sentinel/SentinelPolicyEngine.hpp"

#include <gtest/gtest.h>

#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;
using SentinelPolicyStatus = SentinelEvidenceStatus;

const Date kSentinelPolicyAuthorized(1000);

// A negative offset dates the record before the authorization, which is how the tests step outside
// the window.
SentinelEvidence record(UUID clause, double secondsAfterAuthorization, SentinelPolicyStatus status, std::string summary = "s") {
    return SentinelEvidence{UUID::random(), clause, kSentinelPolicyAuthorized + secondsAfterAuthorization, status, "src",
                            std::move(summary), std::nullopt};
}

class SentinelPolicyEngineTests : public ::testing::Test {
protected:
    // The plan's conditions are replaced so that the tests know both clause ids. Completion then
    // needs a satisfied record for a and for b.
    SentinelPolicyEngineTests() : plan(sentinelPlan(UUID::random(), kSentinelPolicyAuthorized, SentinelAction::finishMissionAndNotify)) {
        plan.conditions = {signalClause(a), fileClause(b)};
    }
    // The default of 100 is also the end of the evidence window: a record dated later than the
    // decision is ignored.
    SentinelDecision decide(const std::vector<SentinelEvidence>& evidence, double at = 100) {
        return SentinelPolicyEngine::decide(plan, evidence, kSentinelPolicyAuthorized + at);
    }

    UUID a = UUID::random();
    UUID b = UUID::random();
    AuthorizedSentinelPlan plan;
};

TEST_F(SentinelPolicyEngineTests, ExpiryWinsThenFailureThenCompletion) {
    std::vector<SentinelEvidence> complete{record(a, 10, SentinelPolicyStatus::satisfied), record(b, 10, SentinelPolicyStatus::satisfied)};
    // The expiry moment itself counts as expired: at 3600 a fully satisfied plan no longer
    // completes, while at 3599.999 it still does.
    EXPECT_EQ(decide(complete, 3600), SentinelDecision::expired());
    EXPECT_EQ(decide(complete, 3599.999), SentinelDecision::complete(SentinelAction::finishMissionAndNotify));
    EXPECT_EQ(decide({}), SentinelDecision::continueMonitoring());
    EXPECT_EQ(decide({record(a, 10, SentinelPolicyStatus::satisfied), record(b, 10, SentinelPolicyStatus::pending)}),
              SentinelDecision::continueMonitoring());
    // One failed clause settles the decision without waiting for b, and the record's summary
    // becomes the failure reason.
    EXPECT_EQ(decide({record(a, 10, SentinelPolicyStatus::failed, "gone")}), SentinelDecision::fail("gone"));

    // With no conditions there is nothing left to satisfy, so the plan completes at once, yet
    // expiry still goes first.
    plan.conditions.clear();
    EXPECT_EQ(decide({}), SentinelDecision::complete(SentinelAction::finishMissionAndNotify));
    EXPECT_EQ(decide({}, 3600), SentinelDecision::expired());
}

TEST_F(SentinelPolicyEngineTests, OnlyTheLatestInWindowRecordOfAClauseCounts) {
    // Clause b is satisfied here throughout, so the outcome depends on the records for a alone.
    auto withB = [&](std::vector<SentinelEvidence> evidence) {
        evidence.push_back(record(b, 5, SentinelPolicyStatus::satisfied));
        return decide(evidence);
    };
    const auto done = SentinelDecision::complete(plan.action);
    // A failure is not final: the satisfied record at 20 replaces the failed one at 10, and the
    // next check shows the reverse.
    EXPECT_EQ(withB({record(a, 10, SentinelPolicyStatus::failed, "early"), record(a, 20, SentinelPolicyStatus::satisfied)}), done);
    EXPECT_EQ(withB({record(a, 10, SentinelPolicyStatus::satisfied), record(a, 20, SentinelPolicyStatus::failed, "late")}),
              SentinelDecision::fail("late"));
    // Equally late: the first listed wins.
    EXPECT_EQ(withB({record(a, 20, SentinelPolicyStatus::satisfied), record(a, 20, SentinelPolicyStatus::failed, "second")}), done);
    // The window's ends count; outside them nothing does.
    EXPECT_EQ(withB({record(a, 0, SentinelPolicyStatus::satisfied)}), done);
    EXPECT_EQ(withB({record(a, 100, SentinelPolicyStatus::satisfied)}), done);
    // Without a usable record clause a counts as undecided, so the answer is to keep monitoring
    // and not to fail.
    EXPECT_EQ(withB({record(a, -0.001, SentinelPolicyStatus::satisfied)}), SentinelDecision::continueMonitoring());
    EXPECT_EQ(withB({record(a, 100.001, SentinelPolicyStatus::satisfied)}), SentinelDecision::continueMonitoring());
    // The failed record belongs to a clause the plan does not have, so it cannot fail the plan.
    EXPECT_EQ(withB({record(a, 10, SentinelPolicyStatus::satisfied), record(UUID::random(), 10, SentinelPolicyStatus::failed)}), done);
}

}  // namespace
}  // namespace zolvat

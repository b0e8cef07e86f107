#include "core/sentinel/SentinelPolicyEngine.hpp"

#include <gtest/gtest.h>

#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;
using Status = SentinelEvidenceStatus;

const Date kAuthorized(1000);

SentinelEvidence record(UUID clause, double secondsAfterAuthorization, Status status, std::string summary = "s") {
    return SentinelEvidence{UUID::random(), clause, kAuthorized + secondsAfterAuthorization, status, "src",
                            std::move(summary), std::nullopt};
}

class SentinelPolicyEngineTests : public ::testing::Test {
protected:
    SentinelPolicyEngineTests() : plan(sentinelPlan(UUID::random(), kAuthorized, SentinelAction::finishMissionAndNotify)) {
        plan.conditions = {signalClause(a), fileClause(b)};
    }
    SentinelDecision decide(const std::vector<SentinelEvidence>& evidence, double at = 100) {
        return SentinelPolicyEngine::decide(plan, evidence, kAuthorized + at);
    }

    UUID a = UUID::random();
    UUID b = UUID::random();
    AuthorizedSentinelPlan plan;
};

TEST_F(SentinelPolicyEngineTests, ExpiryWinsThenFailureThenCompletion) {
    std::vector<SentinelEvidence> complete{record(a, 10, Status::satisfied), record(b, 10, Status::satisfied)};
    EXPECT_EQ(decide(complete, 3600), SentinelDecision::expired());
    EXPECT_EQ(decide(complete, 3599.999), SentinelDecision::complete(SentinelAction::finishMissionAndNotify));
    EXPECT_EQ(decide({}), SentinelDecision::continueMonitoring());
    EXPECT_EQ(decide({record(a, 10, Status::satisfied), record(b, 10, Status::pending)}),
              SentinelDecision::continueMonitoring());
    EXPECT_EQ(decide({record(a, 10, Status::failed, "gone")}), SentinelDecision::fail("gone"));

    plan.conditions.clear();
    EXPECT_EQ(decide({}), SentinelDecision::complete(SentinelAction::finishMissionAndNotify));
    EXPECT_EQ(decide({}, 3600), SentinelDecision::expired());
}

TEST_F(SentinelPolicyEngineTests, OnlyTheLatestInWindowRecordOfAClauseCounts) {
    auto withB = [&](std::vector<SentinelEvidence> evidence) {
        evidence.push_back(record(b, 5, Status::satisfied));
        return decide(evidence);
    };
    const auto done = SentinelDecision::complete(plan.action);
    EXPECT_EQ(withB({record(a, 10, Status::failed, "early"), record(a, 20, Status::satisfied)}), done);
    EXPECT_EQ(withB({record(a, 10, Status::satisfied), record(a, 20, Status::failed, "late")}),
              SentinelDecision::fail("late"));
    // Equally late: the first listed wins.
    EXPECT_EQ(withB({record(a, 20, Status::satisfied), record(a, 20, Status::failed, "second")}), done);
    // The window's ends count; outside them nothing does.
    EXPECT_EQ(withB({record(a, 0, Status::satisfied)}), done);
    EXPECT_EQ(withB({record(a, 100, Status::satisfied)}), done);
    EXPECT_EQ(withB({record(a, -0.001, Status::satisfied)}), SentinelDecision::continueMonitoring());
    EXPECT_EQ(withB({record(a, 100.001, Status::satisfied)}), SentinelDecision::continueMonitoring());
    EXPECT_EQ(withB({record(a, 10, Status::satisfied), record(UUID::random(), 10, Status::failed)}), done);
}

}  // namespace
}  // namespace zolvat

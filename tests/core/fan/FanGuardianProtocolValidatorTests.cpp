/*
 * Checks the rules that decide whether a request or a response is accepted, using a fixed current
 * time. guardianRequest and the reply helpers build valid envelopes, a test spoils one or two
 * fields, and guardianValidationFailure turns the thrown error into a case, with no value meaning
 * acceptance. Envelopes with two faults show which rule is applied first. For responses, the
 * request being answered matters as well as the clock.
 */
#include "core/fan/FanGuardianProtocolValidator.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/fan/FanGuardianFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using testing_fan::guardianHealth;
using testing_fan::readOnlyReport;
using GuardianProtocolCase = FanGuardianValidationError::Case;

// A fixed time makes the bounds exact; with a real clock the steps of a millisecond below would be
// unreliable.
const Date kGuardianProtocolNow(1000);

FanGuardianRequestEnvelope guardianRequest(FanGuardianRequest kind = FanGuardianRequest::health(), Date sentAt = kGuardianProtocolNow) {
    return FanGuardianRequestEnvelope{*UUID::fromString("12345678-1234-4234-8234-123456789ABC"), 5, sentAt, kind};
}

template <class Check>
std::optional<GuardianProtocolCase> guardianValidationFailure(Check check) {
    return testing::thrownCase<FanGuardianValidationError>(check);
}

TEST(FanGuardianProtocolValidatorTests, RequestVersionThenFreshnessWithInclusiveBounds) {
    auto check = [](FanGuardianRequestEnvelope envelope) {
        return guardianValidationFailure([&] { FanGuardianProtocolValidator::validateRequest(envelope, kGuardianProtocolNow); });
    };
    // A request may be up to 2 s ahead of the clock and 5 s behind it, both bounds included. At
    // time 1000 this accepts 995 to 1002, while 994.999 and 1002.001 are refused.
    EXPECT_EQ(check(guardianRequest(FanGuardianRequest::health(), kGuardianProtocolNow + 2)), std::nullopt);
    EXPECT_EQ(check(guardianRequest(FanGuardianRequest::health(), kGuardianProtocolNow + 2.001)), GuardianProtocolCase::requestFromFuture);
    EXPECT_EQ(check(guardianRequest(FanGuardianRequest::health(), kGuardianProtocolNow - 5)), std::nullopt);
    EXPECT_EQ(check(guardianRequest(FanGuardianRequest::health(), kGuardianProtocolNow - 5.001)), GuardianProtocolCase::requestExpired);
    // This request is an hour old and also has the wrong version. The version is reported, so it
    // is checked before the age.
    auto old = guardianRequest(FanGuardianRequest::health(), kGuardianProtocolNow - 3600);
    old.protocolVersion = 4;
    EXPECT_EQ(check(old), GuardianProtocolCase::incompatibleProtocolVersion);
}

TEST(FanGuardianProtocolValidatorTests, ResponseChecksInOrder) {
    auto healthRequest = guardianRequest();
    auto shapeRequest = guardianRequest(FanGuardianRequest::recoveryShape());
    FanGuardianRecoveryShapeEvidence evidence{"7", UUID::random(), readOnlyReport(kGuardianProtocolNow)};
    // guardianRequest gives every request the same identifier, so a reply built from healthRequest
    // also matches shapeRequest and laterRequest. Without that, the checks against those two would
    // stop at responseMismatch.
    auto reply = [&](FanGuardianResponse response, Date sentAt = kGuardianProtocolNow) {
        return FanGuardianResponseEnvelope{healthRequest.requestID, 5, sentAt, std::move(response)};
    };
    auto check = [&](const FanGuardianResponseEnvelope& response, const FanGuardianRequestEnvelope& to) {
        return guardianValidationFailure([&] { FanGuardianProtocolValidator::validateResponse(response, to, kGuardianProtocolNow); });
    };
    // Each call changes a new copy of valid health evidence inside a fresh, matching envelope, so
    // the remaining envelope checks pass and the health content decides.
    auto withHealth = [&](std::function<void(FanGuardianHealth&)> change) {
        FanGuardianHealth health = guardianHealth();
        change(health);
        return reply(FanGuardianResponse::health(health));
    };
    auto withShape = [&](std::function<void(FanGuardianRecoveryShapeEvidence&)> change) {
        auto changed = evidence;
        change(changed);
        return reply(FanGuardianResponse::recoveryShape(changed));
    };

    auto mismatched = reply(FanGuardianResponse::health(guardianHealth()));
    // Identifier and version are both wrong here, and the identifier is reported first.
    mismatched.requestID = UUID::random();
    mismatched.protocolVersion = 4;
    EXPECT_EQ(check(mismatched, healthRequest), GuardianProtocolCase::responseMismatch);
    auto version = reply(FanGuardianResponse::health(guardianHealth()));
    // A newer version is refused just like an older one; there is no forward compatibility.
    version.protocolVersion = 6;
    EXPECT_EQ(check(version, healthRequest), GuardianProtocolCase::incompatibleProtocolVersion);
    EXPECT_EQ(check(reply(FanGuardianResponse::health(guardianHealth()), kGuardianProtocolNow + 2.5), healthRequest),
              GuardianProtocolCase::responseFromFuture);
    EXPECT_EQ(check(reply(FanGuardianResponse::health(guardianHealth()), kGuardianProtocolNow - 5.5), healthRequest),
              GuardianProtocolCase::responseExpired);
    // The request is sent at 1001 and the reply at 998. The reply is only 2 s old by the clock,
    // which would be fresh enough, but it precedes its request by 3 s and so counts as expired.
    auto laterRequest = guardianRequest(FanGuardianRequest::health(), kGuardianProtocolNow + 1);
    EXPECT_EQ(check(reply(FanGuardianResponse::health(guardianHealth()), kGuardianProtocolNow - 2), laterRequest), GuardianProtocolCase::responseExpired);

    auto rejected = reply(FanGuardianResponse::rejected(FanGuardianRejectionCode::replayedRequest));
    // A rejection carries no evidence of a particular kind, so it is a proper answer to either
    // request.
    EXPECT_EQ(check(rejected, healthRequest), std::nullopt);
    EXPECT_EQ(check(rejected, shapeRequest), std::nullopt);

    EXPECT_EQ(check(reply(FanGuardianResponse::health(guardianHealth())), healthRequest), std::nullopt);
    // Evidence of the other kind is refused even though it is valid in itself.
    EXPECT_EQ(check(reply(FanGuardianResponse::health(guardianHealth())), shapeRequest), GuardianProtocolCase::unexpectedResponse);
    EXPECT_EQ(check(withShape([](auto&) {}), healthRequest), GuardianProtocolCase::unexpectedResponse);
    EXPECT_EQ(check(withShape([](auto&) {}), shapeRequest), std::nullopt);

    // The first entry claims a ready backend while the read state is still notProbed, which is a
    // contradiction between two fields that are each legal alone.
    const std::vector<std::pair<const char*, std::function<void(FanGuardianHealth&)>>> badHealth{
        {"ready but not probed", [](auto& h) { h.recoveryBackendReady = true; }},
        {"version", [](auto& h) { h.protocolVersion = 4; }},
        {"build with space", [](auto& h) { h.build = "7 1"; }},
        {"nil instance", [](auto& h) { h.instanceID = UUID(); }},
    };
    for (const auto& [name, change] : badHealth) EXPECT_EQ(check(withHealth(change), healthRequest), GuardianProtocolCase::invalidHealth) << name;
    // The counterpart of the first entry above: the same readiness claim is accepted once the read
    // state is candidateReadQualified.
    EXPECT_EQ(check(withHealth([](auto& h) {
                  h.recoveryBackendReady = true;
                  h.recoveryReadState = FanGuardianRecoveryReadState::candidateReadQualified;
              }),
                    healthRequest),
              std::nullopt);

    // The report is judged again here, although decoding has its own check, because these values
    // are built in memory and never decoded. The times are compared too: with clock and request
    // both at 1000, a report generated at 1002.001 or at 997.999 is refused.
    const std::vector<std::pair<const char*, std::function<void(FanGuardianRecoveryShapeEvidence&)>>> badShapes{
        {"three passes", [](auto& e) { e.report.readPassCount = 3; }},
        {"helper 18", [](auto& e) { e.report.helperBuild = "18"; }},
        {"wrote", [](auto& e) { e.report.writesPerformed = true; }},
        {"authorises", [](auto& e) { e.report.canAuthorizeControl = true; }},
        {"empty build", [](auto& e) { e.guardianBuild = ""; }},
        {"nil instance", [](auto& e) { e.guardianInstanceID = UUID(); }},
        {"generated ahead", [](auto& e) { e.report.generatedAt = kGuardianProtocolNow + 2.001; }},
        {"generated before request", [](auto& e) { e.report.generatedAt = kGuardianProtocolNow - 2.001; }},
    };
    for (const auto& [name, change] : badShapes) {
        EXPECT_EQ(check(withShape(change), shapeRequest), GuardianProtocolCase::invalidRecoveryShape) << name;
    }
}

}  // namespace
}  // namespace zolvat

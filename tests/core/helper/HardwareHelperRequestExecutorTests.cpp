#include "core/helper/HardwareHelperRequestExecutor.hpp"

#include <gtest/gtest.h>

#include "core/helper/HardwareHelperProtocolValidator.hpp"
#include "tests/core/helper/HelperTestSupport.hpp"

namespace zolvat {
namespace {

using R = HardwareHelperResponse;

const Date kNow(800'000'000);
const UUID kInstance = *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

struct Providers {
    int guardianCalls = 0;
    int shapeCalls = 0;
    int probeCalls = 0;
    HardwareSensorSnapshot snapshot = helpertest::validSnapshot(kNow);

    HardwareHelperResponseEnvelope respond(const HardwareHelperRequestEnvelope& request, HardwareHelperReplayGuard& guard,
                                           bool withGuardian = true) {
        HardwareHelperRequestExecutor::GuardianHealthProvider guardian;
        HardwareHelperRequestExecutor::GuardianRecoveryShapeProvider shape;
        if (withGuardian) {
            guardian = [this] {
                ++guardianCalls;
                return FanGuardianRelayEvidence::unavailable(kNow - 1);
            };
            shape = [this] {
                ++shapeCalls;
                return FanGuardianRecoveryShapeRelayEvidence::unavailable(kNow - 1);
            };
        }
        return HardwareHelperRequestExecutor::respond(request, kNow, "19", kInstance, guard, guardian, shape, [this] {
            ++probeCalls;
            return HardwareHelperProbeBundle::make(snapshot);
        });
    }
};

HardwareHelperRequestEnvelope requestOf(HardwareHelperRequest kind, std::int64_t version = 9) {
    return {UUID::random(), version, kNow, kind};
}

void expectEnvelope(const HardwareHelperResponseEnvelope& response, const HardwareHelperRequestEnvelope& request) {
    EXPECT_EQ(response.requestID, request.requestID);
    EXPECT_EQ(response.protocolVersion, 9);
    EXPECT_EQ(response.sentAt, kNow);
}

TEST(HardwareHelperRequestExecutorTests, AnswersEachKindWithOnlyItsProvider) {
    HardwareHelperReplayGuard guard(15, 1024);
    Providers providers;

    auto health = requestOf(HardwareHelperRequest::health);
    auto reply = providers.respond(health, guard);
    expectEnvelope(reply, health);
    EXPECT_EQ(reply.response, R::health(9, "19", kInstance));

    // Even with a snapshot that would prove more, the matrix is the transport one.
    auto capabilities = requestOf(HardwareHelperRequest::capabilities);
    EXPECT_EQ(providers.respond(capabilities, guard).response, R::capabilities(HardwareHelperCapabilities::transportOnly()));
    EXPECT_NE(HardwareHelperProbeBundle::make(providers.snapshot).capabilities, HardwareHelperCapabilities::transportOnly());

    auto sensors = requestOf(HardwareHelperRequest::readSensors);
    auto sensorReply = providers.respond(sensors, guard);
    EXPECT_EQ(sensorReply.response, R::sensorSnapshot(providers.snapshot));
    EXPECT_NO_THROW(HardwareHelperProtocolValidator::validate(sensorReply, sensors, kNow));

    EXPECT_EQ(providers.respond(requestOf(HardwareHelperRequest::guardianHealth), guard).response,
              R::guardianHealth(FanGuardianRelayEvidence::unavailable(kNow - 1)));
    EXPECT_EQ(providers.probeCalls, 1);
    EXPECT_EQ(providers.guardianCalls, 1);
    EXPECT_EQ(providers.shapeCalls, 0);

    // Without guardian providers the relay is unavailable as of now.
    EXPECT_EQ(providers.respond(requestOf(HardwareHelperRequest::guardianHealth), guard, false).response,
              R::guardianHealth(FanGuardianRelayEvidence::unavailable(kNow)));
    EXPECT_EQ(providers.respond(requestOf(HardwareHelperRequest::guardianRecoveryShape), guard, false).response,
              R::guardianRecoveryShape(FanGuardianRecoveryShapeRelayEvidence::unavailable(kNow)));
}

TEST(HardwareHelperRequestExecutorTests, RefusedRequestsLeaveNoTraceAndReachNoProvider) {
    HardwareHelperReplayGuard guard(15, 1024);
    Providers providers;

    auto old = requestOf(HardwareHelperRequest::readSensors, 8);
    auto refused = providers.respond(old, guard);
    expectEnvelope(refused, old);
    EXPECT_EQ(refused.response, R::rejected(HardwareHelperRejectionCode::incompatibleProtocolVersion));

    auto current = old;
    current.protocolVersion = 9;
    EXPECT_EQ(providers.respond(current, guard).response, R::sensorSnapshot(providers.snapshot));
    auto replay = providers.respond(current, guard);
    expectEnvelope(replay, current);
    EXPECT_EQ(replay.response, R::rejected(HardwareHelperRejectionCode::replayedRequest));
    EXPECT_EQ(providers.probeCalls, 1);

    auto stale = requestOf(HardwareHelperRequest::health);
    stale.sentAt = kNow - 16;
    EXPECT_EQ(providers.respond(stale, guard).response, R::rejected(HardwareHelperRejectionCode::requestExpired));
    stale.sentAt = kNow + 6;
    EXPECT_EQ(providers.respond(stale, guard).response, R::rejected(HardwareHelperRejectionCode::requestFromFuture));

    HardwareHelperReplayGuard full(15, 1);
    providers.respond(requestOf(HardwareHelperRequest::health), full);
    EXPECT_EQ(providers.respond(requestOf(HardwareHelperRequest::readSensors), full).response,
              R::rejected(HardwareHelperRejectionCode::replayWindowSaturated));
    EXPECT_EQ(providers.probeCalls, 1);
}

TEST(HardwareHelperReadOnlyServiceTests, RejectionCodesAndDefaults) {
    using Case = HardwareHelperValidationError::Case;
    using HardwareHelperReadOnlyService::rejectionCode;
    EXPECT_EQ(rejectionCode(HardwareHelperValidationError(Case::requestExpired)), HardwareHelperRejectionCode::requestExpired);
    EXPECT_EQ(rejectionCode(HardwareHelperValidationError(Case::responseExpired)), HardwareHelperRejectionCode::invalidRequest);
    EXPECT_EQ(rejectionCode(std::runtime_error("other")), HardwareHelperRejectionCode::invalidRequest);

    auto request = requestOf(HardwareHelperRequest::readSensors);
    auto reply = HardwareHelperReadOnlyService::respond(request, kNow, "19", kInstance,
                                                        HardwareHelperCapabilities::transportOnly(), std::nullopt,
                                                        std::nullopt, std::nullopt);
    expectEnvelope(reply, request);
    EXPECT_EQ(reply.response, R::sensorSnapshot(HardwareSensorSnapshot::unavailable(kNow)));
}

}  // namespace
}  // namespace zolvat

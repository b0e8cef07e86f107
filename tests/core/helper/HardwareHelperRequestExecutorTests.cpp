/*
 * Tests how a helper request becomes a reply: which provider is asked, what the envelope carries
 * and which rejection code a refused request gets. Providers counts the calls and hands the
 * executor a fixed time, build and instance, so a test can compare whole replies and then check
 * that nothing else ran. The replay guard is passed by reference and remembers accepted requests
 * between calls, so the order of calls within a test matters. The last test calls the read-only
 * service directly, without guard or providers.
 */
#include "core/helper/HardwareHelperRequestExecutor.hpp"

#include <gtest/gtest.h>

#include "core/helper/HardwareHelperProtocolValidator.hpp"
#include "tests/core/helper/HelperTestSupport.hpp"

namespace zolvat {
namespace {

using ExecutorResponse = HardwareHelperResponse;

// The time is handed to each call, so an age such as now minus 16 is exact and does not depend on
// the clock.
const Date kHelperExecutorNow(800'000'000);
const UUID kHelperExecutorInstance = *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

struct Providers {
    int guardianCalls = 0;
    int shapeCalls = 0;
    int probeCalls = 0;
    // The power samples carry random IDs, so two Providers hold unequal snapshots. Build an
    // expected reply from the snapshot of the same object that answered.
    HardwareSensorSnapshot snapshot = helpertest::validSnapshot(kHelperExecutorNow);

    HardwareHelperResponseEnvelope respond(const HardwareHelperRequestEnvelope& request, HardwareHelperReplayGuard& guard,
                                           bool withGuardian = true) {
        // Both stay empty functions when withGuardian is false, which is how the caller says that
        // it has no guardian relay.
        HardwareHelperRequestExecutor::GuardianHealthProvider guardian;
        HardwareHelperRequestExecutor::GuardianRecoveryShapeProvider shape;
        if (withGuardian) {
            guardian = [this] {
                ++guardianCalls;
                // Dated one second before the request time, which tells a provider's answer from
                // the executor's own fallback, dated exactly now.
                return FanGuardianRelayEvidence::unavailable(kHelperExecutorNow - 1);
            };
            shape = [this] {
                ++shapeCalls;
                return FanGuardianRecoveryShapeRelayEvidence::unavailable(kHelperExecutorNow - 1);
            };
        }
        return HardwareHelperRequestExecutor::respond(request, kHelperExecutorNow, "19", kHelperExecutorInstance, guard, guardian, shape, [this] {
            ++probeCalls;
            return HardwareHelperProbeBundle::make(snapshot);
        });
    }
};

// Each call draws a new request ID, so the guard sees a new request. To test a replay, send the
// same envelope again instead of building another.
HardwareHelperRequestEnvelope executorRequestOf(HardwareHelperRequest kind, std::int64_t version = 9) {
    return {UUID::random(), version, kHelperExecutorNow, kind};
}

// The version is compared with 9, not with the request's: a request sent as version 8 is still
// answered in version 9.
void expectEnvelope(const HardwareHelperResponseEnvelope& response, const HardwareHelperRequestEnvelope& request) {
    EXPECT_EQ(response.requestID, request.requestID);
    EXPECT_EQ(response.protocolVersion, 9);
    EXPECT_EQ(response.sentAt, kHelperExecutorNow);
}

TEST(HardwareHelperRequestExecutorTests, AnswersEachKindWithOnlyItsProvider) {
    HardwareHelperReplayGuard guard(15, 1024);
    Providers providers;

    auto health = executorRequestOf(HardwareHelperRequest::health);
    auto reply = providers.respond(health, guard);
    expectEnvelope(reply, health);
    EXPECT_EQ(reply.response, ExecutorResponse::health(9, "19", kHelperExecutorInstance));

    // Even with a snapshot that would prove more, the matrix is the transport one.
    auto capabilities = executorRequestOf(HardwareHelperRequest::capabilities);
    EXPECT_EQ(providers.respond(capabilities, guard).response, ExecutorResponse::capabilities(HardwareHelperCapabilities::transportOnly()));
    EXPECT_NE(HardwareHelperProbeBundle::make(providers.snapshot).capabilities, HardwareHelperCapabilities::transportOnly());

    auto sensors = executorRequestOf(HardwareHelperRequest::readSensors);
    auto sensorReply = providers.respond(sensors, guard);
    EXPECT_EQ(sensorReply.response, ExecutorResponse::sensorSnapshot(providers.snapshot));
    EXPECT_NO_THROW(HardwareHelperProtocolValidator::validate(sensorReply, sensors, kHelperExecutorNow));

    EXPECT_EQ(providers.respond(executorRequestOf(HardwareHelperRequest::guardianHealth), guard).response,
              ExecutorResponse::guardianHealth(FanGuardianRelayEvidence::unavailable(kHelperExecutorNow - 1)));
    // Four requests have been answered by now, yet the probe ran once, for readSensors, and the
    // guardian provider once. These counts must be checked before the calls below that pass no
    // guardian.
    EXPECT_EQ(providers.probeCalls, 1);
    EXPECT_EQ(providers.guardianCalls, 1);
    EXPECT_EQ(providers.shapeCalls, 0);

    // Without guardian providers the relay is unavailable as of now.
    EXPECT_EQ(providers.respond(executorRequestOf(HardwareHelperRequest::guardianHealth), guard, false).response,
              ExecutorResponse::guardianHealth(FanGuardianRelayEvidence::unavailable(kHelperExecutorNow)));
    EXPECT_EQ(providers.respond(executorRequestOf(HardwareHelperRequest::guardianRecoveryShape), guard, false).response,
              ExecutorResponse::guardianRecoveryShape(FanGuardianRecoveryShapeRelayEvidence::unavailable(kHelperExecutorNow)));
}

TEST(HardwareHelperRequestExecutorTests, RefusedRequestsLeaveNoTraceAndReachNoProvider) {
    HardwareHelperReplayGuard guard(15, 1024);
    Providers providers;

    auto old = executorRequestOf(HardwareHelperRequest::readSensors, 8);
    auto refused = providers.respond(old, guard);
    expectEnvelope(refused, old);
    EXPECT_EQ(refused.response, ExecutorResponse::rejected(HardwareHelperRejectionCode::incompatibleProtocolVersion));

    // The copy keeps the request ID and changes only the version. It is accepted because the
    // refusal at version 8 recorded nothing; sent a second time, the same ID is a replay, and the
    // probe count stays at 1.
    auto current = old;
    current.protocolVersion = 9;
    EXPECT_EQ(providers.respond(current, guard).response, ExecutorResponse::sensorSnapshot(providers.snapshot));
    auto replay = providers.respond(current, guard);
    expectEnvelope(replay, current);
    EXPECT_EQ(replay.response, ExecutorResponse::rejected(HardwareHelperRejectionCode::replayedRequest));
    EXPECT_EQ(providers.probeCalls, 1);

    auto stale = executorRequestOf(HardwareHelperRequest::health);
    // The guard was built with 15, so an age of 16 seconds is just past it. The same ID is then
    // reused for the future case, which gets its own code and not that of a replay.
    stale.sentAt = kHelperExecutorNow - 16;
    EXPECT_EQ(providers.respond(stale, guard).response, ExecutorResponse::rejected(HardwareHelperRejectionCode::requestExpired));
    stale.sentAt = kHelperExecutorNow + 6;
    EXPECT_EQ(providers.respond(stale, guard).response, ExecutorResponse::rejected(HardwareHelperRejectionCode::requestFromFuture));

    // With room for one request, the health call fills the guard. The next one has a new ID and is
    // still refused, before the probe can run.
    HardwareHelperReplayGuard full(15, 1);
    providers.respond(executorRequestOf(HardwareHelperRequest::health), full);
    EXPECT_EQ(providers.respond(executorRequestOf(HardwareHelperRequest::readSensors), full).response,
              ExecutorResponse::rejected(HardwareHelperRejectionCode::replayWindowSaturated));
    EXPECT_EQ(providers.probeCalls, 1);
}

// A validation error about a request keeps its own code; one about a response, or an unrelated
// exception, falls back to invalidRequest. A sensor read with no snapshot given is answered with
// an unavailable snapshot dated now, not with a rejection.
TEST(HardwareHelperReadOnlyServiceTests, RejectionCodesAndDefaults) {
    using Case = HardwareHelperValidationError::Case;
    using HardwareHelperReadOnlyService::rejectionCode;
    EXPECT_EQ(rejectionCode(HardwareHelperValidationError(Case::requestExpired)), HardwareHelperRejectionCode::requestExpired);
    EXPECT_EQ(rejectionCode(HardwareHelperValidationError(Case::responseExpired)), HardwareHelperRejectionCode::invalidRequest);
    EXPECT_EQ(rejectionCode(std::runtime_error("other")), HardwareHelperRejectionCode::invalidRequest);

    auto request = executorRequestOf(HardwareHelperRequest::readSensors);
    auto reply = HardwareHelperReadOnlyService::respond(request, kHelperExecutorNow, "19", kHelperExecutorInstance,
                                                        HardwareHelperCapabilities::transportOnly(), std::nullopt,
                                                        std::nullopt, std::nullopt);
    expectEnvelope(reply, request);
    EXPECT_EQ(reply.response, ExecutorResponse::sensorSnapshot(HardwareSensorSnapshot::unavailable(kHelperExecutorNow)));
}

}  // namespace
}  // namespace zolvat

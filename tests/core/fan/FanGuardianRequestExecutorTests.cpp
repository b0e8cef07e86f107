/*
 * Drives the request executor with recorded providers and a replay guard, and checks both the
 * reply and which providers were asked. A request passes the version, time and identity checks,
 * then the replay guard, and only then reaches a provider. The fixture keeps one guard and one
 * recorder for all runs within a test, so the order of runs matters. GoogleTest builds a new
 * fixture for each test, so nothing carries over between tests.
 */
#include "core/fan/FanGuardianRequestExecutor.hpp"

#include <gtest/gtest.h>

#include "tests/core/fan/FanGuardianFixtures.hpp"

namespace zolvat {
namespace {

using testing_fan::readOnlyReport;
using RejectionCode = FanGuardianRejectionCode;
using GuardianExecutorReadState = FanGuardianRecoveryReadState;

const Date kGuardianExecutorNow(5000);
const UUID kGuardianExecutorInstance = *UUID::fromString("0F0F0F0F-0000-4000-8000-000000000001");

// Providers that record the order of their calls.
struct RecordingProviders {
    std::vector<std::string> calls;
    // The defaults disagree on purpose: the backend says it is ready while the read state is
    // smcUnavailable, so a test can see that the executor does not pass the claim on.
    GuardianExecutorReadState readState = GuardianExecutorReadState::smcUnavailable;
    bool ready = true;
    std::optional<FanRecoveryShapeDiscoveryReport> report = readOnlyReport(kGuardianExecutorNow);

    // The functions hold a pointer to this object and read its fields when called. The object must
    // outlive them, and a field changed between two runs takes effect in the next one.
    FanGuardianRequestExecutor::Providers providers() {
        return {
            [this] { calls.push_back("readState"); return readState; },
            [this] { calls.push_back("ready"); return ready; },
            [this] { calls.push_back("shape"); return report; },
            [this] { calls.push_back("journal"); return FanGuardianJournalState::absent; },
        };
    }
};

class FanGuardianRequestExecutorTests : public ::testing::Test {
protected:
    FanGuardianResponseEnvelope run(const FanGuardianRequestEnvelope& envelope, const std::string& build = "7",
                                    UUID instance = kGuardianExecutorInstance) {
        return FanGuardianRequestExecutor::execute(envelope, kGuardianExecutorNow, build, instance, guard, recorder.providers());
    }
    // The identifier is random for each request, so a replay happens only when a test runs the
    // same envelope again.
    static FanGuardianRequestEnvelope request(FanGuardianRequest kind, Date sentAt = kGuardianExecutorNow) {
        return FanGuardianRequestEnvelope{UUID::random(), 5, sentAt, std::move(kind)};
    }
    static FanGuardianResponse rejected(RejectionCode code) { return FanGuardianResponse::rejected(code); }

    HardwareHelperReplayGuard guard{5, 256};
    RecordingProviders recorder;
};

TEST_F(FanGuardianRequestExecutorTests, HealthAsksProvidersInOrderAndReadinessNeedsAQualifiedRead) {
    auto envelope = request(FanGuardianRequest::health());
    auto reply = run(envelope);
    EXPECT_EQ(reply.requestID, envelope.requestID);
    EXPECT_EQ(reply.protocolVersion, 5);
    EXPECT_EQ(reply.sentAt, kGuardianExecutorNow);
    EXPECT_EQ(reply.response, FanGuardianResponse::health(FanGuardianHealth{5, "7", kGuardianExecutorInstance, false, GuardianExecutorReadState::smcUnavailable,
                                                                           FanGuardianJournalState::absent}));
    // The readiness provider is asked even though the read state already rules readiness out, and
    // its true answer is reported as false.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"readState", "ready", "journal"}));

    recorder.readState = GuardianExecutorReadState::candidateReadQualified;
    // std::get throws if the reply holds another alternative, so a rejection fails the test here
    // rather than being read as health.
    auto ready = std::get<FanGuardianResponse::Health>(run(request(FanGuardianRequest::health())).response.value);
    EXPECT_TRUE(ready.health.recoveryBackendReady);
}

TEST_F(FanGuardianRequestExecutorTests, RecoveryShapeCarriesTheReportOrIsRefused) {
    auto reply = run(request(FanGuardianRequest::recoveryShape()));
    EXPECT_EQ(reply.response,
              FanGuardianResponse::recoveryShape(FanGuardianRecoveryShapeEvidence{"7", kGuardianExecutorInstance, readOnlyReport(kGuardianExecutorNow)}));
    recorder.report.reset();
    // A missing report turns into a rejection, not into evidence with empty fields.
    EXPECT_EQ(run(request(FanGuardianRequest::recoveryShape())).response, rejected(RejectionCode::recoveryShapeUnavailable));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"shape", "shape"}));
}

TEST_F(FanGuardianRequestExecutorTests, ReplaysAndSaturation) {
    // The heartbeat is refused for lack of a backend, but its identifier has been admitted by
    // then. Sending it again therefore gives replayedRequest instead of the first refusal.
    auto heartbeat = request(FanGuardianRequest::controllerHeartbeat({UUID::random(), UUID::random(), kGuardianExecutorNow}));
    EXPECT_EQ(run(heartbeat).response, rejected(RejectionCode::recoveryBackendUnavailable));
    EXPECT_EQ(run(heartbeat).response, rejected(RejectionCode::replayedRequest));
    EXPECT_EQ(run(request(FanGuardianRequest::emergencyRestore(UUID::random()))).response,
              rejected(RejectionCode::recoveryBackendUnavailable));

    auto health = request(FanGuardianRequest::health());
    run(health);
    EXPECT_EQ(run(health).response, rejected(RejectionCode::replayedRequest));
    // The three calls come from the first health run: read state, readiness and journal. The
    // replay, the heartbeats and the restore request asked no provider.
    EXPECT_TRUE(recorder.calls.size() == 3u);

    // The second argument is the number of identifiers the guard can hold. With room for one and
    // one admitted, a new identifier is refused although it was not seen before.
    HardwareHelperReplayGuard full(5, 1);
    full.admit(UUID::random(), kGuardianExecutorNow, kGuardianExecutorNow);
    auto saturated = FanGuardianRequestExecutor::execute(request(FanGuardianRequest::health()), kGuardianExecutorNow, "7", kGuardianExecutorInstance, full,
                                                         recorder.providers());
    EXPECT_EQ(saturated.response, rejected(RejectionCode::replayWindowSaturated));
}

TEST_F(FanGuardianRequestExecutorTests, RefusalsBeforeTheReplayGuardRecordNothingAndCallNoProvider) {
    // Six seconds is past the five-second limit for age, and three seconds ahead is past the
    // two-second limit for the future.
    auto expired = request(FanGuardianRequest::health(), kGuardianExecutorNow - 6);
    EXPECT_EQ(run(expired).response, rejected(RejectionCode::requestExpired));
    EXPECT_EQ(run(request(FanGuardianRequest::health(), kGuardianExecutorNow + 3)).response, rejected(RejectionCode::requestFromFuture));

    auto wrongVersion = request(FanGuardianRequest::health(), kGuardianExecutorNow - 3600);
    wrongVersion.protocolVersion = 4;
    auto reply = run(wrongVersion);
    EXPECT_EQ(reply.response, rejected(RejectionCode::incompatibleProtocolVersion));
    // The reply states the executor's own version 5, not the 4 it was sent, and still echoes the
    // identifier so the sender can match it.
    EXPECT_EQ(reply.protocolVersion, 5);
    EXPECT_EQ(reply.requestID, wrongVersion.requestID);

    auto health = request(FanGuardianRequest::health());
    // An empty build or a nil instance makes the request invalid. The same envelope serves both
    // runs, so a recorded identifier would have shown as a replay in the second.
    EXPECT_EQ(run(health, "").response, rejected(RejectionCode::invalidRequest));
    EXPECT_EQ(run(health, "7", UUID()).response, rejected(RejectionCode::invalidRequest));
    EXPECT_TRUE(recorder.calls.empty());
    // None of those reached the guard: the same identifier is still fresh.
    EXPECT_EQ(guard.admit(health.requestID, kGuardianExecutorNow, kGuardianExecutorNow), HardwareHelperReplayDecision::accepted);
    // The expired request left no trace either. The guard is given the current time as its sending
    // time, so it is judged as a fresh one.
    EXPECT_EQ(guard.admit(expired.requestID, kGuardianExecutorNow, kGuardianExecutorNow), HardwareHelperReplayDecision::accepted);
}

}  // namespace
}  // namespace zolvat

#include "core/fan/FanGuardianRequestExecutor.hpp"

#include <gtest/gtest.h>

#include "tests/core/fan/FanGuardianFixtures.hpp"

namespace zolvat {
namespace {

using testing_fan::readOnlyReport;
using Code = FanGuardianRejectionCode;
using ReadState = FanGuardianRecoveryReadState;

const Date kNow(5000);
const UUID kInstance = *UUID::fromString("0F0F0F0F-0000-4000-8000-000000000001");

// Providers that record the order of their calls.
struct RecordingProviders {
    std::vector<std::string> calls;
    ReadState readState = ReadState::smcUnavailable;
    bool ready = true;
    std::optional<FanRecoveryShapeDiscoveryReport> report = readOnlyReport(kNow);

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
                                    UUID instance = kInstance) {
        return FanGuardianRequestExecutor::execute(envelope, kNow, build, instance, guard, recorder.providers());
    }
    static FanGuardianRequestEnvelope request(FanGuardianRequest kind, Date sentAt = kNow) {
        return FanGuardianRequestEnvelope{UUID::random(), 5, sentAt, std::move(kind)};
    }
    static FanGuardianResponse rejected(Code code) { return FanGuardianResponse::rejected(code); }

    HardwareHelperReplayGuard guard{5, 256};
    RecordingProviders recorder;
};

TEST_F(FanGuardianRequestExecutorTests, HealthAsksProvidersInOrderAndReadinessNeedsAQualifiedRead) {
    auto envelope = request(FanGuardianRequest::health());
    auto reply = run(envelope);
    EXPECT_EQ(reply.requestID, envelope.requestID);
    EXPECT_EQ(reply.protocolVersion, 5);
    EXPECT_EQ(reply.sentAt, kNow);
    EXPECT_EQ(reply.response, FanGuardianResponse::health(FanGuardianHealth{5, "7", kInstance, false, ReadState::smcUnavailable,
                                                                           FanGuardianJournalState::absent}));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"readState", "ready", "journal"}));

    recorder.readState = ReadState::candidateReadQualified;
    auto ready = std::get<FanGuardianResponse::Health>(run(request(FanGuardianRequest::health())).response.value);
    EXPECT_TRUE(ready.health.recoveryBackendReady);
}

TEST_F(FanGuardianRequestExecutorTests, RecoveryShapeCarriesTheReportOrIsRefused) {
    auto reply = run(request(FanGuardianRequest::recoveryShape()));
    EXPECT_EQ(reply.response,
              FanGuardianResponse::recoveryShape(FanGuardianRecoveryShapeEvidence{"7", kInstance, readOnlyReport(kNow)}));
    recorder.report.reset();
    EXPECT_EQ(run(request(FanGuardianRequest::recoveryShape())).response, rejected(Code::recoveryShapeUnavailable));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"shape", "shape"}));
}

TEST_F(FanGuardianRequestExecutorTests, ReplaysAndSaturation) {
    auto heartbeat = request(FanGuardianRequest::controllerHeartbeat({UUID::random(), UUID::random(), kNow}));
    EXPECT_EQ(run(heartbeat).response, rejected(Code::recoveryBackendUnavailable));
    EXPECT_EQ(run(heartbeat).response, rejected(Code::replayedRequest));
    EXPECT_EQ(run(request(FanGuardianRequest::emergencyRestore(UUID::random()))).response,
              rejected(Code::recoveryBackendUnavailable));

    auto health = request(FanGuardianRequest::health());
    run(health);
    EXPECT_EQ(run(health).response, rejected(Code::replayedRequest));
    EXPECT_TRUE(recorder.calls.size() == 3u);

    HardwareHelperReplayGuard full(5, 1);
    full.admit(UUID::random(), kNow, kNow);
    auto saturated = FanGuardianRequestExecutor::execute(request(FanGuardianRequest::health()), kNow, "7", kInstance, full,
                                                         recorder.providers());
    EXPECT_EQ(saturated.response, rejected(Code::replayWindowSaturated));
}

TEST_F(FanGuardianRequestExecutorTests, RefusalsBeforeTheReplayGuardRecordNothingAndCallNoProvider) {
    auto expired = request(FanGuardianRequest::health(), kNow - 6);
    EXPECT_EQ(run(expired).response, rejected(Code::requestExpired));
    EXPECT_EQ(run(request(FanGuardianRequest::health(), kNow + 3)).response, rejected(Code::requestFromFuture));

    auto wrongVersion = request(FanGuardianRequest::health(), kNow - 3600);
    wrongVersion.protocolVersion = 4;
    auto reply = run(wrongVersion);
    EXPECT_EQ(reply.response, rejected(Code::incompatibleProtocolVersion));
    EXPECT_EQ(reply.protocolVersion, 5);
    EXPECT_EQ(reply.requestID, wrongVersion.requestID);

    auto health = request(FanGuardianRequest::health());
    EXPECT_EQ(run(health, "").response, rejected(Code::invalidRequest));
    EXPECT_EQ(run(health, "7", UUID()).response, rejected(Code::invalidRequest));
    EXPECT_TRUE(recorder.calls.empty());
    // None of those reached the guard: the same identifier is still fresh.
    EXPECT_EQ(guard.admit(health.requestID, kNow, kNow), HardwareHelperReplayDecision::accepted);
    EXPECT_EQ(guard.admit(expired.requestID, kNow, kNow), HardwareHelperReplayDecision::accepted);
}

}  // namespace
}  // namespace zolvat

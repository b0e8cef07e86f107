#include "core/qualification/HardwareQualificationSession.hpp"

#include <gtest/gtest.h>

#include "tests/core/qualification/SessionFixtures.hpp"

namespace zolvat {
namespace {

using testing::healthyReceipt;
using testing::passTime;
using testing::refusal;
using testing::sessionWithPasses;
using F = HardwareQualificationSessionFailure;
using Status = HardwareQualificationSessionStatus;
using Interruption = HardwareQualificationSessionInterruption;
using Receipt = HardwareQualificationReceipt;
using Session = HardwareQualificationSession;
namespace Policy = HardwareQualificationSessionPolicy;

const Date kStart = testing::qualificationEpoch();

void setCount(Receipt& receipt, TelemetryMetric metric, std::int64_t count) {
    for (auto& entry : receipt.topology.metricSampleCounts) {
        if (entry.metric == metric) entry.count = count;
    }
}

// One more CPU temperature channel, consistently through the receipt.
void addCPUChannel(Receipt& r) {
    r.backendProbes[1].sampleCount = 13;
    setCount(r, TelemetryMetric::cpuTemperature, 9);
    r.topology.qualifiedCPUTemperatureChannelCount = 9;
    r.topology.expectedCPUTemperatureChannelCount = 9;
}

Session appendAt(const Session& session, Date at, void (*edit)(Receipt&) = [](Receipt&) {}) {
    auto receipt = healthyReceipt(at);
    edit(receipt);
    return Policy::append(receipt, session, at);
}

TEST(HardwareQualificationSessionTests, FivePassesQualifyAndASixthFailsTheSession) {
    auto session = sessionWithPasses(4);
    EXPECT_EQ(session.status, Status::collecting);
    EXPECT_EQ(session.completedPassCount(), 4);
    session = appendAt(session, passTime(4));
    EXPECT_EQ(session.status, Status::qualified);
    EXPECT_EQ(session.lastUpdatedAt, passTime(4));
    EXPECT_EQ(session.failure, std::nullopt);

    const auto sixth = appendAt(session, passTime(5));
    EXPECT_EQ(sixth.status, Status::failed);
    EXPECT_EQ(sixth.failure, F::invalidState);
    EXPECT_EQ(sixth.completedPassCount(), 5);
    EXPECT_EQ(sixth.lastUpdatedAt, passTime(5));
}

TEST(HardwareQualificationSessionTests, CadenceAndTimeGuards) {
    struct Case {
        int priorPasses;
        double offset;  // after the start, or after the last pass
        std::optional<F> expected;
    };
    for (const Case& c : {Case{0, 45, std::nullopt}, Case{0, 45.001, F::cadenceViolation}, Case{0, -1, F::invalidState},
                          Case{1, 14.9, F::cadenceViolation}, Case{1, 15, std::nullopt}, Case{1, 45, std::nullopt},
                          Case{1, 45.5, F::cadenceViolation}}) {
        auto session = sessionWithPasses(c.priorPasses);
        const Date base = c.priorPasses == 0 ? kStart : session.receipts.back().generatedAt;
        auto next = appendAt(session, base + c.offset);
        EXPECT_EQ(next.failure, c.expected) << c.priorPasses << " " << c.offset;
        if (c.expected) {
            EXPECT_EQ(next.status, Status::failed);
            EXPECT_EQ(next.receipts, session.receipts);
        }
    }

    // The receipt must be stamped with the time it is appended at, to the last fraction.
    auto session = sessionWithPasses(1);
    auto late = healthyReceipt(passTime(1));
    EXPECT_EQ(Policy::append(late, session, passTime(1) + 1e-6).failure, F::invalidState);
    auto invalid = healthyReceipt(passTime(1));
    invalid.schemaVersion = 2;
    EXPECT_EQ(Policy::append(invalid, session, passTime(1)).failure, F::invalidReceipt);
}

TEST(HardwareQualificationSessionTests, OutcomesAndConsistencyWithThePreviousPass) {
    using Edit = void (*)(Receipt&);
    struct Case {
        const char* name;
        int priorPasses;
        Edit edit;
        std::optional<F> expected;
    };
    const Case cases[] = {
        {"suite needs attention", 0,
         [](Receipt& r) { r.secureSuiteReadiness = HardwareHelperDiagnosticReadiness::needsAttention; },
         F::nonQualifiableOutcome},
        {"unsupported backend is fine", 0,
         [](Receipt& r) {
             r.backendProbes[0] = {HardwareSensorBackend::powermetrics, HardwareSensorProbeState::unsupportedHardware,
                                   r.generatedAt, 0, std::nullopt};
             r.topology.metricSampleCounts.erase(r.topology.metricSampleCounts.begin());  // anePower
             for (auto& c : r.topology.metricSampleCounts) {
                 if (toString(c.metric).ends_with("Power")) c.count = 0;
             }
             r.capabilities[3].availability = HardwareCapabilityAvailability::unavailable;
         },
         std::nullopt},
        {"build and sample count both changed", 1,
         [](Receipt& r) {
             r.applicationBuild = "413";
             addCPUChannel(r);
         },
         F::identityChanged},
        {"probes reordered, times differ", 1,
         [](Receipt& r) {
             std::swap(r.backendProbes[0], r.backendProbes[1]);
             r.backendProbes[0].observedAt = r.generatedAt;
         },
         std::nullopt},
        {"capabilities reordered", 1, [](Receipt& r) { std::swap(r.capabilities[0], r.capabilities[4]); },
         std::nullopt},
        {"backend state changed", 1,
         [](Receipt& r) {
             r.topology.controlledDisplayCount = 0;
             r.capabilities[4].availability = HardwareCapabilityAvailability::availableReadOnly;
         },
         F::capabilityChanged},
        {"recovery read state changed", 1,
         [](Receipt& r) { r.recoveryReadState = FanGuardianRecoveryReadState::unsupportedModel; }, F::identityChanged},
    };
    for (const Case& c : cases) {
        auto session = sessionWithPasses(c.priorPasses);
        const Date at = passTime(c.priorPasses);
        auto next = appendAt(session, at, c.edit);
        EXPECT_EQ(next.failure, c.expected) << c.name;
    }

    // A pending probe that passes receipt validation fails the session even on the first pass.
    auto pending = appendAt(Policy::start(testing::fixedUUID(1), kStart), passTime(0), [](Receipt& r) {
        r.backendProbes[0] = {HardwareSensorBackend::powermetrics, HardwareSensorProbeState::unavailable,
                              r.generatedAt, 0, std::nullopt};
        r.topology = HardwareQualificationTopology::make({{TelemetryMetric::cpuTemperature, 8},
                                                          {TelemetryMetric::gpuTemperature, 2},
                                                          {TelemetryMetric::fanSpeed, 2}},
                                                         2, 8, 8, 2, 2, 1, 1);
        r.capabilities[3].availability = HardwareCapabilityAvailability::helperRequired;
    });
    EXPECT_EQ(pending.failure, F::nonQualifiableOutcome);

    auto moreSamples = appendAt(sessionWithPasses(1), passTime(1), addCPUChannel);
    EXPECT_EQ(moreSamples.failure, F::backendOutcomeChanged);

    auto moreDisplays = appendAt(sessionWithPasses(1), passTime(1),
                                 [](Receipt& r) { r.topology.readableDisplayCount = 2; });
    EXPECT_EQ(moreDisplays.failure, F::topologyChanged);
}

TEST(HardwareQualificationSessionTests, InterruptAndFailOnlyEndACollectingSession) {
    auto collecting = sessionWithPasses(2);
    auto interrupted = Policy::interrupt(collecting, Interruption::systemSleep, passTime(2));
    EXPECT_EQ(interrupted.status, Status::interrupted);
    EXPECT_EQ(interrupted.interruption, Interruption::systemSleep);
    EXPECT_EQ(interrupted.receipts, collecting.receipts);
    EXPECT_EQ(interrupted.lastUpdatedAt, passTime(2));

    auto failed = Policy::fail(collecting, F::topologyChanged, passTime(2));
    EXPECT_EQ(failed.failure, F::topologyChanged);
    EXPECT_EQ(Policy::fail(failed, F::identityChanged, passTime(3)), failed);
    EXPECT_EQ(Policy::interrupt(failed, Interruption::userCancelled, passTime(3)), failed);

    // A further append to an ended session clears its interruption and records invalidState.
    auto appended = appendAt(interrupted, passTime(3));
    EXPECT_EQ(appended.failure, F::invalidState);
    EXPECT_EQ(appended.interruption, std::nullopt);
}

TEST(HardwareQualificationSessionTests, EncoderExportsOnlyASessionItsReceiptsReplayTo) {
    auto refused = [](const Session& session) {
        return refusal<F>([&] { HardwareQualificationSessionEncoder::encode(session); });
    };
    EXPECT_EQ(refused(sessionWithPasses(3)), F::invalidState);

    const auto qualified = sessionWithPasses(5);
    auto moved = qualified;
    moved.lastUpdatedAt = moved.lastUpdatedAt + 1;
    EXPECT_EQ(refused(moved), F::invalidReceipt);
    auto tooFast = qualified;
    auto& last = tooFast.receipts[4];
    last.generatedAt = tooFast.receipts[3].generatedAt + 10;
    last.backendProbes[0].observedAt = last.backendProbes[1].observedAt = last.generatedAt;
    tooFast.lastUpdatedAt = last.generatedAt;
    EXPECT_EQ(refused(tooFast), F::cadenceViolation);
    // An earlier refused receipt turns every later append into invalidState.
    auto earlier = qualified;
    earlier.receipts[1].applicationBuild = "413";
    EXPECT_EQ(refused(earlier), F::invalidState);

    const std::string document = stringFromBytes(HardwareQualificationSessionEncoder::encode(qualified));
    EXPECT_EQ(document.find("interruption"), std::string::npos);
    EXPECT_NE(document.find("\"id\" : \"5E5E5E5E-5E5E-5E5E-5E5E-5E5E5E5E5E5E\""), std::string::npos);
    EXPECT_NE(document.find("\"status\" : \"qualified\""), std::string::npos);
    const auto decoded = decodeJSON<Session>(document, CodingOptions{DateCodingStrategy::iso8601});
    EXPECT_EQ(decoded, qualified);
    // Stale receipts do not matter: each one is judged again at its own time.
    EXPECT_EQ(HardwareQualificationSessionEncoder::encode(decoded), bytesFromString(document));
}

}  // namespace
}  // namespace zolvat

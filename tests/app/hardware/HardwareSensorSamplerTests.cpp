/*
 * Runs sensor passes from the sampler through the real transport to a fake helper and checks the
 * evidence they publish. A good pass fills the observables and hands its samples to the batch
 * handler; a failed one withdraws the sensor evidence and records the error. Starting begins a
 * repeating loop, while a direct call makes a single pass and reports acceptance through its
 * callback. The fixture is also the host that says whether a session is collecting and whether a
 * topology may be kept.
 */
#include "app/hardware/HardwareSensorSampler.hpp"

#include <gtest/gtest.h>

#include "app/hardware/HardwareHelperTransport.hpp"
#include "core/helper/HardwareSensorCapabilityReducer.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"
#include "tests/core/helper/HelperTestSupport.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;

// The sampler on a healthy suite admitted for read-only use, talking through the real transport
// to a helper that answers with a full snapshot.
struct SamplerTest : ::testing::Test, HardwareSensorSampler::Host {
    HardwareSuiteFixture suite;
    HardwareHelperTransport transport{suite.loop, suite.connector, suite.codeIdentity, suite.helperExecutable()};
    Observable<HardwareHelperLifecycleState> state{HardwareHelperLifecycleState::healthy("19")};
    Observable<bool> admitted{true};
    Observable<HardwareHelperCapabilities> capabilities{HardwareHelperCapabilities::appOnly()};
    Observable<double> samplingInterval{60};
    Observable<std::optional<Date>> lastSampleAt;
    Observable<std::optional<std::string>> lastSensorError;
    Observable<std::vector<HardwareSensorProbeEvidence>> sensorProbes;
    Observable<std::optional<FanHardwareEnvelope>> fanHardware;
    Observable<std::optional<TemperatureHardwareEnvelope>> temperatureHardware;
    Observable<std::vector<TemperatureSensorAggregate>> temperatureAggregates;
    Observable<HardwareSensorSampler::MetricCounts> metricCounts;
    Observable<bool> isQualifyingSensors{false};
    Observable<bool> isSamplingSensors{false};
    // Declared after the transport and observables it is given, so they are constructed before it
    // and outlive it.
    HardwareSensorSampler sampler{suite.loop,
                                  transport,
                                  *this,
                                  {state, admitted},
                                  {capabilities, samplingInterval, lastSampleAt, lastSensorError, sensorProbes,
                                   fanHardware, temperatureHardware, temperatureAggregates, metricCounts,
                                   isQualifyingSensors, isSamplingSensors}};
    std::vector<std::vector<TelemetrySample>> batches;

    // The qualification session, as the sampler sees it.
    bool collecting = false;
    bool topologyKept = true;
    std::vector<std::optional<InProcessSensorTopology>> offeredTopologies;
    int diagnosticRefreshes = 0;
    bool isQualificationSessionCollecting() const override { return collecting; }
    // Records the offer before answering, so a test can check what was offered even when it is
    // refused.
    bool admitSensorTopology(const std::optional<InProcessSensorTopology>& topology) override {
        offeredTopologies.push_back(topology);
        return topologyKept;
    }
    void refreshDiagnostics() override { ++diagnosticRefreshes; }

    void SetUp() override {
        // A snapshot is dated from the time passed in, so repeated passes stay fresh as the clock
        // moves.
        suite.sensors = [](Date at) { return helpertest::validSnapshot(at); };
    }
    void start(double interval = 60) {
        sampler.start([this](const std::vector<TelemetrySample>& batch) { batches.push_back(batch); }, interval);
    }
    std::size_t sensorRequests() const {
        // Held in a local so that both iterators come from the same list.
        auto kinds = suite.connector.requests();
        return std::count(kinds.begin(), kinds.end(), HardwareHelperRequest::readSensors);
    }
};

TEST_F(SamplerTest, TheLoopSamplesAtOnceThenEveryIntervalUntilStopped) {
    start(5);
    // An interval of 5 s is raised to 15 s, and the 15 s step below is what brings the second
    // pass.
    EXPECT_EQ(samplingInterval.value(), 15);
    suite.loop.runUntilIdle();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 23u);
    EXPECT_EQ(lastSampleAt.value(), suite.clock.now() - 1);  // the newest capture
    EXPECT_EQ(sensorProbes.value().size(), 2u);
    EXPECT_TRUE(fanHardware.value());
    EXPECT_EQ(temperatureAggregates.value().size(), 2u);
    EXPECT_EQ(metricCounts.value().at(TelemetryMetric::cpuTemperature), 12);
    EXPECT_EQ(capabilities.value().values.at(HardwareCapability::fanTelemetry),
              HardwareCapabilityAvailability::availableReadOnly);
    EXPECT_FALSE(isSamplingSensors.value());

    suite.loop.advance(15);
    EXPECT_EQ(batches.size(), 2u);
    sampler.stop();
    // Four intervals pass after the stop without another request or batch.
    suite.loop.advance(60);
    EXPECT_EQ(batches.size(), 2u);
    EXPECT_EQ(sensorRequests(), 2u);
}

TEST_F(SamplerTest, AFailedPassWithdrawsTheSensorEvidence) {
    start();
    suite.loop.runUntilIdle();
    ASSERT_TRUE(fanHardware.value());

    // The response check's own verdicts reach the user as their case names.
    struct Case {
        const char* name;
        std::function<std::optional<HardwareHelperResponse>(const HardwareHelperRequestEnvelope&)> answer;
        std::string error;
    };
    const Case cases[] = {
        {"another reply kind",
         [](const HardwareHelperRequestEnvelope&) {
             return HardwareHelperResponse::capabilities(HardwareHelperCapabilities::transportOnly());
         },
         "unexpectedResponse"},
        {"a repeated series",
         [](const HardwareHelperRequestEnvelope& request) {
             auto snapshot = helpertest::validSnapshot(request.sentAt);
             snapshot.samples.push_back(snapshot.samples.back());
             // A new ID leaves the repeated series as the only duplicate, so the check cannot
             // reject the copy for its sample ID.
             snapshot.samples.back().id = UUID::random();
             return HardwareHelperResponse::sensorSnapshot(snapshot);
         },
         "duplicateSampleIdentity"},
        {"no reply", [](const HardwareHelperRequestEnvelope&) { return std::nullopt; },
         "The helper did not respond in time."},
    };
    for (const auto& c : cases) {
        // The cases share one sampler and no good pass runs between them, so the first withdraws
        // the evidence and the later ones must leave it withdrawn while replacing the error.
        suite.connector.answer = c.answer;
        bool accepted = true;
        sampler.sampleSensors([&](bool result) { accepted = result; });
        // Long enough for the case without a reply to time out; the other two are settled by their
        // answers.
        suite.loop.advance(5);
        EXPECT_FALSE(accepted) << c.name;
        EXPECT_EQ(lastSensorError.value(), c.error) << c.name;
        EXPECT_FALSE(fanHardware.value()) << c.name;
        EXPECT_TRUE(temperatureAggregates.value().empty()) << c.name;
        EXPECT_EQ(capabilities.value().values.at(HardwareCapability::fanTelemetry),
                  HardwareSensorCapabilityReducer::revokingPrivilegedCapabilities(std::nullopt)
                      .values.at(HardwareCapability::fanTelemetry))
            << c.name;
        EXPECT_EQ(sensorProbes.value().size(), 2u) << c.name;  // kept from the last good pass
    }
}

TEST_F(SamplerTest, PassesRefuseToStartWithoutAdmissionOrWhileOneIsInFlight) {
    admitted = false;
    bool accepted = true;
    sampler.sampleSensors([&](bool result) { accepted = result; });
    // The loop has not run, so the refusal is reported inside the call and nothing is sent.
    EXPECT_FALSE(accepted);
    EXPECT_EQ(sensorRequests(), 0u);

    admitted = true;
    // Without an answer the first pass stays in flight, and the second is turned away without
    // adding a request.
    suite.connector.answer = nullptr;
    sampler.sampleSensors();
    sampler.sampleSensors([&](bool result) { accepted = result; });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(sensorRequests(), 1u);
}

TEST_F(SamplerTest, ACollectingSessionTakesItsOwnPassesAndCanRefuseTheTopology) {
    collecting = true;
    sampler.qualifySensors();  // refused while the session collects
    start();                   // the loop leaves the passes to the session
    suite.loop.runUntilIdle();
    EXPECT_EQ(sensorRequests(), 0u);
    EXPECT_FALSE(isQualifyingSensors.value());

    topologyKept = false;
    bool accepted = true;
    // Collecting holds back the loop's passes and the qualification but not a direct call. The
    // helper's answer is good here, so the refusal comes from the host alone, and the samples do
    // not reach the handler.
    sampler.sampleSensors([&](bool result) { accepted = result; });
    suite.loop.runUntilIdle();
    EXPECT_FALSE(accepted);
    ASSERT_EQ(offeredTopologies.size(), 1u);
    ASSERT_TRUE(offeredTopologies[0]);
    EXPECT_EQ(offeredTopologies[0]->seriesCount, 23);
    EXPECT_EQ(lastSensorError.value(), "The helper returned an unexpected response type.");
    EXPECT_FALSE(fanHardware.value());
    EXPECT_TRUE(batches.empty());
}

TEST_F(SamplerTest, AnEmptySnapshotIsAcceptedWithoutCallingTheHandler) {
    start();
    suite.loop.runUntilIdle();
    const auto last = lastSampleAt.value();
    // Both probes report unavailable and there are no samples. That is an acceptable answer rather
    // than an error: the last sample time stays because nothing was captured, and the fan evidence
    // goes because nothing supports it.
    suite.sensors = [](Date at) {
        HardwareSensorSnapshot snapshot;
        snapshot.probes = {{HardwareSensorBackend::powermetrics, HardwareSensorProbeState::unavailable, at, 0, std::nullopt},
                           {HardwareSensorBackend::appleSMC, HardwareSensorProbeState::unavailable, at, 0, std::nullopt}};
        return snapshot;
    };
    bool accepted = false;
    sampler.sampleSensors([&](bool result) { accepted = result; });
    suite.loop.runUntilIdle();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(batches.size(), 1u);
    EXPECT_EQ(lastSampleAt.value(), last);
    EXPECT_FALSE(fanHardware.value());
}

TEST_F(SamplerTest, EvidencePastItsWindowExpiresAndAgingEvidenceStays) {
    start();
    suite.loop.runUntilIdle();
    sampler.stop();
    // The expiry check takes the present time as an argument, so the test passes later dates and
    // leaves the clock where it is.
    const Date sampled = *lastSampleAt.value();
    // Interval 60 s: a window of 130 s, aging from 97.5 s.
    sampler.expireStaleSensorEvidence(sampled + 100);
    // 100 s lies between the two limits, so the evidence is aging but kept; 131 s is one second
    // past the window and withdraws it.
    EXPECT_FALSE(lastSensorError.value());
    EXPECT_TRUE(fanHardware.value());
    sampler.expireStaleSensorEvidence(sampled + 131);
    EXPECT_EQ(lastSensorError.value(), "Privileged sensor evidence expired before a fresh sample arrived.");
    EXPECT_FALSE(fanHardware.value());
    EXPECT_NE(capabilities.value().values.at(HardwareCapability::fanTelemetry),
              HardwareCapabilityAvailability::availableReadOnly);
}

}  // namespace
}  // namespace zolvat

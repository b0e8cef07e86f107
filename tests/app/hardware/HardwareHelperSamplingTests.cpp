/*
 * Tests the manager's sensor passes, from the request to the helper through the check of its
 * snapshot to the evidence shown to the user. A good pass updates the fan, temperature and
 * capability evidence and hands its samples to the sampling handler; a bad one withdraws that
 * evidence and records an error. Passes start from the sampling loop or from a direct call, and
 * need the read-only admission and no other pass in flight. Evidence that is not renewed expires
 * with its age.
 */
#include <gtest/gtest.h>

#include "app/hardware/HardwareHelperManager.hpp"
#include "core/helper/HardwareSensorCapabilityReducer.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"
#include "tests/core/helper/HelperTestSupport.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;

// A healthy suite admitted for read-only use, its helper answering with a full snapshot.
struct SamplingTest : ::testing::Test {
    HardwareSuiteFixture suite;
    std::unique_ptr<HardwareHelperManager> manager;
    std::vector<std::vector<TelemetrySample>> batches;

    void SetUp() override {
        suite.enableSuite();
        suite.sensors = [](Date at) { return helpertest::validSnapshot(at); };
        manager = suite.makeManager();
        suite.loop.runUntilIdle();
        // The assertion stops the set-up if the suite is not healthy. Admission is then set by
        // hand through the observable, so the tests do not depend on how it is earned.
        ASSERT_TRUE(manager->state().value().is<HardwareHelperLifecycleState::Healthy>());
        manager->secureSuiteReadOnlyAdmitted() = true;
    }
    void start(double interval = 60) {
        manager->startSampling([this](const std::vector<TelemetrySample>& batch) { batches.push_back(batch); }, interval);
    }
    // Counts the sensor reads among the requests sent, since the health check of SetUp has already
    // sent others.
    std::size_t sensorRequests() const {
        auto kinds = suite.connector.requests();
        return std::count(kinds.begin(), kinds.end(), HardwareHelperRequest::readSensors);
    }
};

TEST_F(SamplingTest, TheLoopSamplesAtOnceThenEveryIntervalUntilStopped) {
    // Five seconds are asked for and 15 are used, so the next batch is expected after 15 seconds
    // and not after five.
    start(5);
    EXPECT_EQ(manager->samplingInterval(), 15);
    suite.loop.runUntilIdle();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 23u);
    EXPECT_EQ(manager->lastSampleAt().value(), suite.clock.now() - 1);  // the newest capture
    EXPECT_EQ(manager->sensorProbes().value().size(), 2u);
    EXPECT_TRUE(manager->fanHardware().value());
    EXPECT_EQ(manager->temperatureAggregates().value().size(), 2u);
    EXPECT_EQ(manager->latestPrivilegedMetricCounts().value().at(TelemetryMetric::cpuTemperature), 12);
    EXPECT_EQ(manager->capabilities().value().values.at(HardwareCapability::fanTelemetry),
              HardwareCapabilityAvailability::availableReadOnly);
    EXPECT_FALSE(manager->isSamplingSensors().value());

    suite.loop.advance(15);
    EXPECT_EQ(batches.size(), 2u);
    manager->stop();
    // Sixty seconds would have brought four more passes. The request count is checked as well as
    // the batches, because a request sent after the stop could go unseen if its batch were merely
    // dropped.
    suite.loop.advance(60);
    EXPECT_EQ(batches.size(), 2u);
    EXPECT_EQ(sensorRequests(), 2u);
}

TEST_F(SamplingTest, AFailedPassWithdrawsTheSensorEvidence) {
    start();
    // A good pass comes first, so that there is evidence for the first failure to withdraw.
    suite.loop.runUntilIdle();
    ASSERT_TRUE(manager->fanHardware().value());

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
             // The last sample is repeated under a new ID, so the IDs stay unique and it is the
             // repeated series that gets the snapshot refused.
             snapshot.samples.push_back(snapshot.samples.back());
             snapshot.samples.back().id = UUID::random();
             return HardwareHelperResponse::sensorSnapshot(snapshot);
         },
         "duplicateSampleIdentity"},
        {"no reply", [](const HardwareHelperRequestEnvelope&) { return std::nullopt; },
         "The helper did not respond in time."},
    };
    for (const auto& c : cases) {
        suite.connector.answer = c.answer;
        bool accepted = true;
        manager->sampleSensors([&](bool result) { accepted = result; });
        // Five seconds cover the immediate refusals as well as the reply timeout of the silent
        // helper.
        suite.loop.advance(5);
        EXPECT_FALSE(accepted) << c.name;
        EXPECT_EQ(manager->lastSensorError().value(), c.error) << c.name;
        EXPECT_FALSE(manager->fanHardware().value()) << c.name;
        EXPECT_TRUE(manager->temperatureAggregates().value().empty()) << c.name;
        // The expected value comes from the reducer's own revocation of an empty matrix, so the
        // test follows it if the revoked state is ever defined differently.
        EXPECT_EQ(manager->capabilities().value().values.at(HardwareCapability::fanTelemetry),
                  HardwareSensorCapabilityReducer::revokingPrivilegedCapabilities(std::nullopt)
                      .values.at(HardwareCapability::fanTelemetry))
            << c.name;
        EXPECT_EQ(manager->sensorProbes().value().size(), 2u) << c.name;  // kept from the last good pass
    }
}

TEST_F(SamplingTest, PassesRefuseToStartWithoutAdmissionOrWhileOneIsInFlight) {
    manager->secureSuiteReadOnlyAdmitted() = false;
    bool accepted = true;
    manager->sampleSensors([&](bool result) { accepted = result; });
    // The refusal is reported during the call, without a turn of the loop, and no request leaves
    // for the helper.
    EXPECT_FALSE(accepted);
    EXPECT_EQ(sensorRequests(), 0u);

    manager->secureSuiteReadOnlyAdmitted() = true;
    // A silent helper keeps the first pass in flight, so the second call finds it there and the
    // count stays at one request.
    suite.connector.answer = nullptr;
    manager->sampleSensors();
    manager->sampleSensors([&](bool result) { accepted = result; });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(sensorRequests(), 1u);
}

TEST_F(SamplingTest, ACollectingSessionFixesTheTopologyAndFailsOnAChange) {
    manager->qualificationSession() = HardwareQualificationSessionPolicy::start(UUID::random(), suite.clock.now());
    manager->qualifySensors();  // refused while the session collects
    suite.loop.runUntilIdle();
    EXPECT_EQ(sensorRequests(), 0u);

    // The first pass of a session fixes the series that the later ones must repeat, here 23.
    manager->sampleSensors();
    suite.loop.runUntilIdle();
    ASSERT_TRUE(manager->qualificationSensorTopology().value());
    EXPECT_EQ(manager->qualificationSensorTopology().value()->seriesCount, 23);

    suite.sensors = [](Date at) {
        // The probe's own sample count is lowered along with the dropped sample, so the pass is
        // judged on its topology: 22 series against the 23 fixed before.
        auto snapshot = helpertest::validSnapshot(at);
        snapshot.samples.pop_back();
        snapshot.probes[0].sampleCount = 1;
        return snapshot;
    };
    bool accepted = true;
    manager->sampleSensors([&](bool result) { accepted = result; });
    suite.loop.runUntilIdle();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(manager->qualificationSession().value()->failure, HardwareQualificationSessionFailure::topologyChanged);
}

TEST_F(SamplingTest, AnEmptySnapshotIsAcceptedWithoutCallingTheHandler) {
    start();
    suite.loop.runUntilIdle();
    const auto last = manager->lastSampleAt().value();
    suite.sensors = [](Date at) {
        // Both backends report themselves as unavailable with no samples. That is a valid answer,
        // so the pass is accepted, but it brings no batch and leaves the last sample time alone
        // while the fan evidence goes.
        HardwareSensorSnapshot snapshot;
        snapshot.probes = {{HardwareSensorBackend::powermetrics, HardwareSensorProbeState::unavailable, at, 0, std::nullopt},
                           {HardwareSensorBackend::appleSMC, HardwareSensorProbeState::unavailable, at, 0, std::nullopt}};
        return snapshot;
    };
    bool accepted = false;
    manager->sampleSensors([&](bool result) { accepted = result; });
    suite.loop.runUntilIdle();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(batches.size(), 1u);
    EXPECT_EQ(manager->lastSampleAt().value(), last);
    EXPECT_FALSE(manager->fanHardware().value());
}

TEST_F(SamplingTest, EvidencePastItsWindowExpiresAndAgingEvidenceStays) {
    start();
    suite.loop.runUntilIdle();
    // Sampling is stopped so that no new pass can renew the evidence. The ages count from the
    // newest capture, not from the clock, and the time to judge by is passed in, so the clock need
    // not move: 100 seconds is aging but kept, 131 is one past the window.
    manager->stop();
    const Date sampled = *manager->lastSampleAt().value();
    // Interval 60 s: a window of 130 s, aging from 97.5 s.
    manager->expireStaleSensorEvidence(sampled + 100);
    EXPECT_FALSE(manager->lastSensorError().value());
    EXPECT_TRUE(manager->fanHardware().value());
    manager->expireStaleSensorEvidence(sampled + 131);
    EXPECT_EQ(manager->lastSensorError().value(), "Privileged sensor evidence expired before a fresh sample arrived.");
    EXPECT_FALSE(manager->fanHardware().value());
    EXPECT_NE(manager->capabilities().value().values.at(HardwareCapability::fanTelemetry),
              HardwareCapabilityAvailability::availableReadOnly);
}

}  // namespace
}  // namespace zolvat

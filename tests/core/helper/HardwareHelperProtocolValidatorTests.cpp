#include "core/helper/HardwareHelperProtocolValidator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/core/helper/HelperTestSupport.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Case = HardwareHelperValidationError::Case;
using R = HardwareHelperResponse;
using helpertest::powerSample;
using helpertest::validSnapshot;
using sensortest::smcSample;

const Date kNow(800'000'000);

HardwareHelperRequestEnvelope requestOf(HardwareHelperRequest kind, Date sentAt = kNow, std::int64_t version = 9) {
    return {UUID::random(), version, sentAt, kind};
}

std::optional<Case> requestFailure(const HardwareHelperRequestEnvelope& request) {
    return testing::thrownCase<HardwareHelperValidationError>([&] {
        HardwareHelperProtocolValidator::validate(request, kNow);
    });
}

std::optional<Case> responseFailure(const HardwareHelperResponse& response, HardwareHelperRequest kind,
                                    Date sentAt = kNow) {
    auto request = requestOf(kind);
    return testing::thrownCase<HardwareHelperValidationError>([&] {
        HardwareHelperProtocolValidator::validate(HardwareHelperResponseEnvelope{request.requestID, 9, sentAt, response},
                                                  request, kNow);
    });
}

std::optional<Case> snapshotFailure(const HardwareSensorSnapshot& snapshot) {
    return responseFailure(R::sensorSnapshot(snapshot), HardwareHelperRequest::readSensors);
}

TEST(HardwareHelperProtocolValidatorTests, RequestVersionThenWindow) {
    EXPECT_FALSE(requestFailure(requestOf(HardwareHelperRequest::health, kNow + 5)));
    EXPECT_EQ(requestFailure(requestOf(HardwareHelperRequest::health, kNow + 5.001)), Case::requestFromFuture);
    EXPECT_FALSE(requestFailure(requestOf(HardwareHelperRequest::readSensors, kNow - 15)));
    EXPECT_EQ(requestFailure(requestOf(HardwareHelperRequest::readSensors, kNow - 15.001)), Case::requestExpired);
    EXPECT_EQ(requestFailure(requestOf(HardwareHelperRequest::health, kNow - 60, 8)), Case::incompatibleProtocolVersion);
}

TEST(HardwareHelperProtocolValidatorTests, ResponseEnvelopeRules) {
    auto request = requestOf(HardwareHelperRequest::health);
    auto health = R::health(9, "19", UUID::random());
    auto check = [&](HardwareHelperResponseEnvelope response, HardwareHelperRequestEnvelope req) -> std::optional<Case> {
        return testing::thrownCase<HardwareHelperValidationError>([&] {
            HardwareHelperProtocolValidator::validate(response, req, kNow);
        });
    };
    EXPECT_FALSE(check({request.requestID, 9, kNow, health}, request));
    EXPECT_EQ(check({UUID::random(), 9, kNow, health}, request), Case::requestMismatch);
    auto oldRequest = request;
    oldRequest.protocolVersion = 8;
    EXPECT_EQ(check({request.requestID, 9, kNow, health}, oldRequest), Case::incompatibleProtocolVersion);
    EXPECT_EQ(check({request.requestID, 9, kNow + 5.5, health}, request), Case::responseFromFuture);
    EXPECT_EQ(check({request.requestID, 9, kNow - 16, health}, request), Case::responseExpired);
    auto later = request;
    later.sentAt = kNow + 5;
    EXPECT_FALSE(check({request.requestID, 9, kNow, health}, later));
    later.sentAt = kNow + 6;
    EXPECT_EQ(check({request.requestID, 9, kNow, health}, later), Case::responseExpired);
}

TEST(HardwareHelperProtocolValidatorTests, KindsAndSmallPayloads) {
    for (auto kind : {HardwareHelperRequest::health, HardwareHelperRequest::guardianHealth,
                      HardwareHelperRequest::guardianRecoveryShape, HardwareHelperRequest::capabilities,
                      HardwareHelperRequest::readSensors}) {
        EXPECT_FALSE(responseFailure(R::rejected(HardwareHelperRejectionCode::invalidRequest), kind));
    }
    EXPECT_EQ(responseFailure(R::capabilities(HardwareHelperCapabilities::transportOnly()), HardwareHelperRequest::health),
              Case::unexpectedResponse);
    EXPECT_EQ(responseFailure(R::sensorSnapshot(validSnapshot(kNow)), HardwareHelperRequest::capabilities),
              Case::unexpectedResponse);

    const auto health = HardwareHelperRequest::health;
    EXPECT_FALSE(responseFailure(R::health(9, "18", UUID::random()), health));  // the build is the handshake's to compare
    EXPECT_EQ(responseFailure(R::health(8, "19", UUID::random()), health), Case::incompatibleProtocolVersion);
    for (std::string build : {std::string(), std::string(33, '1'), std::string("1 9")}) {
        EXPECT_EQ(responseFailure(R::health(9, build, UUID::random()), health), Case::invalidBuildIdentifier);
    }
    EXPECT_EQ(responseFailure(R::health(9, "19", UUID()), health), Case::invalidServiceInstance);

    const auto& transport = HardwareHelperCapabilities::transportOnly();
    EXPECT_FALSE(responseFailure(R::capabilities(transport), HardwareHelperRequest::capabilities));
    auto missing = transport;
    missing.values.erase(HardwareCapability::displayBrightness);
    missing.assessments.erase(HardwareCapability::displayBrightness);
    EXPECT_EQ(responseFailure(R::capabilities(missing), HardwareHelperRequest::capabilities), Case::incompleteCapabilityMatrix);
    auto richer = transport.replacing(HardwareCapability::fanTelemetry,
                                      {HardwareCapabilityAvailability::availableReadOnly,
                                       HardwareCapabilitySource::privilegedHelper, HardwareReadbackRequirement::notApplicable,
                                       HardwareRollbackRequirement::notApplicable, HardwareValidationLevel::hardwareTested});
    EXPECT_EQ(responseFailure(R::capabilities(richer), HardwareHelperRequest::capabilities), Case::invalidCapabilityAssessment);
    auto oldMatrix = transport;
    oldMatrix.protocolVersion = 8;
    EXPECT_EQ(responseFailure(R::capabilities(oldMatrix), HardwareHelperRequest::capabilities),
              Case::incompatibleProtocolVersion);
}

FanGuardianHealth guardianHealth(std::int64_t version = 5) {
    return {version, "7", UUID::random(), true, FanGuardianRecoveryReadState::candidateReadQualified,
            FanGuardianJournalState::absent};
}

FanGuardianRecoveryShapeEvidence shapeEvidence(Date generatedAt) {
    FanRecoveryShapeDiscoveryReport report;
    report.generatedAt = generatedAt;
    report.helperBuild = "19";
    report.readPassCount = 2;
    return {"7", UUID::random(), report};
}

TEST(HardwareHelperProtocolValidatorTests, GuardianRelays) {
    const auto kind = HardwareHelperRequest::guardianHealth;
    EXPECT_FALSE(responseFailure(R::guardianHealth(FanGuardianRelayEvidence::unavailable(kNow - 15)), kind));
    EXPECT_FALSE(responseFailure(R::guardianHealth(FanGuardianRelayEvidence::verified(guardianHealth(), kNow)), kind));
    const FanGuardianRelayEvidence refusedRelays[] = {
        FanGuardianRelayEvidence::unavailable(kNow - 15.5),
        FanGuardianRelayEvidence::unavailable(kNow + 5.5),
        {FanGuardianRelayState::unavailable, kNow, guardianHealth()},
        {FanGuardianRelayState::verified, kNow, std::nullopt},
        FanGuardianRelayEvidence::verified(guardianHealth(4), kNow),
    };
    for (const auto& relay : refusedRelays) {
        EXPECT_EQ(responseFailure(R::guardianHealth(relay), kind), Case::invalidGuardianEvidence) << encodeJSON(relay);
    }

    const auto shapeKind = HardwareHelperRequest::guardianRecoveryShape;
    auto good = FanGuardianRecoveryShapeRelayEvidence::verified(shapeEvidence(kNow - 5), kNow);
    EXPECT_FALSE(responseFailure(R::guardianRecoveryShape(good), shapeKind));
    std::vector<std::function<void(FanGuardianRecoveryShapeEvidence&)>> breaks{
        [](auto& e) { e.report.readPassCount = 3; },
        [](auto& e) { e.report.writesPerformed = true; },
        [](auto& e) { e.report.canAuthorizeControl = true; },
        [](auto& e) { e.report.generatedAt = kNow - 6; },
        [](auto& e) { e.report.helperBuild = "18"; },
        [](auto& e) { e.guardianBuild = "8"; },
        [](auto& e) { e.guardianInstanceID = UUID(); },
    };
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        auto broken = good;
        breaks[i](*broken.evidence);
        EXPECT_EQ(responseFailure(R::guardianRecoveryShape(broken), shapeKind), Case::invalidGuardianRecoveryShape) << i;
    }
}

TEST(HardwareHelperProtocolValidatorTests, SampleRules) {
    EXPECT_FALSE(snapshotFailure(validSnapshot(kNow)));

    auto many = validSnapshot(kNow);
    many.samples.clear();
    for (int i = 0; i < 256; ++i) {
        many.samples.push_back(smcSample(TelemetryMetric::cpuTemperature, "t." + std::to_string(i), 40, kNow));
    }
    many.probes[1].sampleCount = 256;
    EXPECT_NE(snapshotFailure(many), Case::tooManySamples);
    many.samples.push_back(powerSample(TelemetryMetric::systemPower, kNow - 100));
    EXPECT_EQ(snapshotFailure(many), Case::tooManySamples);

    struct Change {
        const char* name;
        std::function<void(HardwareSensorSnapshot&)> apply;
        Case expected;
    };
    const Change changes[] = {
        {"two cpu power samples", [](auto& s) { s.samples.push_back(powerSample(TelemetryMetric::cpuPower, kNow)); },
         Case::duplicateSampleIdentity},
        {"system power", [](auto& s) { s.samples.push_back(powerSample(TelemetryMetric::systemPower, kNow)); },
         Case::disallowedMetric},
        {"public API",
         [](auto& s) {
             s.samples.push_back(TelemetrySample::make({.id = UUID::random(),
                                                        .metric = TelemetryMetric::gpuPower,
                                                        .value = 1,
                                                        .capturedAt = kNow,
                                                        .provenance = TelemetryProvenance::publicAPI,
                                                        .confidence = 1}));
         },
         Case::disallowedProvenance},
        {"temperature without channel",
         [](auto& s) {
             s.samples.push_back(TelemetrySample::make({.id = UUID::random(),
                                                        .metric = TelemetryMetric::gpuTemperature,
                                                        .value = 1,
                                                        .capturedAt = kNow,
                                                        .provenance = TelemetryProvenance::privilegedSensor,
                                                        .accuracy = TelemetryAccuracy::sensorReading,
                                                        .confidence = 1}));
         },
         Case::missingSensorChannel},
        {"captured 31 s ago", [](auto& s) { s.samples[0].capturedAt = kNow - 31; }, Case::responseExpired},
        {"captured 6 s ahead", [](auto& s) { s.samples[0].capturedAt = kNow + 6; }, Case::responseFromFuture},
    };
    for (const auto& change : changes) {
        auto snapshot = validSnapshot(kNow);
        change.apply(snapshot);
        EXPECT_EQ(snapshotFailure(snapshot), change.expected) << change.name;
    }
}

TEST(HardwareHelperProtocolValidatorTests, ProbeAndEnvelopeRules) {
    struct Change {
        const char* name;
        std::function<void(HardwareSensorSnapshot&)> apply;
        std::optional<Case> expected;
    };
    auto withoutPower = [](HardwareSensorSnapshot& s) {
        std::erase_if(s.samples, [](const TelemetrySample& x) { return x.provenance == TelemetryProvenance::systemCounter; });
        s.probes[0] = {HardwareSensorBackend::powermetrics, HardwareSensorProbeState::timedOut, kNow, 0, std::nullopt};
    };
    const Change changes[] = {
        {"single probe", [](auto& s) { s.probes.pop_back(); }, Case::incompleteProbeEvidence},
        {"two powermetrics probes", [](auto& s) { s.probes[1].backend = HardwareSensorBackend::powermetrics; },
         Case::duplicateProbeEvidence},
        {"qualified with count 0",
         [](auto& s) {
             std::erase_if(s.samples, [](const TelemetrySample& x) { return x.provenance == TelemetryProvenance::systemCounter; });
             s.probes[0].sampleCount = 0;
         },
         Case::inconsistentProbeEvidence},
        {"timed out without samples", withoutPower, std::nullopt},
        {"timed out with one sample",
         [&](auto& s) {
             withoutPower(s);
             s.samples.push_back(powerSample(TelemetryMetric::anePower, kNow));
         },
         Case::inconsistentProbeEvidence},
        {"SMC samples beside an unqualified SMC probe",
         [](auto& s) { s.probes[1].state = HardwareSensorProbeState::qualificationFailed; },
         Case::inconsistentProbeEvidence},
        {"count one more", [](auto& s) { s.probes[1].sampleCount = 22; }, Case::inconsistentProbeEvidence},
        {"count one less", [](auto& s) { s.probes[0].sampleCount = 1; }, Case::inconsistentProbeEvidence},
        {"qualified probes 16 s apart",
         [](auto& s) {
             s.probes[0].observedAt = kNow - 20;
             for (auto& x : s.samples) {
                 if (x.provenance == TelemetryProvenance::systemCounter) x.capturedAt = kNow - 20;
             }
             s.probes[1].observedAt = kNow - 4;
         },
         Case::inconsistentProbeEvidence},
        {"probe 10 s before its sample", [](auto& s) { s.probes[0].observedAt = kNow - 12; }, Case::inconsistentProbeEvidence},
        {"fan samples without envelope", [](auto& s) { s.fanHardware.reset(); }, Case::invalidFanHardwareEnvelope},
        {"envelope without fan samples",
         [](auto& s) {
             std::erase_if(s.samples, [](const TelemetrySample& x) { return x.metric == TelemetryMetric::fanSpeed; });
             s.probes[1].sampleCount = 20;
         },
         Case::invalidFanHardwareEnvelope},
        {"fan index 1", [](auto& s) { s.fanHardware->fans[0].index = 1; }, Case::invalidFanHardwareEnvelope},
        {"minimum equals maximum", [](auto& s) { s.fanHardware->fans[0].minimumRPM = 6000; }, Case::invalidFanHardwareEnvelope},
        {"current differs", [](auto& s) { s.fanHardware->fans[0].currentRPM = 1800.5; }, Case::invalidFanHardwareEnvelope},
        {"fan model off the allowlist", [](auto& s) { s.fanHardware->modelIdentifier = "Mac12,1"; },
         Case::invalidFanHardwareEnvelope},
        {"temperatures without envelope", [](auto& s) { s.temperatureHardware.reset(); },
         Case::invalidTemperatureHardwareEnvelope},
        {"one channel uncovered",
         [](auto& s) {
             std::erase_if(s.samples, [](const TelemetrySample& x) { return x.channelIdentifier == "temperature.gpu.7"; });
             std::vector<TelemetrySample> temperatures;
             for (const auto& x : s.samples) {
                 if (x.metric == TelemetryMetric::cpuTemperature || x.metric == TelemetryMetric::gpuTemperature) {
                     temperatures.push_back(x);
                 }
             }
             s.temperatureHardware = SMCTemperatureCoveragePolicy::makeEnvelope("Mac16,1", temperatures);
             s.probes[1].sampleCount = 20;
         },
         Case::invalidTemperatureHardwareEnvelope},
    };
    for (const auto& change : changes) {
        auto snapshot = validSnapshot(kNow);
        change.apply(snapshot);
        EXPECT_EQ(snapshotFailure(snapshot), change.expected) << change.name;
    }

    // Two fans captured 1.5 s apart.
    auto twoFans = validSnapshot(kNow);
    twoFans.samples.push_back(smcSample(TelemetryMetric::fanSpeed, "fan.1", 2000, kNow - 2.5));
    twoFans.probes[1].sampleCount = 22;
    twoFans.fanHardware->fans.push_back({1, 1200, 6000, 2000});
    EXPECT_EQ(snapshotFailure(twoFans), Case::invalidFanHardwareEnvelope);
    twoFans.samples.back().capturedAt = kNow - 2;
    EXPECT_FALSE(snapshotFailure(twoFans));
}

}  // namespace
}  // namespace zolvat

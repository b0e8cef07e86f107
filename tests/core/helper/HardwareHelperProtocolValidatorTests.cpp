/*
 * Takes a well-formed protocol message, changes something in it and compares the error case that
 * the validator throws. Small helpers turn the thrown error into an optional case, so an empty
 * result means the message was accepted. Message stamps are offsets from one fixed instant that is
 * also handed to the validator as its clock. Sensor snapshots travel through the same response
 * path as the other payloads, inside an envelope that already matches its request. Some cases
 * break two rules at once, which fixes the rule that is reported first.
 */
#include "core/helper/HardwareHelperProtocolValidator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/core/helper/HelperTestSupport.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using HelperProtocolCase = HardwareHelperValidationError::Case;
using ProtocolResponse = HardwareHelperResponse;
using helpertest::powerSample;
using helpertest::validSnapshot;
using sensortest::smcSample;

// Stamps and the validator's clock both start here, so a limit such as 15 against 15.001 seconds
// does not depend on how long a test takes to run.
const Date kHelperProtocolNow(800'000'000);

// Version 9 is the one the validator accepts; a test passes 8 to get a refusal. Each call draws a
// new identifier, so a response has to copy requestID from the same object it is validated
// against.
HardwareHelperRequestEnvelope protocolRequestOf(HardwareHelperRequest kind, Date sentAt = kHelperProtocolNow, std::int64_t version = 9) {
    return {UUID::random(), version, sentAt, kind};
}

std::optional<HelperProtocolCase> helperRequestFailure(const HardwareHelperRequestEnvelope& request) {
    return testing::thrownCase<HardwareHelperValidationError>([&] {
        HardwareHelperProtocolValidator::validate(request, kHelperProtocolNow);
    });
}

// Builds a request and an envelope that answers it: same identifier, version 9, request stamped at
// the fixed instant. With the default sentAt, a failure therefore comes from the payload or from a
// payload kind that does not fit the request.
std::optional<HelperProtocolCase> helperResponseFailure(const HardwareHelperResponse& response, HardwareHelperRequest kind,
                                    Date sentAt = kHelperProtocolNow) {
    auto request = protocolRequestOf(kind);
    return testing::thrownCase<HardwareHelperValidationError>([&] {
        HardwareHelperProtocolValidator::validate(HardwareHelperResponseEnvelope{request.requestID, 9, sentAt, response},
                                                  request, kHelperProtocolNow);
    });
}

// A snapshot has to be sent as the answer to readSensors; paired with another kind it would end in
// unexpectedResponse before showing anything about its content.
std::optional<HelperProtocolCase> snapshotFailure(const HardwareSensorSnapshot& snapshot) {
    return helperResponseFailure(ProtocolResponse::sensorSnapshot(snapshot), HardwareHelperRequest::readSensors);
}

// Both ends of the window are inclusive: 5 seconds ahead and 15 seconds behind pass, and one
// millisecond more on either side is refused.
TEST(HardwareHelperProtocolValidatorTests, RequestVersionThenWindow) {
    EXPECT_FALSE(helperRequestFailure(protocolRequestOf(HardwareHelperRequest::health, kHelperProtocolNow + 5)));
    EXPECT_EQ(helperRequestFailure(protocolRequestOf(HardwareHelperRequest::health, kHelperProtocolNow + 5.001)), HelperProtocolCase::requestFromFuture);
    EXPECT_FALSE(helperRequestFailure(protocolRequestOf(HardwareHelperRequest::readSensors, kHelperProtocolNow - 15)));
    EXPECT_EQ(helperRequestFailure(protocolRequestOf(HardwareHelperRequest::readSensors, kHelperProtocolNow - 15.001)), HelperProtocolCase::requestExpired);
    // This request is 60 seconds old and has version 8. Expecting the version error fixes the
    // order: the version is compared before the age, so a peer with another version is not
    // reported as merely late.
    EXPECT_EQ(helperRequestFailure(protocolRequestOf(HardwareHelperRequest::health, kHelperProtocolNow - 60, 8)), HelperProtocolCase::incompatibleProtocolVersion);
}

TEST(HardwareHelperProtocolValidatorTests, ResponseEnvelopeRules) {
    auto request = protocolRequestOf(HardwareHelperRequest::health);
    auto health = ProtocolResponse::health(9, "19", UUID::random());
    // Takes the request as well, unlike helperResponseFailure, because these cases need
    // identifiers, versions or stamps that disagree between the two envelopes.
    auto check = [&](HardwareHelperResponseEnvelope response, HardwareHelperRequestEnvelope req) -> std::optional<HelperProtocolCase> {
        return testing::thrownCase<HardwareHelperValidationError>([&] {
            HardwareHelperProtocolValidator::validate(response, req, kHelperProtocolNow);
        });
    };
    EXPECT_FALSE(check({request.requestID, 9, kHelperProtocolNow, health}, request));
    EXPECT_EQ(check({UUID::random(), 9, kHelperProtocolNow, health}, request), HelperProtocolCase::requestMismatch);
    // The identifier still matches and the response still says 9, so the refusal comes from the
    // version in the request: a good response does not make up for it.
    auto oldRequest = request;
    oldRequest.protocolVersion = 8;
    EXPECT_EQ(check({request.requestID, 9, kHelperProtocolNow, health}, oldRequest), HelperProtocolCase::incompatibleProtocolVersion);
    EXPECT_EQ(check({request.requestID, 9, kHelperProtocolNow + 5.5, health}, request), HelperProtocolCase::responseFromFuture);
    EXPECT_EQ(check({request.requestID, 9, kHelperProtocolNow - 16, health}, request), HelperProtocolCase::responseExpired);
    // Moving the request's stamp leaves the response fresh against the clock, so what changes is
    // the gap between the two stamps. A response stamped 5 seconds before its request passes. At 6
    // seconds it is refused as responseExpired, not as a request from the future.
    auto later = request;
    later.sentAt = kHelperProtocolNow + 5;
    EXPECT_FALSE(check({request.requestID, 9, kHelperProtocolNow, health}, later));
    later.sentAt = kHelperProtocolNow + 6;
    EXPECT_EQ(check({request.requestID, 9, kHelperProtocolNow, health}, later), HelperProtocolCase::responseExpired);
}

TEST(HardwareHelperProtocolValidatorTests, KindsAndSmallPayloads) {
    // A rejection may answer any of these kinds, so the rule that ties a payload to its request
    // has to let it through.
    for (auto kind : {HardwareHelperRequest::health, HardwareHelperRequest::guardianHealth,
                      HardwareHelperRequest::guardianRecoveryShape, HardwareHelperRequest::capabilities,
                      HardwareHelperRequest::readSensors}) {
        EXPECT_FALSE(helperResponseFailure(ProtocolResponse::rejected(HardwareHelperRejectionCode::invalidRequest), kind));
    }
    // Both payloads are accepted when they answer their own request kind, so the mismatch alone
    // causes these refusals.
    EXPECT_EQ(helperResponseFailure(ProtocolResponse::capabilities(HardwareHelperCapabilities::transportOnly()), HardwareHelperRequest::health),
              HelperProtocolCase::unexpectedResponse);
    EXPECT_EQ(helperResponseFailure(ProtocolResponse::sensorSnapshot(validSnapshot(kHelperProtocolNow)), HardwareHelperRequest::capabilities),
              HelperProtocolCase::unexpectedResponse);

    const auto health = HardwareHelperRequest::health;
    EXPECT_FALSE(helperResponseFailure(ProtocolResponse::health(9, "18", UUID::random()), health));  // the build is the handshake's to compare
    // The envelope says 9 and the payload says 8: the version inside a health payload is checked
    // separately from the one around it.
    EXPECT_EQ(helperResponseFailure(ProtocolResponse::health(8, "19", UUID::random()), health), HelperProtocolCase::incompatibleProtocolVersion);
    // Although the build is not compared with an expected value, it must be well formed: an empty
    // string, 33 characters and an inner space each fail.
    for (std::string build : {std::string(), std::string(33, '1'), std::string("1 9")}) {
        EXPECT_EQ(helperResponseFailure(ProtocolResponse::health(9, build, UUID::random()), health), HelperProtocolCase::invalidBuildIdentifier);
    }
    // A default-constructed UUID does not count as an instance identifier, so a service that never
    // set one is refused.
    EXPECT_EQ(helperResponseFailure(ProtocolResponse::health(9, "19", UUID()), health), HelperProtocolCase::invalidServiceInstance);

    const auto& transport = HardwareHelperCapabilities::transportOnly();
    EXPECT_FALSE(helperResponseFailure(ProtocolResponse::capabilities(transport), HardwareHelperRequest::capabilities));
    auto missing = transport;
    // The entry leaves both containers, so they still agree with each other and completeness is
    // the rule that breaks.
    missing.values.erase(HardwareCapability::displayBrightness);
    missing.assessments.erase(HardwareCapability::displayBrightness);
    EXPECT_EQ(helperResponseFailure(ProtocolResponse::capabilities(missing), HardwareHelperRequest::capabilities), HelperProtocolCase::incompleteCapabilityMatrix);
    // Replacing an entry keeps the matrix complete, so this gets past the completeness rule and
    // fails on content: the response may not claim that fan telemetry is available.
    auto richer = transport.replacing(HardwareCapability::fanTelemetry,
                                      {HardwareCapabilityAvailability::availableReadOnly,
                                       HardwareCapabilitySource::privilegedHelper, HardwareReadbackRequirement::notApplicable,
                                       HardwareRollbackRequirement::notApplicable, HardwareValidationLevel::hardwareTested});
    EXPECT_EQ(helperResponseFailure(ProtocolResponse::capabilities(richer), HardwareHelperRequest::capabilities), HelperProtocolCase::invalidCapabilityAssessment);
    // The matrix has a version of its own, which must be 9 even when the envelope around it is
    // correct.
    auto oldMatrix = transport;
    oldMatrix.protocolVersion = 8;
    EXPECT_EQ(helperResponseFailure(ProtocolResponse::capabilities(oldMatrix), HardwareHelperRequest::capabilities),
              HelperProtocolCase::incompatibleProtocolVersion);
}

// Relayed guardian health has its own version number, separate from the helper protocol's 9: 5 is
// accepted, and passing 4 builds the refused variant.
FanGuardianHealth relayedGuardianHealth(std::int64_t version = 5) {
    return {version, "7", UUID::random(), true, FanGuardianRecoveryReadState::candidateReadQualified,
            FanGuardianJournalState::absent};
}

// Two read passes, helper build 19 and guardian build 7 form the combination that GuardianRelays
// expects to pass. The report's write and control flags stay at their defaults, since setting
// either to true is refused.
FanGuardianRecoveryShapeEvidence shapeEvidence(Date generatedAt) {
    FanRecoveryShapeDiscoveryReport report;
    report.generatedAt = generatedAt;
    report.helperBuild = "19";
    report.readPassCount = 2;
    return {"7", UUID::random(), report};
}

TEST(HardwareHelperProtocolValidatorTests, GuardianRelays) {
    const auto kind = HardwareHelperRequest::guardianHealth;
    // An unavailable guardian is a valid answer in itself. Its observation time follows the same
    // limits as a message stamp: 15 seconds old passes, while 15.5 old or 5.5 ahead does not.
    EXPECT_FALSE(helperResponseFailure(ProtocolResponse::guardianHealth(FanGuardianRelayEvidence::unavailable(kHelperProtocolNow - 15)), kind));
    EXPECT_FALSE(helperResponseFailure(ProtocolResponse::guardianHealth(FanGuardianRelayEvidence::verified(relayedGuardianHealth(), kHelperProtocolNow)), kind));
    // State and content must agree: unavailable carries no health and verified requires it. The
    // third and fourth entries are built field by field to hold the two contradictory pairs.
    const FanGuardianRelayEvidence refusedRelays[] = {
        FanGuardianRelayEvidence::unavailable(kHelperProtocolNow - 15.5),
        FanGuardianRelayEvidence::unavailable(kHelperProtocolNow + 5.5),
        {FanGuardianRelayState::unavailable, kHelperProtocolNow, relayedGuardianHealth()},
        {FanGuardianRelayState::verified, kHelperProtocolNow, std::nullopt},
        FanGuardianRelayEvidence::verified(relayedGuardianHealth(4), kHelperProtocolNow),
    };
    for (const auto& relay : refusedRelays) {
        EXPECT_EQ(helperResponseFailure(ProtocolResponse::guardianHealth(relay), kind), HelperProtocolCase::invalidGuardianEvidence) << encodeJSON(relay);
    }

    const auto shapeKind = HardwareHelperRequest::guardianRecoveryShape;
    // The report is 5 seconds older than the relay's observation, and that gap passes. The break
    // that makes it 6 is refused, although 6 seconds would be well inside the 15-second window
    // used for messages.
    auto good = FanGuardianRecoveryShapeRelayEvidence::verified(shapeEvidence(kHelperProtocolNow - 5), kHelperProtocolNow);
    EXPECT_FALSE(helperResponseFailure(ProtocolResponse::guardianRecoveryShape(good), shapeKind));
    // Each entry spoils one field of evidence that otherwise passes, so every rule has to refuse
    // by itself. Builds matter here: helper build 18 fails, whereas a health response with build
    // 18 is accepted.
    std::vector<std::function<void(FanGuardianRecoveryShapeEvidence&)>> breaks{
        [](auto& e) { e.report.readPassCount = 3; },
        [](auto& e) { e.report.writesPerformed = true; },
        [](auto& e) { e.report.canAuthorizeControl = true; },
        [](auto& e) { e.report.generatedAt = kHelperProtocolNow - 6; },
        [](auto& e) { e.report.helperBuild = "18"; },
        [](auto& e) { e.guardianBuild = "8"; },
        [](auto& e) { e.guardianInstanceID = UUID(); },
    };
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        // A new copy per round keeps the breaks from adding up; on a shared object, every round
        // after the first would already fail because of readPassCount.
        auto broken = good;
        breaks[i](*broken.evidence);
        EXPECT_EQ(helperResponseFailure(ProtocolResponse::guardianRecoveryShape(broken), shapeKind), HelperProtocolCase::invalidGuardianRecoveryShape) << i;
    }
}

TEST(HardwareHelperProtocolValidatorTests, SampleRules) {
    // Baseline for the tables that follow: if the fixture itself were refused, a case with one
    // change would no longer show which rule refused it.
    EXPECT_FALSE(snapshotFailure(validSnapshot(kHelperProtocolNow)));

    auto many = validSnapshot(kHelperProtocolNow);
    many.samples.clear();
    // Distinct channel names keep the 256 samples of one metric from being refused as duplicates.
    for (int i = 0; i < 256; ++i) {
        many.samples.push_back(smcSample(TelemetryMetric::cpuTemperature, "t." + std::to_string(i), 40, kHelperProtocolNow));
    }
    many.probes[1].sampleCount = 256;
    // Rules out just the one case. The replaced samples no longer fit the fixture's fan and
    // temperature envelopes, so the snapshot may still be refused for another reason.
    EXPECT_NE(snapshotFailure(many), HelperProtocolCase::tooManySamples);
    // Sample 257 also has a disallowed metric and is 100 seconds old. Expecting tooManySamples
    // shows that the count is checked before those rules for single samples.
    many.samples.push_back(powerSample(TelemetryMetric::systemPower, kHelperProtocolNow - 100));
    EXPECT_EQ(snapshotFailure(many), HelperProtocolCase::tooManySamples);

    struct Change {
        const char* name;
        std::function<void(HardwareSensorSnapshot&)> apply;
        HelperProtocolCase expected;
    };
    // Cases that add a sample leave the probe's sampleCount as it was, which is a fault in itself.
    // Expecting a sample error here therefore also fixes that the samples are judged before the
    // probe counts.
    const Change changes[] = {
        {"two cpu power samples", [](auto& s) { s.samples.push_back(powerSample(TelemetryMetric::cpuPower, kHelperProtocolNow)); },
         HelperProtocolCase::duplicateSampleIdentity},
        {"system power", [](auto& s) { s.samples.push_back(powerSample(TelemetryMetric::systemPower, kHelperProtocolNow)); },
         HelperProtocolCase::disallowedMetric},
        {"public API",
         [](auto& s) {
             s.samples.push_back(TelemetrySample::make({.id = UUID::random(),
                                                        .metric = TelemetryMetric::gpuPower,
                                                        .value = 1,
                                                        .capturedAt = kHelperProtocolNow,
                                                        .provenance = TelemetryProvenance::publicAPI,
                                                        .confidence = 1}));
         },
         HelperProtocolCase::disallowedProvenance},
        {"temperature without channel",
         [](auto& s) {
             // What is left out is channelIdentifier. A temperature needs it because many sensors
             // share one metric, whereas a second CPU power sample counts as a duplicate by its
             // metric.
             s.samples.push_back(TelemetrySample::make({.id = UUID::random(),
                                                        .metric = TelemetryMetric::gpuTemperature,
                                                        .value = 1,
                                                        .capturedAt = kHelperProtocolNow,
                                                        .provenance = TelemetryProvenance::privilegedSensor,
                                                        .accuracy = TelemetryAccuracy::sensorReading,
                                                        .confidence = 1}));
         },
         HelperProtocolCase::missingSensorChannel},
        {"captured 31 s ago", [](auto& s) { s.samples[0].capturedAt = kHelperProtocolNow - 31; }, HelperProtocolCase::responseExpired},
        {"captured 6 s ahead", [](auto& s) { s.samples[0].capturedAt = kHelperProtocolNow + 6; }, HelperProtocolCase::responseFromFuture},
    };
    for (const auto& change : changes) {
        auto snapshot = validSnapshot(kHelperProtocolNow);
        change.apply(snapshot);
        EXPECT_EQ(snapshotFailure(snapshot), change.expected) << change.name;
    }
}

TEST(HardwareHelperProtocolValidatorTests, ProbeAndEnvelopeRules) {
    struct Change {
        const char* name;
        std::function<void(HardwareSensorSnapshot&)> apply;
        // Optional because the table also holds a change that must be accepted, written as
        // std::nullopt.
        std::optional<HelperProtocolCase> expected;
    };
    // Describes a power probe that failed in a consistent way: timed out, count 0 and no
    // systemCounter samples left. This state passes, so the case that adds one sample to it starts
    // from accepted evidence.
    auto withoutPower = [](HardwareSensorSnapshot& s) {
        std::erase_if(s.samples, [](const TelemetrySample& x) { return x.provenance == TelemetryProvenance::systemCounter; });
        s.probes[0] = {HardwareSensorBackend::powermetrics, HardwareSensorProbeState::timedOut, kHelperProtocolNow, 0, std::nullopt};
    };
    // The fixture's SMC probe reports 21 samples and its power probe 2, so 22 and 1 are each wrong
    // by one. Cases that remove one SMC sample set the count to 20, which keeps the probe evidence
    // true and leaves the envelope as the thing refused.
    const Change changes[] = {
        {"single probe", [](auto& s) { s.probes.pop_back(); }, HelperProtocolCase::incompleteProbeEvidence},
        {"two powermetrics probes", [](auto& s) { s.probes[1].backend = HardwareSensorBackend::powermetrics; },
         HelperProtocolCase::duplicateProbeEvidence},
        {"qualified with count 0",
         [](auto& s) {
             // With the samples removed, the count of 0 is truthful. What remains to be refused is
             // a probe that claims to be qualified with nothing to show for it.
             std::erase_if(s.samples, [](const TelemetrySample& x) { return x.provenance == TelemetryProvenance::systemCounter; });
             s.probes[0].sampleCount = 0;
         },
         HelperProtocolCase::inconsistentProbeEvidence},
        {"timed out without samples", withoutPower, std::nullopt},
        {"timed out with one sample",
         [&](auto& s) {
             withoutPower(s);
             // The probe still says timed out with count 0, so a single sample from its backend
             // contradicts it.
             s.samples.push_back(powerSample(TelemetryMetric::anePower, kHelperProtocolNow));
         },
         HelperProtocolCase::inconsistentProbeEvidence},
        {"SMC samples beside an unqualified SMC probe",
         [](auto& s) { s.probes[1].state = HardwareSensorProbeState::qualificationFailed; },
         HelperProtocolCase::inconsistentProbeEvidence},
        {"count one more", [](auto& s) { s.probes[1].sampleCount = 22; }, HelperProtocolCase::inconsistentProbeEvidence},
        {"count one less", [](auto& s) { s.probes[0].sampleCount = 1; }, HelperProtocolCase::inconsistentProbeEvidence},
        {"qualified probes 16 s apart",
         [](auto& s) {
             // The power samples move together with their probe, so neither drifts from the other,
             // and the 16 seconds between probes at -20 and -4 are what fails. Samples 20 seconds
             // old are still young enough; the sample table expects expiry at 31.
             s.probes[0].observedAt = kHelperProtocolNow - 20;
             for (auto& x : s.samples) {
                 if (x.provenance == TelemetryProvenance::systemCounter) x.capturedAt = kHelperProtocolNow - 20;
             }
             s.probes[1].observedAt = kHelperProtocolNow - 4;
         },
         HelperProtocolCase::inconsistentProbeEvidence},
        {"probe 10 s before its sample", [](auto& s) { s.probes[0].observedAt = kHelperProtocolNow - 12; }, HelperProtocolCase::inconsistentProbeEvidence},
        {"fan samples without envelope", [](auto& s) { s.fanHardware.reset(); }, HelperProtocolCase::invalidFanHardwareEnvelope},
        {"envelope without fan samples",
         [](auto& s) {
             std::erase_if(s.samples, [](const TelemetrySample& x) { return x.metric == TelemetryMetric::fanSpeed; });
             s.probes[1].sampleCount = 20;
         },
         HelperProtocolCase::invalidFanHardwareEnvelope},
        {"fan index 1", [](auto& s) { s.fanHardware->fans[0].index = 1; }, HelperProtocolCase::invalidFanHardwareEnvelope},
        {"minimum equals maximum", [](auto& s) { s.fanHardware->fans[0].minimumRPM = 6000; }, HelperProtocolCase::invalidFanHardwareEnvelope},
        {"current differs", [](auto& s) { s.fanHardware->fans[0].currentRPM = 1800.5; }, HelperProtocolCase::invalidFanHardwareEnvelope},
        {"fan model off the allowlist", [](auto& s) { s.fanHardware->modelIdentifier = "Mac12,1"; },
         HelperProtocolCase::invalidFanHardwareEnvelope},
        {"temperatures without envelope", [](auto& s) { s.temperatureHardware.reset(); },
         HelperProtocolCase::invalidTemperatureHardwareEnvelope},
        {"one channel uncovered",
         [](auto& s) {
             // The envelope is rebuilt from the remaining temperatures and the count lowered to
             // 20, so samples, envelope and probe agree with each other. The snapshot must still
             // fail, because agreement does not replace coverage of the missing channel.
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
         HelperProtocolCase::invalidTemperatureHardwareEnvelope},
    };
    for (const auto& change : changes) {
        auto snapshot = validSnapshot(kHelperProtocolNow);
        change.apply(snapshot);
        EXPECT_EQ(snapshotFailure(snapshot), change.expected) << change.name;
    }

    // Two fans captured 1.5 s apart.
    auto twoFans = validSnapshot(kHelperProtocolNow);
    // Sample, probe count and envelope entry have to grow together: 21 plus 1 gives 22, and the
    // new entry repeats index 1 and 2000 RPM from the sample. That leaves the capture times as the
    // reason for the refusal.
    twoFans.samples.push_back(smcSample(TelemetryMetric::fanSpeed, "fan.1", 2000, kHelperProtocolNow - 2.5));
    twoFans.probes[1].sampleCount = 22;
    twoFans.fanHardware->fans.push_back({1, 1200, 6000, 2000});
    EXPECT_EQ(snapshotFailure(twoFans), HelperProtocolCase::invalidFanHardwareEnvelope);
    // The fixture's own fan sample lies 1 second before the fixed instant, so moving this one from
    // -2.5 to -2 narrows the gap to exactly 1 second, which passes.
    twoFans.samples.back().capturedAt = kHelperProtocolNow - 2;
    EXPECT_FALSE(snapshotFailure(twoFans));
}

}  // namespace
}  // namespace zolvat

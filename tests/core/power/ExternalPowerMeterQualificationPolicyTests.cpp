#include "core/power/ExternalPowerMeterQualificationPolicy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Case = ExternalPowerMeterQualificationError::Case;

const Date kNow(800'000'000);

ExternalPowerReading reading() {
    return ExternalPowerReading{1, *UUID::fromString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), "meter-1", 8, kNow, 42.5,
                                ExternalPowerDeliveryEvidence{MQTTPowerDeliveryQoS::atLeastOnce, false, 10}};
}

VerifiedExternalPowerCalibration calibration(ExternalCalibrationVerification level) {
    return VerifiedExternalPowerCalibration{
        ExternalPowerCalibration{"meter-1", std::string(64, 'a'), kNow - 86400, kNow + 86400, 10, 100, 0.5}, level};
}

std::optional<Case> refusal(const std::function<void(ExternalPowerReading&)>& edit,
                            std::optional<std::uint64_t> last = std::nullopt) {
    ExternalPowerReading r = reading();
    edit(r);
    return testing::thrownCase<ExternalPowerMeterQualificationError>([&] {
        ExternalPowerMeterQualificationPolicy::qualify(r, kNow, last, std::nullopt);
    });
}

TEST(ExternalPowerMeterQualificationPolicyTests, RefusesInTheDefinedOrder) {
    struct Row {
        const char* name;
        std::function<void(ExternalPowerReading&)> edit;
        std::optional<Case> expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Row> rows{
        {"schema before meter", [](auto& r) { r.schemaVersion = 2, r.meterIdentifier = "a.b"; }, Case::unsupportedSchema},
        {"49-byte meter", [](auto& r) { r.meterIdentifier = std::string(49, 'm'); }, Case::invalidMeterIdentifier},
        {"dotted meter", [](auto& r) { r.meterIdentifier = "meter.1"; }, Case::invalidMeterIdentifier},
        {"future edge", [](auto& r) { r.capturedAt = kNow + 2; }, std::nullopt},
        {"future", [](auto& r) { r.capturedAt = kNow + 2.001; }, Case::readingFromFuture},
        {"age edge", [](auto& r) { r.capturedAt = kNow - 15; }, std::nullopt},
        {"expired", [](auto& r) { r.capturedAt = kNow - 15.001; }, Case::readingExpired},
        {"retained before expiry", [](auto& r) { r.delivery.retained = true, r.delivery.messageExpirySeconds = 0; },
         Case::retainedMeasurement},
        {"expiry 0", [](auto& r) { r.delivery.messageExpirySeconds = 0; }, Case::invalidMessageExpiry},
        {"expiry 31", [](auto& r) { r.delivery.messageExpirySeconds = 31; }, Case::invalidMessageExpiry},
        {"expiry 1", [](auto& r) { r.delivery.messageExpirySeconds = 1; }, std::nullopt},
        {"expiry 30", [](auto& r) { r.delivery.messageExpirySeconds = 30; }, std::nullopt},
        {"negative", [](auto& r) { r.watts = -1; }, Case::implausiblePower},
        {"nan", [](auto& r) { r.watts = std::nan(""); }, Case::implausiblePower},
        {"infinite", [=](auto& r) { r.watts = inf; }, Case::implausiblePower},
        {"above 5000", [](auto& r) { r.watts = 5000.5; }, Case::implausiblePower},
        {"zero", [](auto& r) { r.watts = 0; }, std::nullopt},
        {"negative zero", [](auto& r) { r.watts = -0.0; }, std::nullopt},
        {"5000", [](auto& r) { r.watts = 5000; }, std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(refusal(row.edit), row.expected) << row.name;

    EXPECT_EQ(refusal([](auto& r) { r.sequence = 7; }, 7), Case::replayedOrOutOfOrder);
    EXPECT_EQ(refusal([](auto& r) { r.sequence = 6; }, 7), Case::replayedOrOutOfOrder);
    EXPECT_EQ(refusal([](auto& r) { r.sequence = 8; }, 7), std::nullopt);
    EXPECT_EQ(refusal([](auto& r) { r.sequence = 0; }), std::nullopt);
}

TEST(ExternalPowerMeterQualificationPolicyTests, UncalibratedSampleOfWholeSystemPower) {
    auto measurement = ExternalPowerMeterQualificationPolicy::qualify(reading(), kNow, 7, std::nullopt);
    const TelemetrySample& sample = measurement.sample;
    EXPECT_EQ(sample.id, reading().messageID);
    EXPECT_EQ(sample.metric, TelemetryMetric::systemPower);
    EXPECT_EQ(sample.unit, TelemetryUnit::watts);
    EXPECT_EQ(sample.value, 42.5);
    EXPECT_EQ(sample.capturedAt, kNow);
    EXPECT_EQ(sample.provenance, TelemetryProvenance::externalMeter);
    EXPECT_EQ(sample.confidence, 0.6);
    EXPECT_EQ(sample.accuracy, TelemetryAccuracy::notCharacterized);
    EXPECT_EQ(sample.channelIdentifier, "external.meter-1");
    EXPECT_EQ(sample.channelName, "Whole-system power");
    EXPECT_EQ(sample.absoluteUncertainty, std::nullopt);
    EXPECT_EQ(sample.calibrationReference, std::nullopt);
    EXPECT_EQ(measurement.sequence, 8u);
    EXPECT_EQ(measurement.messageID, reading().messageID);
    EXPECT_EQ(measurement.calibrationVerification, std::nullopt);

    auto exactlyOnce = reading();
    exactlyOnce.delivery.qos = MQTTPowerDeliveryQoS::exactlyOnce;
    EXPECT_EQ(ExternalPowerMeterQualificationPolicy::qualify(exactlyOnce, kNow, 7, std::nullopt), measurement);

    auto longest = reading();
    longest.meterIdentifier = std::string(48, 'm');
    EXPECT_EQ(ExternalPowerMeterQualificationPolicy::qualify(longest, kNow, std::nullopt, std::nullopt)
                  .sample.channelIdentifier->size(),
              57u);
}

TEST(ExternalPowerMeterQualificationPolicyTests, EvidenceFollowsTheApplicableCalibration) {
    using Level = ExternalCalibrationVerification;
    auto qualified = [](const ExternalPowerReading& r, const VerifiedExternalPowerCalibration& c) {
        return ExternalPowerMeterQualificationPolicy::qualify(r, kNow, std::nullopt, c);
    };
    auto independent = qualified(reading(), calibration(Level::independentlyVerified));
    EXPECT_EQ(independent.sample.confidence, 0.95);
    EXPECT_EQ(independent.sample.accuracy, TelemetryAccuracy::externallyCalibrated);
    EXPECT_EQ(independent.sample.absoluteUncertainty, 0.5);
    EXPECT_EQ(independent.sample.calibrationReference, std::string(64, 'a'));
    EXPECT_EQ(independent.calibrationVerification, Level::independentlyVerified);

    auto documented = qualified(reading(), calibration(Level::userDocumented));
    EXPECT_EQ(documented.sample.confidence, 0.8);
    EXPECT_EQ(documented.sample.accuracy, TelemetryAccuracy::notCharacterized);
    EXPECT_EQ(documented.sample.calibrationReference, std::nullopt);
    EXPECT_EQ(documented.calibrationVerification, Level::userDocumented);
    auto unverified = qualified(reading(), calibration(Level::unverified));
    EXPECT_EQ(unverified.sample.confidence, 0.6);
    EXPECT_EQ(unverified.calibrationVerification, Level::unverified);

    for (double watts : {10.0, 100.0}) {
        auto edge = reading();
        edge.watts = watts;
        EXPECT_EQ(qualified(edge, calibration(Level::independentlyVerified)).calibrationVerification,
                  Level::independentlyVerified);
    }

    auto uncalibrated = ExternalPowerMeterQualificationPolicy::qualify(reading(), kNow, std::nullopt, std::nullopt);
    std::vector<std::function<void(ExternalPowerReading&, VerifiedExternalPowerCalibration&)>> misses{
        [](auto&, auto& c) { c.calibration.meterIdentifier = "meter-2"; },
        [](auto&, auto& c) { c.calibration.validUntil = kNow - 1; },
        [](auto& r, auto& c) { c.calibration.calibratedAt = r.capturedAt + 0.5; },
        [](auto& r, auto&) { r.watts = 100.5; },
        [](auto& r, auto&) { r.watts = 9.5; },
    };
    for (std::size_t i = 0; i < misses.size(); ++i) {
        auto r = reading();
        auto c = calibration(Level::independentlyVerified);
        misses[i](r, c);
        auto expected = ExternalPowerMeterQualificationPolicy::qualify(r, kNow, std::nullopt, std::nullopt);
        EXPECT_EQ(qualified(r, c), expected) << i;
    }
    EXPECT_EQ(uncalibrated.calibrationVerification, std::nullopt);
}

}  // namespace
}  // namespace zolvat

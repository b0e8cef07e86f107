/*
 * Checks the policy that decides whether a power reading may become a telemetry sample, and how
 * much confidence that sample gets. Limits and their order are tested through meterRefusal, which
 * edits a good reading and returns the case thrown; the later tests call qualify and compare the
 * measurement it returns. The current time is passed in as a constant, so ages are exact and do
 * not depend on the clock. The last sequence and the calibration are optional: without the first,
 * a sequence of 0 is accepted, and a calibration that does not fit the reading gives the same
 * result as none.
 */
#include "core/power/ExternalPowerMeterQualificationPolicy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using MeterQualificationCase = ExternalPowerMeterQualificationError::Case;

const Date kMeterQualificationNow(800'000'000);

// A reading that passes as it stands: captured at the current time, with an expiry of 10 seconds
// and a plausible power. Its 42.5 watts also lie inside the range of the calibration below.
ExternalPowerReading meterReading() {
    return ExternalPowerReading{1, *UUID::fromString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), "meter-1", 8, kMeterQualificationNow, 42.5,
                                ExternalPowerDeliveryEvidence{MQTTPowerDeliveryQoS::atLeastOnce, false, 10}};
}

// Valid from one day (86400 seconds) before the current time to one day after it, for 10 to 100
// watts, with an uncertainty of 0.5. It fits meterReading on every count, so the level alone
// decides the result until a test edits one of the two.
VerifiedExternalPowerCalibration verifiedCalibration(ExternalCalibrationVerification level) {
    return VerifiedExternalPowerCalibration{
        ExternalPowerCalibration{"meter-1", std::string(64, 'a'), kMeterQualificationNow - 86400, kMeterQualificationNow + 86400, 10, 100, 0.5}, level};
}

// Each call edits its own new reading, so rows cannot affect one another. No calibration is
// passed, which leaves the reading itself and the last sequence as the only grounds for refusal.
std::optional<MeterQualificationCase> meterRefusal(const std::function<void(ExternalPowerReading&)>& edit,
                            std::optional<std::uint64_t> last = std::nullopt) {
    ExternalPowerReading r = meterReading();
    edit(r);
    return testing::thrownCase<ExternalPowerMeterQualificationError>([&] {
        ExternalPowerMeterQualificationPolicy::qualify(r, kMeterQualificationNow, last, std::nullopt);
    });
}

TEST(ExternalPowerMeterQualificationPolicyTests, RefusesInTheDefinedOrder) {
    struct Row {
        const char* name;
        std::function<void(ExternalPowerReading&)> edit;
        std::optional<MeterQualificationCase> expected;
    };
    // NaN compares false with any bound, so a check that merely looks for values below the minimum
    // or above the maximum would let it through. It therefore has a row of its own beside
    // infinity.
    const double inf = std::numeric_limits<double>::infinity();
    // The limits are inclusive: a capture may lie 2 seconds ahead but not 2.001, and 15 seconds
    // back but not 15.001; expiry runs from 1 to 30 seconds and power from 0 to 5000 watts.
    // Negative zero equals zero and passes. Two rows break two rules at once to pin the order: a
    // wrong schema is reported ahead of a bad meter name, and a retained message ahead of an
    // expiry of 0.
    std::vector<Row> rows{
        {"schema before meter", [](auto& r) { r.schemaVersion = 2, r.meterIdentifier = "a.b"; }, MeterQualificationCase::unsupportedSchema},
        {"49-byte meter", [](auto& r) { r.meterIdentifier = std::string(49, 'm'); }, MeterQualificationCase::invalidMeterIdentifier},
        {"dotted meter", [](auto& r) { r.meterIdentifier = "meter.1"; }, MeterQualificationCase::invalidMeterIdentifier},
        {"future edge", [](auto& r) { r.capturedAt = kMeterQualificationNow + 2; }, std::nullopt},
        {"future", [](auto& r) { r.capturedAt = kMeterQualificationNow + 2.001; }, MeterQualificationCase::readingFromFuture},
        {"age edge", [](auto& r) { r.capturedAt = kMeterQualificationNow - 15; }, std::nullopt},
        {"expired", [](auto& r) { r.capturedAt = kMeterQualificationNow - 15.001; }, MeterQualificationCase::readingExpired},
        {"retained before expiry", [](auto& r) { r.delivery.retained = true, r.delivery.messageExpirySeconds = 0; },
         MeterQualificationCase::retainedMeasurement},
        {"expiry 0", [](auto& r) { r.delivery.messageExpirySeconds = 0; }, MeterQualificationCase::invalidMessageExpiry},
        {"expiry 31", [](auto& r) { r.delivery.messageExpirySeconds = 31; }, MeterQualificationCase::invalidMessageExpiry},
        {"expiry 1", [](auto& r) { r.delivery.messageExpirySeconds = 1; }, std::nullopt},
        {"expiry 30", [](auto& r) { r.delivery.messageExpirySeconds = 30; }, std::nullopt},
        {"negative", [](auto& r) { r.watts = -1; }, MeterQualificationCase::implausiblePower},
        {"nan", [](auto& r) { r.watts = std::nan(""); }, MeterQualificationCase::implausiblePower},
        {"infinite", [=](auto& r) { r.watts = inf; }, MeterQualificationCase::implausiblePower},
        {"above 5000", [](auto& r) { r.watts = 5000.5; }, MeterQualificationCase::implausiblePower},
        {"zero", [](auto& r) { r.watts = 0; }, std::nullopt},
        {"negative zero", [](auto& r) { r.watts = -0.0; }, std::nullopt},
        {"5000", [](auto& r) { r.watts = 5000; }, std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(meterRefusal(row.edit), row.expected) << row.name;

    // The sequence must be strictly greater than the last one. With 7 already seen, 7 is a repeat
    // and 6 is out of order, while 8 passes. With nothing seen yet, even 0 is accepted.
    EXPECT_EQ(meterRefusal([](auto& r) { r.sequence = 7; }, 7), MeterQualificationCase::replayedOrOutOfOrder);
    EXPECT_EQ(meterRefusal([](auto& r) { r.sequence = 6; }, 7), MeterQualificationCase::replayedOrOutOfOrder);
    EXPECT_EQ(meterRefusal([](auto& r) { r.sequence = 8; }, 7), std::nullopt);
    EXPECT_EQ(meterRefusal([](auto& r) { r.sequence = 0; }), std::nullopt);
}

TEST(ExternalPowerMeterQualificationPolicyTests, UncalibratedSampleOfWholeSystemPower) {
    // Sequence 8 follows 7 and no calibration is given, so this is the baseline: confidence 0.6,
    // no uncertainty and no reference.
    auto measurement = ExternalPowerMeterQualificationPolicy::qualify(meterReading(), kMeterQualificationNow, 7, std::nullopt);
    const TelemetrySample& sample = measurement.sample;
    EXPECT_EQ(sample.id, meterReading().messageID);
    EXPECT_EQ(sample.metric, TelemetryMetric::systemPower);
    EXPECT_EQ(sample.unit, TelemetryUnit::watts);
    EXPECT_EQ(sample.value, 42.5);
    EXPECT_EQ(sample.capturedAt, kMeterQualificationNow);
    EXPECT_EQ(sample.provenance, TelemetryProvenance::externalMeter);
    EXPECT_EQ(sample.confidence, 0.6);
    EXPECT_EQ(sample.accuracy, TelemetryAccuracy::notCharacterized);
    EXPECT_EQ(sample.channelIdentifier, "external.meter-1");
    EXPECT_EQ(sample.channelName, "Whole-system power");
    EXPECT_EQ(sample.absoluteUncertainty, std::nullopt);
    EXPECT_EQ(sample.calibrationReference, std::nullopt);
    EXPECT_EQ(measurement.sequence, 8u);
    EXPECT_EQ(measurement.messageID, meterReading().messageID);
    EXPECT_EQ(measurement.calibrationVerification, std::nullopt);

    auto exactlyOnce = meterReading();
    exactlyOnce.delivery.qos = MQTTPowerDeliveryQoS::exactlyOnce;
    // The delivery quality must not influence the result, so the measurement has to equal the one
    // made from an at-least-once delivery.
    EXPECT_EQ(ExternalPowerMeterQualificationPolicy::qualify(exactlyOnce, kMeterQualificationNow, 7, std::nullopt), measurement);

    // 48 characters is the longest meter name accepted. The prefix "external." adds 9, which gives
    // the 57 expected below.
    auto longest = meterReading();
    longest.meterIdentifier = std::string(48, 'm');
    EXPECT_EQ(ExternalPowerMeterQualificationPolicy::qualify(longest, kMeterQualificationNow, std::nullopt, std::nullopt)
                  .sample.channelIdentifier->size(),
              57u);
}

TEST(ExternalPowerMeterQualificationPolicyTests, EvidenceFollowsTheApplicableCalibration) {
    using Level = ExternalCalibrationVerification;
    // Passes no last sequence, so a replay refusal cannot get in the way of the calibration
    // checks.
    auto qualified = [](const ExternalPowerReading& r, const VerifiedExternalPowerCalibration& c) {
        return ExternalPowerMeterQualificationPolicy::qualify(r, kMeterQualificationNow, std::nullopt, c);
    };
    auto independent = qualified(meterReading(), verifiedCalibration(Level::independentlyVerified));
    EXPECT_EQ(independent.sample.confidence, 0.95);
    EXPECT_EQ(independent.sample.accuracy, TelemetryAccuracy::externallyCalibrated);
    EXPECT_EQ(independent.sample.absoluteUncertainty, 0.5);
    EXPECT_EQ(independent.sample.calibrationReference, std::string(64, 'a'));
    EXPECT_EQ(independent.calibrationVerification, Level::independentlyVerified);

    // A documented calibration raises the confidence from 0.6 to 0.8, but the accuracy stays
    // uncharacterized and the sample names no reference.
    auto documented = qualified(meterReading(), verifiedCalibration(Level::userDocumented));
    EXPECT_EQ(documented.sample.confidence, 0.8);
    EXPECT_EQ(documented.sample.accuracy, TelemetryAccuracy::notCharacterized);
    EXPECT_EQ(documented.sample.calibrationReference, std::nullopt);
    EXPECT_EQ(documented.calibrationVerification, Level::userDocumented);
    // An unverified calibration earns no more confidence than none at all. The measurement still
    // records its level, whereas without a calibration that field is nullopt.
    auto unverified = qualified(meterReading(), verifiedCalibration(Level::unverified));
    EXPECT_EQ(unverified.sample.confidence, 0.6);
    EXPECT_EQ(unverified.calibrationVerification, Level::unverified);

    // Both ends of the calibrated range belong to it; 9.5 and 100.5 below fall just outside.
    for (double watts : {10.0, 100.0}) {
        auto edge = meterReading();
        edge.watts = watts;
        EXPECT_EQ(qualified(edge, verifiedCalibration(Level::independentlyVerified)).calibrationVerification,
                  Level::independentlyVerified);
    }

    auto uncalibrated = ExternalPowerMeterQualificationPolicy::qualify(meterReading(), kMeterQualificationNow, std::nullopt, std::nullopt);
    // Each edit breaks one condition: another meter, validity that ended a second ago, a
    // calibration made half a second after the capture, and power above or below the range.
    std::vector<std::function<void(ExternalPowerReading&, VerifiedExternalPowerCalibration&)>> misses{
        [](auto&, auto& c) { c.calibration.meterIdentifier = "meter-2"; },
        [](auto&, auto& c) { c.calibration.validUntil = kMeterQualificationNow - 1; },
        [](auto& r, auto& c) { c.calibration.calibratedAt = r.capturedAt + 0.5; },
        [](auto& r, auto&) { r.watts = 100.5; },
        [](auto& r, auto&) { r.watts = 9.5; },
    };
    for (std::size_t i = 0; i < misses.size(); ++i) {
        // Reading and calibration are rebuilt in each round so that the edits do not add up.
        auto r = meterReading();
        auto c = verifiedCalibration(Level::independentlyVerified);
        misses[i](r, c);
        // The expected value is made from the edited reading, since the last two edits change its
        // watts. A calibration that does not apply is ignored rather than refused, and must leave
        // no trace in the measurement.
        auto expected = ExternalPowerMeterQualificationPolicy::qualify(r, kMeterQualificationNow, std::nullopt, std::nullopt);
        EXPECT_EQ(qualified(r, c), expected) << i;
    }
    EXPECT_EQ(uncalibrated.calibrationVerification, std::nullopt);
}

}  // namespace
}  // namespace zolvat

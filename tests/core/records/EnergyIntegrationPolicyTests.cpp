/*
 * Pins how timed power samples become an energy figure in watt-hours, and which inputs are refused
 * with an EnergyIntegrationError. Two helpers build samples, one uncalibrated and one from a
 * calibrated meter, and the tests hand lists of them to EnergyIntegrationPolicy::integrate with a
 * maximum gap in seconds. The estimate that comes back is checked for totals, coverage, the
 * cumulative timeline and its segment numbers. The refusal table also fixes which error wins when
 * an input breaks several rules at once. The last tests cover the JSON form of the estimate and
 * the text identity of a timeline point.
 */
#include "core/records/EnergyIntegrationPolicy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using EnergyErrorCase = EnergyIntegrationError::Case;
using EnergyMetric = TelemetryMetric;
using EnergyProvenance = TelemetryProvenance;
using EnergyAccuracy = TelemetryAccuracy;

// Parentheses are needed here: with braces, std::string would take 64 and 'a' as a list of two
// characters instead of a length and a fill character.
const std::string kEnergyReference(64, 'a');

// Builds a reading with neither a channel, an uncertainty nor a calibration reference, so an
// estimate made from such samples has no absolute uncertainty. The id is new on each call and
// integrate accepts the mix, so ids play no part in deciding whether samples belong to one series.
// Designated initializers must stay in the order in which the fields are declared.
TelemetrySample integrationSample(double at, double watts, EnergyMetric metric = EnergyMetric::systemPower) {
    return TelemetrySample::make({.id = UUID::random(),
                                  .metric = metric,
                                  .value = watts,
                                  .capturedAt = Date(at),
                                  .provenance = EnergyProvenance::privilegedSensor,
                                  .accuracy = EnergyAccuracy::sensorReading,
                                  .confidence = 0.9});
}

// Builds a calibrated reading that carries its own uncertainty in watts. Channel and reference are
// the same on each call, so two metered samples form one series unless a test changes a field
// afterwards.
TelemetrySample metered(double at, double watts, double uncertainty) {
    return TelemetrySample::make({.id = UUID::random(),
                                  .metric = EnergyMetric::systemPower,
                                  .value = watts,
                                  .capturedAt = Date(at),
                                  .provenance = EnergyProvenance::externalMeter,
                                  .accuracy = EnergyAccuracy::externallyCalibrated,
                                  .confidence = 1,
                                  .channelIdentifier = "meter-1",
                                  .absoluteUncertainty = uncertainty,
                                  .calibrationReference = kEnergyReference});
}

// Fixes the error type for the shared helper, so a table row can be compared directly with the
// case carried by the thrown error.
template <class F>
std::optional<EnergyErrorCase> integrationErrorOf(F&& f) {
    return testing::thrownCase<EnergyIntegrationError>(f);
}

TEST(EnergyIntegrationPolicyTest, IntegratesOneSegmentByTheTrapezoidalRule) {
    // The samples are passed out of time order on purpose: integrate has to sort them before it
    // pairs neighbours. Sorted, 10 W to 20 W over 60 s averages 15 W and gives 900 J, and 20 W to
    // 30 W averages 25 W and gives 1500 J. The sum of 2400 J divided by 3600 is 2/3 Wh.
    auto estimate =
        EnergyIntegrationPolicy::integrate({integrationSample(120, 30), integrationSample(0, 10), integrationSample(60, 20)}, 600);
    EXPECT_DOUBLE_EQ(estimate.wattHours, 2.0 / 3.0);
    EXPECT_EQ(estimate.integratedDuration, 120);
    EXPECT_EQ(estimate.observationSpan, 120);
    EXPECT_EQ(estimate.coverageFraction, 1);
    // Three samples make two intervals but a single segment, because a segment is a run of samples
    // unbroken by a gap.
    EXPECT_EQ(estimate.acceptedSegmentCount, 1);
    EXPECT_EQ(estimate.skippedGapCount, 0);
    EXPECT_EQ(estimate.metric, EnergyMetric::systemPower);
    EXPECT_EQ(estimate.absoluteUncertaintyWattHours, std::nullopt);
    ASSERT_EQ(estimate.timeline.size(), 3u);
    // A point holds the energy accumulated so far, not that of its own interval, so the first
    // point is 0 and the second is 900 J / 3600 = 0.25 Wh. Exact comparison works because 0.25 has
    // an exact binary form; 2/3 has none and is compared with a tolerance.
    EXPECT_EQ(estimate.timeline[0], (EnergyIntegrationPoint{Date(0), 0, 0}));
    EXPECT_EQ(estimate.timeline[1], (EnergyIntegrationPoint{Date(60), 0.25, 0}));
    EXPECT_DOUBLE_EQ(estimate.timeline[2].wattHours, 2.0 / 3.0);
    EXPECT_EQ(estimate.timeline[1].id(), "0:60.0");
}

TEST(EnergyIntegrationPolicyTest, SkipsIntervalsLongerThanTheMaximumGap) {
    // The step from 60 to 1000 lasts 940 s, more than the 600 s allowed, so it adds no energy.
    // What remains is 0.25 Wh from the first minute and 30 W times 60 s, or 0.5 Wh, from the last.
    auto estimate = EnergyIntegrationPolicy::integrate(
        {integrationSample(0, 10), integrationSample(60, 20), integrationSample(1000, 20), integrationSample(1060, 40)}, 600);
    EXPECT_DOUBLE_EQ(estimate.wattHours, 0.75);
    EXPECT_EQ(estimate.integratedDuration, 120);
    // The span runs from the first to the last sample with the gap included, while the duration
    // counts accepted intervals alone. Coverage is their ratio, here 120 / 1060.
    EXPECT_EQ(estimate.observationSpan, 1060);
    EXPECT_DOUBLE_EQ(estimate.coverageFraction, 120.0 / 1060.0);
    EXPECT_EQ(estimate.acceptedSegmentCount, 2);
    EXPECT_EQ(estimate.skippedGapCount, 1);
    // Energy does not restart after a gap: the point at 1000 opens segment 1 still at 0.25 Wh.
    const std::vector<EnergyIntegrationPoint> expected{
        {Date(0), 0, 0}, {Date(60), 0.25, 0}, {Date(1000), 0.25, 1}, {Date(1060), 0.75, 1}};
    EXPECT_EQ(estimate.timeline, expected);

    // Leading gaps raise the first segment's index; an interval of exactly the gap is kept.
    auto late = EnergyIntegrationPolicy::integrate(
        {integrationSample(0, 1), integrationSample(700, 1), integrationSample(1400, 1), integrationSample(2000, 1), integrationSample(2000.25, 1)}, 600);
    EXPECT_EQ(late.skippedGapCount, 2);
    EXPECT_EQ(late.acceptedSegmentCount, 1);
    // The intervals of 600 s and 0.25 s are both accepted and share one segment. The samples at 0
    // and 700 touch nothing but gaps and leave no point, so the timeline starts at 1400 with index
    // 2.
    EXPECT_EQ(late.integratedDuration, 600.25);
    EXPECT_EQ(late.timeline.front().segmentIndex, 2);
    EXPECT_EQ(late.timeline.back().id(), "2:2000.25");
}

TEST(EnergyIntegrationPolicyTest, RefusesWhatIsNotOneCleanPowerSeries) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    auto otherChannel = TelemetrySample::make({.id = UUID::random(),
                                               .metric = EnergyMetric::systemPower,
                                               .value = 5,
                                               .capturedAt = Date(60),
                                               .provenance = EnergyProvenance::privilegedSensor,
                                               .accuracy = EnergyAccuracy::sensorReading,
                                               .confidence = 0.9,
                                               .channelIdentifier = "cpu"});
    // Accuracy changes together with provenance here, so this row covers the pair and not
    // provenance alone.
    auto otherProvenance = TelemetrySample::make({.id = UUID::random(),
                                                  .metric = EnergyMetric::systemPower,
                                                  .value = 5,
                                                  .capturedAt = Date(60),
                                                  .provenance = EnergyProvenance::publicAPI,
                                                  .accuracy = EnergyAccuracy::notCharacterized,
                                                  .confidence = 0.9});
    auto otherReference = metered(60, 5, 0.1);
    // Fields are overwritten after make for this sample and the next, so integrate has to judge
    // the value itself and cannot lean on checks made at construction.
    otherReference.calibrationReference = std::string(64, 'b');
    auto notANumber = integrationSample(60, 5);
    notANumber.value = kNaN;
    // Placed at time 0 so that it sorts first. Its partner is a power sample, so the metrics
    // differ as well, yet incompatibleMetric has to be reported before inconsistentSeries.
    auto battery = TelemetrySample::make({.id = UUID::random(),
                                          .metric = EnergyMetric::batteryPercent,
                                          .value = 50,
                                          .capturedAt = Date(0),
                                          .provenance = EnergyProvenance::publicAPI,
                                          .confidence = 1});
    struct Case {
        const char* name;
        std::vector<TelemetrySample> samples;
        double gap;
        EnergyErrorCase error;
    };
    // The order of checks shows in the rows that break two rules. An invalid gap is reported even
    // with an empty list, so the gap is tested before the sample count. Two samples 601 s apart
    // count as insufficient because no interval survives the 600 s limit. Times 0, 900, 900 leave
    // no usable interval either, but the duplicate is the error reported, so that check cannot be
    // limited to accepted intervals.
    const Case cases[] = {
        {"zero gap, no samples", {}, 0, EnergyErrorCase::invalidMaximumGap},
        {"negative gap", {}, -1, EnergyErrorCase::invalidMaximumGap},
        {"NaN gap", {}, kNaN, EnergyErrorCase::invalidMaximumGap},
        {"infinite gap", {}, kInfinity, EnergyErrorCase::invalidMaximumGap},
        {"no samples", {}, 600, EnergyErrorCase::insufficientSamples},
        {"one sample", {integrationSample(0, 5)}, 600, EnergyErrorCase::insufficientSamples},
        {"only a gap", {integrationSample(0, 5), integrationSample(601, 5)}, 600, EnergyErrorCase::insufficientSamples},
        {"not watts", {battery, integrationSample(60, 5)}, 600, EnergyErrorCase::incompatibleMetric},
        {"two metrics", {integrationSample(0, 5), integrationSample(60, 5, EnergyMetric::socPower)}, 600, EnergyErrorCase::inconsistentSeries},
        {"two channels", {integrationSample(0, 5), otherChannel}, 600, EnergyErrorCase::inconsistentSeries},
        {"two provenances", {integrationSample(0, 5), otherProvenance}, 600, EnergyErrorCase::inconsistentSeries},
        {"two references", {metered(0, 5, 0.1), otherReference}, 600, EnergyErrorCase::inconsistentSeries},
        {"negative power", {integrationSample(0, 5), integrationSample(60, -0.5)}, 600, EnergyErrorCase::invalidPower},
        {"NaN power", {integrationSample(0, 5), notANumber}, 600, EnergyErrorCase::invalidPower},
        {"duplicate time", {integrationSample(0, 5), integrationSample(60, 5), integrationSample(60, 6)}, 600, EnergyErrorCase::duplicateTimestamp},
        {"duplicate time among gaps", {integrationSample(0, 5), integrationSample(900, 5), integrationSample(900, 6)}, 600,
         EnergyErrorCase::duplicateTimestamp},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(integrationErrorOf([&] { EnergyIntegrationPolicy::integrate(c.samples, c.gap); }), c.error) << c.name;
    }
}

TEST(EnergyIntegrationPolicyTest, AcceptsDifferencesOutsideTheSeriesIdentity) {
    auto soc = [](double at, double watts, double confidence, const char* name) {
        return TelemetrySample::make({.id = UUID::random(),
                                      .metric = EnergyMetric::socPower,
                                      .value = watts,
                                      .capturedAt = Date(at),
                                      .provenance = EnergyProvenance::privilegedSensor,
                                      .accuracy = EnergyAccuracy::sensorReading,
                                      .confidence = confidence,
                                      .channelIdentifier = "soc",
                                      .channelName = name});
    };
    // Channel name and confidence may differ; negative zero is a valid power.
    auto estimate = EnergyIntegrationPolicy::integrate({soc(0, 36, 0.9, "SoC"), soc(60, -0.0, 0.4, "Package")}, 600);
    EXPECT_DOUBLE_EQ(estimate.wattHours, 0.3);
    EXPECT_EQ(estimate.confidence, 0.4);

    // The gap is raised to 4000 so that the one-hour interval is accepted. Uncertainty is
    // integrated like power: 0.5 W and 1.5 W average 1 W, and over 3600 s that gives 1 Wh.
    auto calibrated = EnergyIntegrationPolicy::integrate({metered(0, 10, 0.5), metered(3600, 10, 1.5)}, 4000);
    EXPECT_EQ(calibrated.absoluteUncertaintyWattHours, 1.0);
    EXPECT_EQ(calibrated.calibrationReference, kEnergyReference);
}

TEST(EnergyIntegrationPolicyTest, CodesAsAnObjectKeyedByFieldNames) {
    auto estimate = EnergyIntegrationPolicy::integrate({integrationSample(0, 10), integrationSample(60, 20)}, 600);
    auto json = encodeJSON(estimate);
    // Optional fields without a value are left out of the text instead of being written as null.
    EXPECT_EQ(json.find("absoluteUncertaintyWattHours"), std::string::npos);
    EXPECT_EQ(json.find("calibrationReference"), std::string::npos);
    EXPECT_EQ(decodeJSON<EnergyEstimate>(json), estimate);

    // Removing one key from otherwise good output shows that timeline is required: decoding throws
    // instead of falling back to an empty list.
    auto value = parseJSON(json);
    value.asObject().erase("timeline");
    EXPECT_THROW(decodeFromJSONValue<EnergyEstimate>(value), DecodingError);

    auto calibrated = EnergyIntegrationPolicy::integrate({metered(0, 10, 0.5), metered(60, 10, 0.5)}, 600);
    EXPECT_EQ(decodeJSON<EnergyEstimate>(encodeJSON(calibrated)), calibrated);
    EXPECT_NE(encodeJSON(calibrated).find("\"absoluteUncertaintyWattHours\""), std::string::npos);
}

// The identity is the segment index, a colon and the time in its shortest decimal form, with ".0"
// kept for whole seconds. A change in number formatting would therefore change identities,
// including those of negative times.
TEST(EnergyIntegrationPointTest, IdentityIsSegmentAndShortestTime) {
    EXPECT_EQ((EnergyIntegrationPoint{Date(600), 0, 0}).id(), "0:600.0");
    EXPECT_EQ((EnergyIntegrationPoint{Date(600.25), 0, 3}).id(), "3:600.25");
    EXPECT_EQ((EnergyIntegrationPoint{Date(-12.5), 0, 1}).id(), "1:-12.5");
    EXPECT_EQ((EnergyIntegrationPoint{Date(0.1), 0, 0}).id(), "0:0.1");
}

}  // namespace
}  // namespace zolvat

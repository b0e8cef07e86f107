/*
 * Turns power samples into an energy estimate and maps points and estimates to their stored
 * fields. The samples are sorted and checked for unit, series and value before any arithmetic,
 * then walked in neighbouring pairs: a pair close enough in time adds to the running totals and
 * the timeline, a wider one ends the current segment. A refusal is thrown as
 * EnergyIntegrationError, so a partial estimate is never returned.
 */
#include "core/records/EnergyIntegrationPolicy.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/EnumText.hpp"
#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

[[noreturn]] void failEnergyIntegration(EnergyIntegrationError::Case kind) { throw EnergyIntegrationError(kind); }

// The shortest text that reads back to the same double, always with a fractional part in the
// plain form; very small and very large magnitudes take the exponent form.
std::string shortestDecimal(double value) {
    std::array<char, 64> buffer{};
    double magnitude = std::fabs(value);
    // Zero is tested separately because it is below 1e-4 yet belongs in the plain form. 0.0001
    // stays plain, 0.00005 becomes "5e-05", and from 2^53 upwards the exponent form is used.
    bool exponent = !std::isfinite(value) || (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 0x1p53));
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer.data(), result.ptr);
    // Whole numbers come out of to_chars without a point, so 600 becomes "600.0".
    if (!exponent && text.find('.') == std::string::npos) text += ".0";
    return text;
}

// The unit is compared with watts itself, the other traits with the earliest sample. Confidence
// and uncertainty may vary within a series.
bool belongsToSeries(const TelemetrySample& sample, const TelemetrySample& first) {
    return sample.metric == first.metric && sample.provenance == first.provenance &&
           sample.accuracy == first.accuracy && sample.channelIdentifier == first.channelIdentifier &&
           sample.calibrationReference == first.calibrationReference && sample.unit == TelemetryUnit::watts;
}

// The id has no entry because it is derived from the other members.
const auto kPointFields = recordFields<EnergyIntegrationPoint>(
    field("capturedAt", &EnergyIntegrationPoint::capturedAt), field("wattHours", &EnergyIntegrationPoint::wattHours),
    field("segmentIndex", &EnergyIntegrationPoint::segmentIndex));

const auto kEstimateFields = recordFields<EnergyEstimate>(
    field("metric", &EnergyEstimate::metric), field("wattHours", &EnergyEstimate::wattHours),
    field("integratedDuration", &EnergyEstimate::integratedDuration),
    field("observationSpan", &EnergyEstimate::observationSpan),
    field("coverageFraction", &EnergyEstimate::coverageFraction),
    field("acceptedSegmentCount", &EnergyEstimate::acceptedSegmentCount),
    field("skippedGapCount", &EnergyEstimate::skippedGapCount), field("confidence", &EnergyEstimate::confidence),
    field("accuracy", &EnergyEstimate::accuracy), field("provenance", &EnergyEstimate::provenance),
    field("absoluteUncertaintyWattHours", &EnergyEstimate::absoluteUncertaintyWattHours),
    field("calibrationReference", &EnergyEstimate::calibrationReference),
    field("timeline", &EnergyEstimate::timeline));

}  // namespace

std::string EnergyIntegrationPoint::id() const {
    // Within one segment the capture times strictly increase, so the points of an integrated
    // timeline have distinct ids.
    return std::to_string(segmentIndex) + ":" + shortestDecimal(capturedAt.timeIntervalSinceReferenceDate);
}

EnergyEstimate EnergyIntegrationPolicy::integrate(const std::vector<TelemetrySample>& samples, double maximumGap) {
    using Case = EnergyIntegrationError::Case;
    if (!std::isfinite(maximumGap) || !(maximumGap > 0)) failEnergyIntegration(Case::invalidMaximumGap);
    if (samples.size() < 2) failEnergyIntegration(Case::insufficientSamples);

    // Sorting a copy lets callers pass samples in any order. From here on the first element is the
    // earliest sample, and the estimate takes its metric, accuracy, provenance and calibration
    // reference from it.
    std::vector<TelemetrySample> series = samples;
    std::stable_sort(series.begin(), series.end(),
                     [](const auto& a, const auto& b) { return a.capturedAt < b.capturedAt; });
    const TelemetrySample& first = series.front();
    // A wrong unit on the earliest sample is reported as incompatibleMetric; on a later one it is
    // inconsistentSeries.
    if (first.unit != TelemetryUnit::watts) failEnergyIntegration(Case::incompatibleMetric);
    for (const auto& sample : series) {
        if (!belongsToSeries(sample, first)) failEnergyIntegration(Case::inconsistentSeries);
    }
    for (const auto& sample : series) {
        if (!std::isfinite(sample.value) || sample.value < 0) failEnergyIntegration(Case::invalidPower);
    }

    double energy = 0;
    double uncertainty = 0;
    double duration = 0;
    std::int64_t segmentIndex = 0;
    std::int64_t segments = 0;
    std::int64_t gaps = 0;
    bool segmentOpen = false;
    std::vector<EnergyIntegrationPoint> timeline;
    for (std::size_t i = 1; i < series.size(); ++i) {
        const auto& a = series[i - 1];
        const auto& b = series[i];
        double dt = b.capturedAt.timeIntervalSince(a.capturedAt);
        // After the sort a difference cannot be negative, so this catches equal times. It comes
        // before the gap test, and one duplicate refuses the whole series.
        if (!(dt > 0)) failEnergyIntegration(Case::duplicateTimestamp);
        // An interval of exactly the maximum is still accepted. With a maximum of 600 and samples
        // at 0, 600, 2000, 4000 and 4600 seconds, two gaps are skipped: the second accepted
        // segment has index 2, acceptedSegmentCount is 2, and the lone sample at 2000 gets no
        // timeline point.
        if (dt > maximumGap) {
            ++gaps;
            ++segmentIndex;
            segmentOpen = false;
            continue;
        }
        if (!segmentOpen) {
            segmentOpen = true;
            ++segments;
            // The opening point repeats the energy reached so far, which keeps the timeline level
            // across a gap.
            timeline.push_back({a.capturedAt, energy, segmentIndex});
        }
        // Mean power times seconds, divided by 3600 for watt-hours: 100 W and 200 W taken 600
        // seconds apart add 25 Wh.
        energy += dt * (a.value + b.value) / 2 / 3600;
        if (a.absoluteUncertainty && b.absoluteUncertainty) {
            // Uncertainties are averaged and summed linearly like the power itself: 2 W and 4 W
            // over 600 seconds add 0.5 Wh.
            uncertainty += dt * (*a.absoluteUncertainty + *b.absoluteUncertainty) / 2 / 3600;
        }
        duration += dt;
        timeline.push_back({b.capturedAt, energy, segmentIndex});
    }
    // Reached with no duration when each interval was a gap, however many samples there were.
    if (!(duration > 0)) failEnergyIntegration(Case::insufficientSamples);

    double span = series.back().capturedAt.timeIntervalSince(first.capturedAt);
    if (!(span > 0)) failEnergyIntegration(Case::duplicateTimestamp);
    double coverage = duration / span;
    if (std::isnan(coverage) || coverage < 0) coverage = 0;
    // Adding up the intervals can round to slightly more than the span, so the fraction is capped
    // at 1. In the example of 600-second gaps above it is 1200 / 4600, about 0.26.
    coverage = std::min(coverage, 1.0);

    double confidence = first.confidence;
    for (const auto& sample : series) confidence = std::min(confidence, sample.confidence);

    EnergyEstimate estimate;
    estimate.metric = first.metric;
    estimate.wattHours = energy;
    estimate.integratedDuration = duration;
    estimate.observationSpan = span;
    estimate.coverageFraction = coverage;
    estimate.acceptedSegmentCount = segments;
    estimate.skippedGapCount = gaps;
    estimate.confidence = confidence;
    estimate.accuracy = first.accuracy;
    estimate.provenance = first.provenance;
    // Checking the earliest sample is enough, since the series check made the accuracy the same
    // throughout.
    if (first.accuracy == TelemetryAccuracy::externallyCalibrated) estimate.absoluteUncertaintyWattHours = uncertainty;
    estimate.calibrationReference = first.calibrationReference;
    estimate.timeline = std::move(timeline);
    return estimate;
}

void Coding<EnergyIntegrationPoint>::encode(Encoder& encoder, const EnergyIntegrationPoint& value) {
    kPointFields.encode(encoder, value);
}
EnergyIntegrationPoint Coding<EnergyIntegrationPoint>::decode(const Decoder& decoder) {
    return kPointFields.decode(decoder);
}

// Estimates are taken as stored: only the JSON types are checked.
void Coding<EnergyEstimate>::encode(Encoder& encoder, const EnergyEstimate& value) {
    kEstimateFields.encode(encoder, value);
}
EnergyEstimate Coding<EnergyEstimate>::decode(const Decoder& decoder) { return kEstimateFields.decode(decoder); }

}  // namespace zolvat

/*
 * Decoding cuts the payload at NUL bytes, looks for the single record with a processor dictionary
 * and turns its milliwatt fields into samples in watts that share one capture time. Qualification
 * takes such a list together with the launch and completion times of the run, and returns that
 * shared time if everything agrees. Deriving the capabilities is a separate step that reads only
 * the samples. Decoding and qualification refuse by throwing an error case, so a caller gets a
 * complete result or none.
 */
#include "core/sensors/PowermetricsPowerDecoder.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <utility>

#include "core/helper/HardwareSensorSnapshot.hpp"
#include "platform/PropertyList.hpp"

namespace zolvat {

namespace {

using platform::PropertyListValue;
using DecoderCase = PowermetricsPowerDecoderError::Case;
using QualificationCase = PowermetricsSnapshotQualificationError::Case;

// The decoder walks this table and not the dictionary, which fixes the order of the samples and
// leaves other keys unread.
constexpr std::array<std::pair<std::string_view, TelemetryMetric>, 4> kPowerFields{{
    {"cpu_power", TelemetryMetric::cpuPower},
    {"gpu_power", TelemetryMetric::gpuPower},
    {"ane_power", TelemetryMetric::anePower},
    {"combined_power", TelemetryMetric::socPower},
}};

// Highest reading accepted, equal to 1000 W after conversion.
constexpr double kMaximumMilliwatts = 1'000'000;
constexpr double kConfidence = 0.5;
// Matches the length of kPowerFields; if that table grew alone, a full decode would fail
// qualification.
constexpr std::size_t kAdmittedMetricCount = 4;

bool isAdmittedPowerMetric(TelemetryMetric metric) { return yieldsMetric(HardwareSensorBackend::powermetrics, metric); }

bool isSystemEstimate(const TelemetrySample& sample) {
    return sample.provenance == TelemetryProvenance::systemCounter &&
           sample.accuracy == TelemetryAccuracy::systemEstimate;
}

[[noreturn]] void failDecoding(DecoderCase kind) { throw PowermetricsPowerDecoderError(kind); }
[[noreturn]] void failQualification(QualificationCase kind) { throw PowermetricsSnapshotQualificationError(kind); }

// The records are views into the payload and live only as long as its bytes. Empty stretches are
// dropped, so two NULs in a row or one at the end add no record.
std::vector<std::string_view> splitRecords(std::string_view payload) {
    std::vector<std::string_view> records;
    std::size_t start = 0;
    while (start <= payload.size()) {
        std::size_t end = payload.find('\0', start);
        if (end == std::string_view::npos) end = payload.size();
        if (end > start) records.push_back(payload.substr(start, end - start));
        // After the last record `end` is the payload size, so `start` lands one past it and the
        // loop ends.
        start = end + 1;
    }
    return records;
}

struct ProcessorRecord {
    // A copy, since the parsed record it comes from is gone after its pass of the loop.
    PropertyListValue::Dictionary processor;
    Date time;
};

// The fallback serves only a record without a timestamp; one that is present but not a finite date
// is refused, not replaced.
Date recordTime(const PropertyListValue::Dictionary& top, Date fallbackDate) {
    auto timestamp = top.find("timestamp");
    if (timestamp == top.end()) {
        if (!std::isfinite(fallbackDate.timeIntervalSinceReferenceDate)) failDecoding(DecoderCase::invalidTimestamp);
        return fallbackDate;
    }
    const Date* date = timestamp->second.date();
    if (date == nullptr || !std::isfinite(date->timeIntervalSinceReferenceDate)) failDecoding(DecoderCase::invalidTimestamp);
    return *date;
}

double milliwatts(const PropertyListValue& value) {
    double number = 0;
    if (const auto* integer = value.integer()) {
        number = static_cast<double>(*integer);
    } else if (const auto* real = value.real()) {
        number = *real;
    } else {
        failDecoding(DecoderCase::invalidPowerValue);  // booleans, texts and everything else
    }
    // The finite test is needed for NaN, which would slip through both comparisons. Zero and the
    // maximum itself are accepted.
    if (!std::isfinite(number) || number < 0 || number > kMaximumMilliwatts) failDecoding(DecoderCase::invalidPowerValue);
    return number;
}

}  // namespace

std::vector<TelemetrySample> PowermetricsPowerDecoder::decode(std::string_view payload, Date fallbackDate) {
    // Both bounds hold before any record is parsed.
    if (payload.size() > static_cast<std::size_t>(maximumPayloadBytes)) failDecoding(DecoderCase::payloadTooLarge);
    std::vector<std::string_view> records = splitRecords(payload);
    if (records.size() > static_cast<std::size_t>(maximumRecords)) failDecoding(DecoderCase::tooManyRecords);

    std::optional<ProcessorRecord> found;
    // The loop goes on after a match, so a second processor record or a later record that does not
    // parse still fails the payload.
    for (std::string_view record : records) {
        std::optional<PropertyListValue> parsed = platform::parsePropertyList(record);
        if (!parsed) failDecoding(DecoderCase::invalidPropertyList);
        const auto* top = parsed->dictionary();
        // A record that parses but holds no processor dictionary is passed over without an error.
        if (top == nullptr || top->empty()) continue;
        auto processor = top->find("processor");
        if (processor == top->end() || processor->second.dictionary() == nullptr) continue;
        if (found) failDecoding(DecoderCase::ambiguousProcessorRecord);
        Date time = recordTime(*top, fallbackDate);
        found = ProcessorRecord{*processor->second.dictionary(), time};
    }
    if (!found) failDecoding(DecoderCase::missingProcessorRecord);

    std::vector<TelemetrySample> samples;
    for (const auto& [key, metric] : kPowerFields) {
        auto entry = found->processor.find(key);
        // A field may be absent, but one that is present with a bad value fails the whole decode.
        if (entry == found->processor.end()) continue;
        // For example, 2500 mW becomes 2.5 W.
        double watts = milliwatts(entry->second) / 1000.0;
        samples.push_back(TelemetrySample::make({.id = UUID::random(),
                                                 .metric = metric,
                                                 .value = watts,
                                                 .capturedAt = found->time,
                                                 .provenance = TelemetryProvenance::systemCounter,
                                                 .accuracy = TelemetryAccuracy::systemEstimate,
                                                 .confidence = kConfidence}));
    }
    if (samples.empty()) failDecoding(DecoderCase::missingPowerFields);
    return samples;
}

// The first fitting sample decides and the rest are not looked at. Capture times and duplicates
// play no part here, and an empty list yields plain transportOnly.
HardwareHelperCapabilities PowermetricsPowerDecoder::qualifiedCapabilities(const std::vector<TelemetrySample>& samples) {
    for (const TelemetrySample& sample : samples) {
        if (isAdmittedPowerMetric(sample.metric) && isSystemEstimate(sample)) {
            return HardwareHelperCapabilities::transportOnly().replacing(
                HardwareCapability::privilegedPowerSamples,
                {.availability = HardwareCapabilityAvailability::availableReadOnly,
                 .source = HardwareCapabilitySource::privilegedHelper,
                 .readback = HardwareReadbackRequirement::notApplicable,
                 .rollback = HardwareRollbackRequirement::notApplicable,
                 .validation = HardwareValidationLevel::hardwareTested});
        }
    }
    return HardwareHelperCapabilities::transportOnly();
}

Date PowermetricsSnapshotQualification::observedAt(const std::vector<TelemetrySample>& samples, Date launchedAt,
                                                   Date completedAt) {
    double launched = launchedAt.timeIntervalSinceReferenceDate;
    double completed = completedAt.timeIntervalSinceReferenceDate;
    // A run of exactly 4.0 seconds passes, as does one that completes at the instant it was
    // launched.
    if (!std::isfinite(launched) || !std::isfinite(completed) || completed < launched ||
        completed - launched > maximumExecutionDuration) {
        failQualification(QualificationCase::invalidExecutionWindow);
    }

    if (samples.empty() || samples.size() > kAdmittedMetricCount) failQualification(QualificationCase::invalidSampleSet);
    std::set<TelemetryMetric> metrics;
    for (const TelemetrySample& sample : samples) {
        // The insertion reports false for a metric already seen, so each metric may occur once. A
        // sample that names a channel is refused too, as these readings belong to no channel.
        if (!metrics.insert(sample.metric).second || !isAdmittedPowerMetric(sample.metric) || !isSystemEstimate(sample) ||
            sample.channelIdentifier || sample.channelName) {
            failQualification(QualificationCase::invalidSampleSet);
        }
    }

    Date capturedAt = samples.front().capturedAt;
    // Checking the first sample is enough, because the loop below requires the others to equal it.
    if (!std::isfinite(capturedAt.timeIntervalSinceReferenceDate)) failQualification(QualificationCase::inconsistentCaptureTime);
    for (const TelemetrySample& sample : samples) {
        if (sample.capturedAt != capturedAt) failQualification(QualificationCase::inconsistentCaptureTime);
    }

    double captured = capturedAt.timeIntervalSinceReferenceDate;
    // The skew widens the window on both sides: with launch at 100 and completion at 103, captures
    // from 99 to 104 are accepted.
    if (captured < launched - maximumClockSkew || captured > completed + maximumClockSkew) {
        failQualification(QualificationCase::captureOutsideExecutionWindow);
    }
    return capturedAt;
}

}  // namespace zolvat

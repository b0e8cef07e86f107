/*
 * Turns pairs of raw SMC reads into telemetry samples and hardware envelopes, or throws before
 * anything partial gets out. The temperature and fan entry points share one path: they check that
 * the supplied keys are exactly the set the catalog or the fan count calls for, put each pair in
 * capture order, test both passes for skew, and then send each pair through checkedPair for
 * cadence, decoding and range. The set checks come first because later steps look up entries
 * without testing for absence. No state is kept between calls, and the later read of a pair
 * supplies the reported value and time.
 */
#include "core/sensors/SMCSensorQualificationPolicy.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/sensors/SMCValueDecoder.hpp"

namespace zolvat {

namespace {

using SensorQualificationCase = SMCSensorQualificationError::Case;

// Two is also the number of passes: index 0 of an ordered pair is the first pass and index 1 the
// second, which withinSkew relies on.
constexpr std::size_t kReadsPerKey = 2;
constexpr double kMinimumCadence = 0.25;
constexpr double kMaximumCadence = 30.0;
constexpr double kSampleConfidence = 0.55;
// Applied before the fan count is cast to an integer, so the cast and the loops over fans work on
// a small number.
constexpr SMCPlausibleRange kFanCountRange{1, 8};
constexpr SMCPlausibleRange kFanLimitRange{0, 20000};

[[noreturn]] void failSensorQualification(SensorQualificationCase kind) { throw SMCSensorQualificationError(kind); }

// Sorts its own copy, so the caller's list keeps its order; reads with equal times stay as they
// were given.
std::vector<SMCRawReading> inCaptureOrder(std::vector<SMCRawReading> readings) {
    std::stable_sort(readings.begin(), readings.end(),
                     [](const auto& a, const auto& b) { return a.capturedAt < b.capturedAt; });
    return readings;
}

// Read count, keys, type, cadence, decoding and range, in that order; the reads in capture order.
std::vector<SMCRawReading> checkedPair(std::string_view key, const std::vector<SMCRawReading>& readings,
                                       const SMCPlausibleRange& range, std::pair<double, double>& values) {
    // Too few and too many reads are separate errors, and both must be ruled out before
    // readings[0] and readings[1] are touched.
    if (readings.size() < kReadsPerKey) failSensorQualification(SensorQualificationCase::insufficientReads);
    if (readings.size() > kReadsPerKey) failSensorQualification(SensorQualificationCase::invalidReadCount);
    if (readings[0].key != key || readings[1].key != key) failSensorQualification(SensorQualificationCase::keyMismatch);
    if (readings[0].dataType != readings[1].dataType) failSensorQualification(SensorQualificationCase::typeChanged);
    auto ordered = inCaptureOrder(readings);
    // Never negative for ordinary times, since the pair is sorted first. Reads at 10.0 and 10.5
    // give 0.5 and pass; 10.0 and 10.125 give 0.125 and fail as too close.
    double spacing = ordered[1].capturedAt.timeIntervalSince(ordered[0].capturedAt);
    // Written to hold only inside the bounds: a read stamped with no number has no cadence.
    if (!(spacing >= kMinimumCadence && spacing <= kMaximumCadence)) failSensorQualification(SensorQualificationCase::invalidCadence);
    // A decoder error leaves here unchanged, ahead of the range check.
    values = {SMCValueDecoder::decode(ordered[0]), SMCValueDecoder::decode(ordered[1])};
    if (!range.contains(values.first) || !range.contains(values.second)) failSensorQualification(SensorQualificationCase::implausibleValue);
    return ordered;
}

// A model counts as known if the catalog has either temperature entries or an entry for a single
// fan, so a model with only one of the two still qualifies.
bool isKnownModel(std::string_view modelIdentifier) {
    return !SMCReadOnlyCatalog::temperatureCandidates(modelIdentifier).empty() ||
           !SMCReadOnlyCatalog::fanCandidates(modelIdentifier, 1).empty();
}

// Needs a non-empty group whose lists all reach index `pass`; isConsistentSnapshot checks both
// first. Times 10.0, 10.5 and 11.0 span exactly 1.0 and pass, while a latest time of 11.5 fails.
bool withinSkew(const std::vector<std::vector<SMCRawReading>>& group, std::size_t pass) {
    // A time that is no number orders against nothing, so the earliest and latest could pass it by.
    for (const auto& readings : group) {
        if (!std::isfinite(readings[pass].capturedAt.timeIntervalSinceReferenceDate)) return false;
    }
    auto [earliest, latest] = std::minmax_element(group.begin(), group.end(), [&](const auto& a, const auto& b) {
        return a[pass].capturedAt < b[pass].capturedAt;
    });
    return (*latest)[pass].capturedAt.timeIntervalSince((*earliest)[pass].capturedAt) <=
           SMCSensorQualificationPolicy::maximumSnapshotSkew;
}

// The snapshot test compares by position and doesn't sort, so a pair delivered later read first
// would mix the two passes without this step.
std::vector<SMCRawReading> exactPairInOrder(const std::vector<SMCRawReading>& readings) {
    if (readings.size() != kReadsPerKey) failSensorQualification(SensorQualificationCase::invalidReadCount);
    return inCaptureOrder(readings);
}

// Index 0 with suffix "Mn" gives "F0Mn".
std::string fanKey(std::int64_t index, std::string_view suffix) { return "F" + std::to_string(index) + std::string(suffix); }

}  // namespace

// The sample takes the later read's value and time: 50 followed by 52 reports 52, with the first
// read serving only as confirmation. Each call draws a new random id, so qualifying the same reads
// twice gives two different ids.
TelemetrySample SMCSensorQualificationPolicy::qualify(const SMCSensorDescriptor& descriptor,
                                                      std::string_view modelIdentifier,
                                                      const std::vector<SMCRawReading>& readings) {
    if (!isKnownModel(modelIdentifier)) failSensorQualification(SensorQualificationCase::modelNotAllowlisted);
    std::pair<double, double> values;
    auto ordered = checkedPair(descriptor.key, readings, descriptor.plausibleRange, values);
    return TelemetrySample::make({.id = UUID::random(),
                                  .metric = descriptor.metric,
                                  .value = values.second,
                                  .capturedAt = ordered[1].capturedAt,
                                  .provenance = TelemetryProvenance::privilegedSensor,
                                  .accuracy = TelemetryAccuracy::sensorReading,
                                  .confidence = kSampleConfidence,
                                  .channelIdentifier = descriptor.channelIdentifier,
                                  .channelName = descriptor.channelName});
}

// Makes no model check, so callers do that themselves. With requireStableValue the decoded values
// must be exactly equal, with no tolerance, and a difference is reported as invalidFanRange.
std::pair<double, double> SMCSensorQualificationPolicy::qualifiedValues(std::string_view key,
                                                                        const std::vector<SMCRawReading>& readings,
                                                                        bool requireStableValue,
                                                                        const SMCPlausibleRange& plausibleRange) {
    std::pair<double, double> values;
    checkedPair(key, readings, plausibleRange, values);
    if (requireStableValue && values.first != values.second) failSensorQualification(SensorQualificationCase::invalidFanRange);
    return values;
}

// Each pass is measured on its own; the distance between the passes is left to the cadence check
// in checkedPair.
bool SMCSensorQualificationPolicy::isConsistentSnapshot(const std::vector<std::vector<SMCRawReading>>& group) {
    if (group.empty()) return false;
    for (const auto& readings : group) {
        if (readings.size() != kReadsPerKey) return false;
    }
    return withinSkew(group, 0) && withinSkew(group, 1);
}

SMCQualifiedTemperatureSet SMCSensorQualificationPolicy::qualifyTemperatures(
    std::string_view modelIdentifier, const std::map<std::string, std::vector<SMCRawReading>>& readingsByKey) {
    auto candidates = SMCReadOnlyCatalog::temperatureCandidates(modelIdentifier);
    if (candidates.empty()) failSensorQualification(SensorQualificationCase::modelNotAllowlisted);
    // Equal sizes refuse extra keys, and the loop below then catches a wrong key among the right
    // number. Once both pass, the at() calls further down find every candidate.
    if (readingsByKey.size() != candidates.size()) failSensorQualification(SensorQualificationCase::incompleteTemperatureSet);
    for (const auto& candidate : candidates) {
        if (!readingsByKey.contains(candidate.key)) failSensorQualification(SensorQualificationCase::incompleteTemperatureSet);
    }
    std::vector<std::vector<SMCRawReading>> group;
    for (const auto& candidate : candidates) group.push_back(exactPairInOrder(readingsByKey.at(candidate.key)));
    if (!isConsistentSnapshot(group)) failSensorQualification(SensorQualificationCase::inconsistentSnapshotWindow);

    SMCQualifiedTemperatureSet result;
    for (const auto& candidate : candidates) {
        result.samples.push_back(qualify(candidate, modelIdentifier, readingsByKey.at(candidate.key)));
    }
    result.hardware = SMCTemperatureCoveragePolicy::makeEnvelope(modelIdentifier, result.samples);
    return result;
}

SMCQualifiedFanSet SMCSensorQualificationPolicy::qualifyFans(std::string_view modelIdentifier,
                                                             const std::vector<SMCRawReading>& countReadings,
                                                             const std::map<std::int64_t, SMCFanReadingSet>& readingsByIndex) {
    // Stability isn't requested here, so that a count changing between reads is reported as
    // invalidFanCount below and not as invalidFanRange. Counts of 2 and 2 give two fans; 2.5 or 2
    // then 3 is refused.
    auto counts = qualifiedValues("FNum", countReadings, false, kFanCountRange);
    if (std::floor(counts.first) != counts.first || counts.first != counts.second) failSensorQualification(SensorQualificationCase::invalidFanCount);
    auto count = static_cast<std::int64_t>(counts.first);
    auto descriptors = SMCReadOnlyCatalog::fanCandidates(modelIdentifier, count);
    if (static_cast<std::int64_t>(descriptors.size()) != count) failSensorQualification(SensorQualificationCase::modelNotAllowlisted);
    // The size together with the loop proves the indices are exactly 0 to count - 1, with no gap
    // and no extra fan.
    if (static_cast<std::int64_t>(readingsByIndex.size()) != count) failSensorQualification(SensorQualificationCase::incompleteFanSet);
    for (std::int64_t index = 0; index < count; ++index) {
        if (!readingsByIndex.contains(index)) failSensorQualification(SensorQualificationCase::incompleteFanSet);
    }

    // The count reads belong to the same snapshot as the fans they describe, so two fans make 1 +
    // 2 * 3 = 7 lists.
    std::vector<std::vector<SMCRawReading>> group{exactPairInOrder(countReadings)};
    for (std::int64_t index = 0; index < count; ++index) {
        const auto& fan = readingsByIndex.at(index);
        for (const auto* readings : {&fan.current, &fan.recommendedMinimum, &fan.recommendedMaximum}) {
            group.push_back(exactPairInOrder(*readings));
        }
    }
    if (!isConsistentSnapshot(group)) failSensorQualification(SensorQualificationCase::inconsistentSnapshotWindow);

    SMCQualifiedFanSet result;
    result.hardware.modelIdentifier = std::string(modelIdentifier);
    for (std::int64_t index = 0; index < count; ++index) {
        const auto& fan = readingsByIndex.at(index);
        auto sample = qualify(descriptors[static_cast<std::size_t>(index)], modelIdentifier, fan.current);
        double minimum = qualifiedValues(fanKey(index, "Mn"), fan.recommendedMinimum, true, kFanLimitRange).second;
        double maximum = qualifiedValues(fanKey(index, "Mx"), fan.recommendedMaximum, true, kFanLimitRange).second;
        // Equal limits are refused as well: 1200 and 1200 leave no range.
        if (!(minimum < maximum)) failSensorQualification(SensorQualificationCase::invalidFanRange);
        // Copies sample.value before the next line moves the sample away, so these two lines must
        // keep their order.
        result.hardware.fans.push_back({index, minimum, maximum, sample.value});
        result.samples.push_back(std::move(sample));
    }
    return result;
}

}  // namespace zolvat

/*
 * Compares a set of temperature samples with the channels expected for a machine and records the
 * result, per family, as an envelope. makeEnvelope holds all the rules; validate rebuilds the
 * envelope from the samples and demands equality, and validateComplete and aggregates both start
 * with validate, so an envelope is never used with samples it doesn't match. Expected channels
 * come from the catalog, or from the samples themselves when every one is a hwmon channel. The
 * coding functions at the end carry the envelope's fields through shared tables.
 */
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/RecordCoding.hpp"
#include "core/sensors/HwmonChannelRecords.hpp"
#include "core/sensors/SMCReadOnlyCatalog.hpp"

namespace zolvat {

namespace {

using CoverageCase = SMCTemperatureCoverageError::Case;

// Listed in the order of the enumerators. A new family also needs an entry in
// allTemperatureSensorFamilies, which makeEnvelope walks, and a case in metric().
constexpr std::array<std::string_view, 2> kSensorFamilyNames{"cpu", "gpu"};

// One table serves both encode and decode, so the two directions can't drift apart. The qualified
// count has no field because it is derived from the identifier list.
const auto kSensorCoverageFields = recordFields<TemperatureSensorCoverage>(
    field("family", &TemperatureSensorCoverage::family),
    field("expectedChannelCount", &TemperatureSensorCoverage::expectedChannelCount),
    field("qualifiedChannelIdentifiers", &TemperatureSensorCoverage::qualifiedChannelIdentifiers));

const auto kTemperatureEnvelopeFields = recordFields<TemperatureHardwareEnvelope>(
    field("modelIdentifier", &TemperatureHardwareEnvelope::modelIdentifier),
    field("coverage", &TemperatureHardwareEnvelope::coverage));

bool isTemperature(TelemetryMetric metric) {
    return metric == TelemetryMetric::cpuTemperature || metric == TelemetryMetric::gpuTemperature;
}

// The empty test matters because all_of is true for an empty list. One sample from another source
// makes the whole set non-hwmon, and it is then held to the catalog.
bool allHwmonChannels(const std::vector<TelemetrySample>& samples) {
    return !samples.empty() && std::all_of(samples.begin(), samples.end(), [](const TelemetrySample& sample) {
        return HwmonChannelRecords::isHwmonChannel(sample.channelIdentifier);
    });
}

// The model's catalog entries; for hwmon's channels, which no catalog lists, the channels read.
std::vector<SMCSensorDescriptor> candidatesFor(std::string_view modelIdentifier, const std::vector<TelemetrySample>& samples) {
    if (!allHwmonChannels(samples)) return SMCReadOnlyCatalog::temperatureCandidates(modelIdentifier);
    std::vector<SMCSensorDescriptor> candidates;
    for (const auto& sample : samples) {
        if (!isTemperature(sample.metric)) continue;
        // Only the metric and the channel identifier count here, as makeEnvelope reads nothing
        // else from a candidate.
        candidates.push_back({"", sample.metric, *sample.channelIdentifier, sample.channelName.value_or(""), {}});
    }
    return candidates;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(TemperatureSensorFamily, kSensorFamilyNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(TemperatureSensorFamily)

TelemetryMetric metric(TemperatureSensorFamily family) {
    // Everything other than cpu maps to the gpu metric, so a third family would be miscounted
    // until it gets its own branch.
    return family == TemperatureSensorFamily::cpu ? TelemetryMetric::cpuTemperature : TelemetryMetric::gpuTemperature;
}


TemperatureHardwareEnvelope SMCTemperatureCoveragePolicy::makeEnvelope(std::string_view modelIdentifier,
                                                                       const std::vector<TelemetrySample>& samples) {
    const bool hwmon = allHwmonChannels(samples);
    auto candidates = candidatesFor(modelIdentifier, samples);
    // Hwmon samples with no temperature metric also leave the candidates empty; they are let
    // through here so that the metric check below names the real problem. An unknown model is
    // reported ahead of an empty sample list.
    if (candidates.empty() && !hwmon) throw SMCTemperatureCoverageError(CoverageCase::unsupportedModel);
    if (samples.empty()) throw SMCTemperatureCoverageError(CoverageCase::noQualifiedSamples);
    for (const auto& sample : samples) {
        if (!isTemperature(sample.metric)) throw SMCTemperatureCoverageError(CoverageCase::unexpectedMetric);
    }
    std::set<std::string> seen;
    for (const auto& sample : samples) {
        // The presence test runs before the dereference, and the later loops dereference the
        // identifier on the strength of it. insert() reports false for an identifier already seen.
        if (!sample.channelIdentifier || !seen.insert(*sample.channelIdentifier).second) {
            throw SMCTemperatureCoverageError(CoverageCase::missingOrDuplicateChannel);
        }
    }
    std::map<std::string, TelemetryMetric, std::less<>> candidateMetric;
    for (const auto& candidate : candidates) candidateMetric.emplace(candidate.channelIdentifier, candidate.metric);
    for (const auto& sample : samples) {
        auto found = candidateMetric.find(*sample.channelIdentifier);
        // A known channel reporting the other family's metric is refused too, so a gpu reading
        // can't count towards cpu coverage.
        if (found == candidateMetric.end() || found->second != sample.metric) {
            throw SMCTemperatureCoverageError(CoverageCase::unknownChannel);
        }
    }
    // A time that is no number orders against nothing, so the earliest and latest could pass it by.
    for (const auto& sample : samples) {
        if (!std::isfinite(sample.capturedAt.timeIntervalSinceReferenceDate)) {
            throw SMCTemperatureCoverageError(CoverageCase::inconsistentCaptureWindow);
        }
    }
    auto [earliest, latest] = std::minmax_element(samples.begin(), samples.end(), [](const auto& a, const auto& b) {
        return a.capturedAt < b.capturedAt;
    });
    // The list is known to be non-empty by now, so both iterators are valid. A span of exactly 1.0
    // is accepted.
    if (latest->capturedAt.timeIntervalSince(earliest->capturedAt) >
        maximumCaptureSkew) {
        throw SMCTemperatureCoverageError(CoverageCase::inconsistentCaptureWindow);
    }

    TemperatureHardwareEnvelope envelope{std::string(modelIdentifier), {}};
    for (TemperatureSensorFamily family : allTemperatureSensorFamilies) {
        TemperatureSensorCoverage coverage{family, 0, {}};
        // Expected counts come from the candidates and qualified ones from the samples. With four
        // cpu candidates and samples on three of them, the envelope records 3 of 4; partial
        // coverage is no error here, only in validateComplete.
        coverage.expectedChannelCount = std::count_if(candidates.begin(), candidates.end(), [&](const auto& candidate) {
            return candidate.metric == metric(family);
        });
        for (const auto& sample : samples) {
            if (sample.metric == metric(family)) coverage.qualifiedChannelIdentifiers.push_back(*sample.channelIdentifier);
        }
        if (hwmon && coverage.expectedChannelCount == 0) continue;  // a family this machine has no sensor of
        // Sorting makes the envelope independent of sample order, which the equality test in
        // validate needs.
        std::sort(coverage.qualifiedChannelIdentifiers.begin(), coverage.qualifiedChannelIdentifiers.end());
        envelope.coverage.push_back(std::move(coverage));
    }
    return envelope;
}

void SMCTemperatureCoveragePolicy::validate(const TemperatureHardwareEnvelope& envelope,
                                            const std::vector<TelemetrySample>& samples) {
    // Samples that break a rule throw makeEnvelope's own error; inconsistentEnvelope means the
    // samples are acceptable but produce a different envelope.
    if (makeEnvelope(envelope.modelIdentifier, samples) != envelope) {
        throw SMCTemperatureCoverageError(CoverageCase::inconsistentEnvelope);
    }
}

void SMCTemperatureCoveragePolicy::validateComplete(const TemperatureHardwareEnvelope& envelope,
                                                    const std::vector<TelemetrySample>& samples) {
    validate(envelope, samples);
    for (const auto& coverage : envelope.coverage) {
        // The lower bound is needed because 0 of 0 would otherwise pass as complete.
        if (coverage.expectedChannelCount < 1 || coverage.qualifiedChannelCount() != coverage.expectedChannelCount) {
            throw SMCTemperatureCoverageError(CoverageCase::incompleteCoverage);
        }
    }
}

std::vector<TemperatureSensorAggregate> SMCTemperatureCoveragePolicy::aggregates(
    const TemperatureHardwareEnvelope& envelope, const std::vector<TelemetrySample>& samples) {
    validate(envelope, samples);
    std::vector<TemperatureSensorAggregate> result;
    for (const auto& coverage : envelope.coverage) {
        double sum = 0;
        double maximum = 0;
        std::size_t count = 0;
        Date observedAt;
        for (const auto& sample : samples) {
            if (sample.metric != metric(coverage.family)) continue;
            sum += sample.value;
            // The first sample always sets the maximum, so a lone reading of -5 gives -5 and not
            // the initial 0. Readings of 40, 50 and 60 give an average of 50 and a maximum of 60.
            if (count == 0 || sample.value > maximum) maximum = sample.value;
            if (count == 0 || sample.capturedAt > observedAt) observedAt = sample.capturedAt;
            ++count;
        }
        // Leaves out a family without samples, which also avoids dividing by zero.
        if (count == 0) continue;
        result.push_back({coverage.family, sum / static_cast<double>(count), maximum, coverage.qualifiedChannelCount(),
                          coverage.expectedChannelCount, observedAt});
    }
    return result;
}

void Coding<TemperatureSensorCoverage>::encode(Encoder& encoder, const TemperatureSensorCoverage& value) {
    kSensorCoverageFields.encode(encoder, value);
}
TemperatureSensorCoverage Coding<TemperatureSensorCoverage>::decode(const Decoder& decoder) {
    return kSensorCoverageFields.decode(decoder);
}

void Coding<TemperatureHardwareEnvelope>::encode(Encoder& encoder, const TemperatureHardwareEnvelope& value) {
    kTemperatureEnvelopeFields.encode(encoder, value);
}
TemperatureHardwareEnvelope Coding<TemperatureHardwareEnvelope>::decode(const Decoder& decoder) {
    return kTemperatureEnvelopeFields.decode(decoder);
}

}  // namespace zolvat

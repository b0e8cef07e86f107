/*
 * Condenses buffered telemetry into one JSON entry per metric. telemetrySummary walks the known
 * metrics, and metricSummary computes each entry from that metric's samples or returns nothing.
 */
#include "core/mcp/ZolvatMCPReadPayload.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "core/mcp/ZolvatMCPBridgeMessages.hpp"

namespace zolvat {

namespace {

using PayloadObject = ZolvatMCPJSONValue::Object;
using PayloadArray = ZolvatMCPJSONValue::Array;

// The set has already sorted the names and dropped repeats, so the order of the samples does not
// affect the array.
PayloadArray sortedNames(const std::set<std::string>& names) { return PayloadArray(names.begin(), names.end()); }

std::optional<ZolvatMCPJSONValue> metricSummary(const TelemetryBuffer& buffer, TelemetryMetric metric) {
    std::vector<TelemetrySample> samples = buffer.samplesFor(metric);
    std::optional<TelemetrySummary> summary = TelemetrySummary::make(samples);
    // front and back below need at least one sample, so emptiness is tested as well as the
    // summary.
    if (!summary || samples.empty()) return std::nullopt;

    double minimumConfidence = samples.front().confidence;
    std::set<std::string> accuracies;
    std::set<std::string> provenances;
    for (const auto& sample : samples) {
        minimumConfidence = std::min(minimumConfidence, sample.confidence);
        accuracies.emplace(toString(sample.accuracy));
        provenances.emplace(toString(sample.provenance));
    }
    // The latest capture time is taken from the last sample, which relies on samplesFor returning
    // the newest one last.
    return PayloadObject{
        {"accuracies", sortedNames(accuracies)},
        {"count", static_cast<long long>(summary->count)},
        {"latestCapturedAtMilliseconds",
         static_cast<long long>(ZolvatMCPBridgeProtocol::milliseconds(samples.back().capturedAt))},
        {"maximum", summary->maximum},
        {"median", summary->median},
        {"minimum", summary->minimum},
        {"minimumConfidence", minimumConfidence},
        {"p95", summary->percentile95},
        {"provenances", sortedNames(provenances)},
        {"unit", toString(unit(metric))},
    };
}

}  // namespace

namespace ZolvatMCPReadPayload {

ZolvatMCPJSONValue telemetrySummary(const TelemetryBuffer& buffer) {
    PayloadObject summary;
    for (TelemetryMetric metric : kAllTelemetryMetrics) {
        // A metric without samples is left out rather than written as null.
        if (auto entry = metricSummary(buffer, metric)) summary.emplace(toString(metric), std::move(*entry));
    }
    return summary;
}

}  // namespace ZolvatMCPReadPayload

}  // namespace zolvat

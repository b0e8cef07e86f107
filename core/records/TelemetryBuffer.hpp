#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Coding.hpp"
#include "core/records/TelemetrySample.hpp"
#include "core/records/TelemetrySampleList.hpp"
#include "core/records/TelemetrySummary.hpp"

namespace zolvat {

// What one append did to a buffer's list, for a view of the list kept elsewhere to follow it.
struct TelemetryAppendChange {
    std::uint64_t addition = 0;
    TelemetrySampleList::SharedSample sample;
    // The places of the samples the append pruned, possibly the new one's.
    std::vector<std::uint64_t> removedAdditions;
};

// The bounded history of telemetry. Every series (one metric on one channel, an absent channel
// being a series of its own) keeps at most `limitPerMetric` samples, so a chatty series never
// pushes a quiet one out.
struct TelemetryBuffer {
    // The limit the recorder uses, and the one a stored buffer with an unusable limit falls back to.
    static constexpr std::int64_t standardLimitPerMetric = 2880;

    std::int64_t limitPerMetric = standardLimitPerMetric;
    // In the order of addition; removals keep the order of the rest.
    TelemetrySampleList samples;

    TelemetryBuffer() = default;
    // Keeps the order given and prunes every series in it. A limit below 1 stops the program.
    explicit TelemetryBuffer(std::int64_t limitPerMetric, std::vector<TelemetrySample> samples = {});

    // Adds at the end, then cuts the sample's series back to the limit, dropping the oldest by
    // capture time (the first added among equal times) — possibly the new sample itself.
    void append(TelemetrySample sample);
    // The same, saying what it changed.
    TelemetryAppendChange appendReportingChange(TelemetrySample sample);

    // A buffer as stored: the samples as they are, unpruned; a limit outside 1...2880 becomes
    // 2880, so a damaged file cannot stop telemetry.
    static TelemetryBuffer fromStored(std::int64_t limitPerMetric, TelemetrySampleList samples);

    // A metric's samples on all channels, oldest capture first, equal times in buffer order.
    std::vector<TelemetrySample> samplesFor(TelemetryMetric metric) const;
    // Those of one channel; samples without a channel never match.
    std::vector<TelemetrySample> samplesFor(TelemetryMetric metric, std::string_view channelIdentifier) const;
    // The distinct channels of a metric, in ascending order.
    std::vector<std::string> channelIdentifiers(TelemetryMetric metric) const;
    std::optional<TelemetrySample> latestSample(TelemetryMetric metric) const;
    std::optional<TelemetrySummary> summary(TelemetryMetric metric) const;
    std::optional<TelemetrySummary> summary(TelemetryMetric metric, std::string_view channelIdentifier) const;

    bool operator==(const TelemetryBuffer&) const = default;
};

// {"limitPerMetric", "samples"}. Decoding keeps the samples as stored (the next append prunes),
// and a stored limit outside 1...2880 becomes 2880, so a damaged file cannot stop telemetry.
ZOLVAT_DECLARE_CODING(TelemetryBuffer)

}  // namespace zolvat

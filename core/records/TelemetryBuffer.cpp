/*
 * Stores telemetry samples in the order they were added and answers queries with copies sorted by
 * capture time. Pruning happens where samples are added, in the constructor and in
 * appendReportingChange(), one series at a time; the queries never change the list. latestSample()
 * and the summaries build on samplesFor(), so they share its order. Buffers read from storage come
 * in through fromStored(), which skips pruning.
 */
#include "core/records/TelemetryBuffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <set>

namespace zolvat {

TelemetryBuffer::TelemetryBuffer(std::int64_t limitPerMetric, std::vector<TelemetrySample> samples)
    : limitPerMetric(limitPerMetric) {
    if (limitPerMetric < 1) {
        std::cerr << "TelemetryBuffer: limitPerMetric must be at least 1\n";
        std::abort();
    }
    // Every series is pruned in the order it first occurs: a shared identifier can make one
    // series' pruning reach into another.
    std::vector<TelemetrySeriesKey> series;
    // The set only answers whether a key was seen; walking it would give key order, not the order
    // of first occurrence kept in the vector.
    std::set<TelemetrySeriesKey> seen;
    for (const auto& sample : samples) {
        TelemetrySeriesKey key = TelemetrySeriesKey::of(sample);
        if (seen.insert(key).second) series.push_back(std::move(key));
    }
    // The keys had to be collected before this move, which gives the samples away.
    this->samples = TelemetrySampleList(std::move(samples));
    for (const auto& key : series) this->samples.keepNewest(key, limitPerMetric);
}

void TelemetryBuffer::append(TelemetrySample sample) { (void)appendReportingChange(std::move(sample)); }

TelemetryAppendChange TelemetryBuffer::appendReportingChange(TelemetrySample sample) {
    // Taken before the sample is moved into the list, because the pruning below still needs it.
    TelemetrySeriesKey series = TelemetrySeriesKey::of(sample);
    TelemetryAppendChange change;
    change.addition = samples.push_back(std::move(sample));
    // Fetched before pruning: if the new sample is itself pruned, the last element would be a
    // different one. The shared handle stays usable after such a removal.
    change.sample = std::prev(samples.end()).shared();
    change.removedAdditions = samples.keepNewest(series, limitPerMetric);
    return change;
}

TelemetryBuffer TelemetryBuffer::fromStored(std::int64_t limitPerMetric, TelemetrySampleList samples) {
    // Starts from the default constructor, as the other one would prune and would abort on a limit
    // of 0. A stored 0 or 2881 leaves the default of 2880 in place.
    TelemetryBuffer buffer;
    if (limitPerMetric >= 1 && limitPerMetric <= standardLimitPerMetric) buffer.limitPerMetric = limitPerMetric;
    buffer.samples = std::move(samples);
    return buffer;
}

std::vector<TelemetrySample> TelemetryBuffer::samplesFor(TelemetryMetric metric) const {
    std::vector<TelemetrySample> out;
    for (const auto& sample : samples) {
        if (sample.metric == metric) out.push_back(sample);
    }
    // Samples may be added out of capture order, so the list's own order is not enough.
    std::stable_sort(out.begin(), out.end(),
                     [](const TelemetrySample& a, const TelemetrySample& b) { return a.capturedAt < b.capturedAt; });
    return out;
}

std::vector<TelemetrySample> TelemetryBuffer::samplesFor(TelemetryMetric metric,
                                                         std::string_view channelIdentifier) const {
    std::vector<TelemetrySample> out = samplesFor(metric);
    // Removing from the sorted result keeps its order, so no second sort is needed. The test for
    // an absent channel comes first because the comparison dereferences it.
    std::erase_if(out, [&](const TelemetrySample& s) {
        return !s.channelIdentifier || *s.channelIdentifier != channelIdentifier;
    });
    return out;
}

std::vector<std::string> TelemetryBuffer::channelIdentifiers(TelemetryMetric metric) const {
    std::vector<std::string> out;
    for (const auto& sample : samples) {
        if (sample.metric == metric && sample.channelIdentifier) out.push_back(*sample.channelIdentifier);
    }
    // unique() only drops neighbours that are equal, so it depends on this sort: b, a, b becomes
    // a, b, b and then a, b.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<TelemetrySample> TelemetryBuffer::latestSample(TelemetryMetric metric) const {
    auto series = samplesFor(metric);
    if (series.empty()) return std::nullopt;
    // Among samples with the same latest time, this is the one added last.
    return series.back();
}

std::optional<TelemetrySummary> TelemetryBuffer::summary(TelemetryMetric metric) const {
    // A metric without samples hands make() an empty vector, and its answer is returned unchanged.
    return TelemetrySummary::make(samplesFor(metric));
}

std::optional<TelemetrySummary> TelemetryBuffer::summary(TelemetryMetric metric,
                                                        std::string_view channelIdentifier) const {
    return TelemetrySummary::make(samplesFor(metric, channelIdentifier));
}

void Coding<TelemetryBuffer>::encode(Encoder& encoder, const TelemetryBuffer& value) {
    encoder.encode("limitPerMetric", value.limitPerMetric);
    encoder.encode("samples", value.samples);
}

TelemetryBuffer Coding<TelemetryBuffer>::decode(const Decoder& decoder) {
    // Decoded first, so a bad limit is reported ahead of a bad sample.
    // TelemetryHistoryDocument::decode() keeps to the same order.
    auto limit = decoder.decode<std::int64_t>("limitPerMetric");
    return TelemetryBuffer::fromStored(limit, decoder.decode<TelemetrySampleList>("samples"));
}

}  // namespace zolvat

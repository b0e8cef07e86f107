#include "core/records/TelemetryBuffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace zolvat {

TelemetryBuffer::TelemetryBuffer(std::int64_t limitPerMetric, std::vector<TelemetrySample> samples)
    : limitPerMetric(limitPerMetric), samples(std::move(samples)) {
    if (limitPerMetric < 1) {
        std::cerr << "TelemetryBuffer: limitPerMetric must be at least 1\n";
        std::abort();
    }
    std::vector<std::pair<TelemetryMetric, std::optional<std::string>>> series;
    for (const auto& sample : this->samples) {
        std::pair<TelemetryMetric, std::optional<std::string>> key{sample.metric, sample.channelIdentifier};
        if (std::find(series.begin(), series.end(), key) == series.end()) series.push_back(std::move(key));
    }
    for (const auto& [metric, channel] : series) prune(metric, channel);
}

void TelemetryBuffer::append(TelemetrySample sample) {
    TelemetryMetric metric = sample.metric;
    std::optional<std::string> channel = sample.channelIdentifier;
    samples.push_back(std::move(sample));
    prune(metric, channel);
}

void TelemetryBuffer::prune(TelemetryMetric metric, const std::optional<std::string>& channelIdentifier) {
    // The series is found by position, without copying its samples: a full history holds tens of
    // thousands, and every append prunes.
    std::vector<std::size_t> series;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].metric == metric && samples[i].channelIdentifier == channelIdentifier) series.push_back(i);
    }
    auto count = static_cast<std::int64_t>(series.size());
    if (count <= limitPerMetric) return;
    // A stored limit of 0 or less drops the whole series.
    auto dropCount = static_cast<std::size_t>(limitPerMetric <= 0 ? count : count - limitPerMetric);
    // The oldest by capture time, the first added among equal times.
    auto older = [&](std::size_t a, std::size_t b) {
        const Date& first = samples[a].capturedAt;
        const Date& second = samples[b].capturedAt;
        return first < second || (!(second < first) && a < b);
    };
    std::partial_sort(series.begin(), series.begin() + static_cast<std::ptrdiff_t>(dropCount), series.end(), older);
    std::vector<UUID> dropped;
    dropped.reserve(dropCount);
    for (std::size_t i = 0; i < dropCount; ++i) dropped.push_back(samples[series[i]].id);
    std::sort(dropped.begin(), dropped.end());
    std::erase_if(samples, [&](const TelemetrySample& s) { return std::binary_search(dropped.begin(), dropped.end(), s.id); });
}

std::vector<TelemetrySample> TelemetryBuffer::samplesFor(TelemetryMetric metric) const {
    std::vector<TelemetrySample> out;
    for (const auto& sample : samples) {
        if (sample.metric == metric) out.push_back(sample);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const TelemetrySample& a, const TelemetrySample& b) { return a.capturedAt < b.capturedAt; });
    return out;
}

std::vector<TelemetrySample> TelemetryBuffer::samplesFor(TelemetryMetric metric,
                                                         std::string_view channelIdentifier) const {
    std::vector<TelemetrySample> out = samplesFor(metric);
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
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<TelemetrySample> TelemetryBuffer::latestSample(TelemetryMetric metric) const {
    auto series = samplesFor(metric);
    if (series.empty()) return std::nullopt;
    return series.back();
}

std::optional<TelemetrySummary> TelemetryBuffer::summary(TelemetryMetric metric) const {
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
    auto limit = decoder.decode<std::int64_t>("limitPerMetric");
    auto samples = decoder.decode<std::vector<TelemetrySample>>("samples");
    TelemetryBuffer buffer;
    if (limit >= 1 && limit <= TelemetryBuffer::standardLimitPerMetric) buffer.limitPerMetric = limit;
    buffer.samples = std::move(samples);
    return buffer;
}

}  // namespace zolvat

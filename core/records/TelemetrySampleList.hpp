#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Coding.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

// One series of the telemetry history: a metric on one channel, an absent channel being a series
// of its own. The channel name plays no part.
struct TelemetrySeriesKey {
    TelemetryMetric metric = TelemetryMetric::batteryPercent;
    std::optional<std::string> channelIdentifier;

    static TelemetrySeriesKey of(const TelemetrySample& sample) { return {sample.metric, sample.channelIdentifier}; }

    auto operator<=>(const TelemetrySeriesKey&) const = default;
    bool operator==(const TelemetrySeriesKey&) const = default;
};

// The telemetry history's samples, read as a list in the order they were added. Each series is
// also kept in capture order and each sample under its identifier, so cutting a series back
// touches only the samples that leave: a full history holds tens of thousands of samples, and
// every append on the main loop prunes. The samples themselves are shared and never change, so a
// copy of the list, or a writer's view of it on another thread, holds no second copy of them. Two
// lists are equal when their samples are, in order.
class TelemetrySampleList {
public:
    using SharedSample = std::shared_ptr<const TelemetrySample>;

private:
    // Keyed by the order of addition, which removals leave as it is.
    using Entries = std::map<std::uint64_t, SharedSample>;

public:
    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = TelemetrySample;
        using difference_type = std::ptrdiff_t;
        using pointer = const TelemetrySample*;
        using reference = const TelemetrySample&;

        const_iterator() = default;
        explicit const_iterator(Entries::const_iterator position) : position_(position) {}

        reference operator*() const { return *position_->second; }
        pointer operator->() const { return position_->second.get(); }
        // The sample's place in the order of addition, which names it in the list.
        std::uint64_t addition() const { return position_->first; }
        const SharedSample& shared() const { return position_->second; }
        const_iterator& operator++() {
            ++position_;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(position_++); }
        const_iterator& operator--() {
            --position_;
            return *this;
        }
        const_iterator operator--(int) { return const_iterator(position_--); }
        bool operator==(const const_iterator&) const = default;

    private:
        Entries::const_iterator position_;
    };
    using iterator = const_iterator;
    using value_type = TelemetrySample;
    using size_type = std::size_t;

    TelemetrySampleList() = default;
    // In the order given; prunes nothing.
    explicit TelemetrySampleList(std::vector<TelemetrySample> samples);

    const_iterator begin() const { return const_iterator(entries_.begin()); }
    const_iterator end() const { return const_iterator(entries_.end()); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const TelemetrySample& front() const { return *entries_.begin()->second; }
    const TelemetrySample& back() const { return *entries_.rbegin()->second; }
    std::vector<TelemetrySample> toVector() const { return {begin(), end()}; }

    // Adds at the end; prunes nothing. Returns the sample's place in the order of addition.
    std::uint64_t push_back(TelemetrySample sample);
    // Cuts `series` back to `limit` samples: the oldest by capture time leave, the first added
    // among equal times, and with each of them every sample of the list that shares its
    // identifier. A limit of 0 or less empties the series. Returns the places of those that left.
    std::vector<std::uint64_t> keepNewest(const TelemetrySeriesKey& series, std::int64_t limit);

    bool operator==(const TelemetrySampleList& other) const;
    bool operator==(const std::vector<TelemetrySample>& other) const;

private:
    // A sample's place in its series: oldest capture first, then order of addition.
    struct SeriesPosition {
        Date capturedAt;
        std::uint64_t addition = 0;
        auto operator<=>(const SeriesPosition&) const = default;
        bool operator==(const SeriesPosition&) const = default;
    };

    void remove(std::uint64_t addition);

    Entries entries_;
    // Each series' positions in order. Samples mostly come in capture order, so a new one goes at
    // the end and the one that leaves first is at the front; a node per sample would hold three
    // times the memory.
    std::map<TelemetrySeriesKey, std::deque<SeriesPosition>> series_;
    std::unordered_multimap<UUID, std::uint64_t> additionsByID_;
    std::uint64_t nextAddition_ = 0;
};

// A JSON array of the samples in list order.
ZOLVAT_DECLARE_CODING(TelemetrySampleList)

}  // namespace zolvat

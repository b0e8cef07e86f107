/*
 * Keeps three indexes over the same samples in step: by order of addition, by series in capture
 * order, and by identifier. `push_back` enters a sample in all three, and `keepNewest` picks the
 * oldest of a series and passes them, with all that share their identifiers, to `remove`, which
 * clears all three. The addition number ties the indexes together and is not reused within a list.
 */
#include "core/records/TelemetrySampleList.hpp"

#include <algorithm>

namespace zolvat {

TelemetrySampleList::TelemetrySampleList(std::vector<TelemetrySample> samples) {
    for (TelemetrySample& sample : samples) push_back(std::move(sample));
}

std::uint64_t TelemetrySampleList::push_back(TelemetrySample sample) {
    const std::uint64_t addition = nextAddition_++;
    std::deque<SeriesPosition>& positions = series_[TelemetrySeriesKey::of(sample)];
    const SeriesPosition position{sample.capturedAt, addition};
    // A late sample is put in its place: after captures at 10 and 20, one at 15 goes between them.
    // Equal times stay in order of addition.
    positions.insert(std::upper_bound(positions.begin(), positions.end(), position), position);
    additionsByID_.insert({sample.id, addition});
    // Last, because the sample is moved away here and the other indexes read it first.
    entries_.insert(entries_.end(), {addition, std::make_shared<const TelemetrySample>(std::move(sample))});
    return addition;
}

std::vector<std::uint64_t> TelemetrySampleList::keepNewest(const TelemetrySeriesKey& series, std::int64_t limit) {
    std::vector<std::uint64_t> removed;
    auto found = series_.find(series);
    if (found == series_.end()) return removed;
    const auto count = static_cast<std::int64_t>(found->second.size());
    if (count <= limit) return removed;
    // With 5 samples, a limit of 3 drops 2, and a limit of -1 drops 5, not 6.
    const auto dropCount = static_cast<std::size_t>(limit <= 0 ? count : count - limit);
    // The leaving samples are chosen before any goes: a shared identifier may take others with it.
    std::vector<UUID> dropped;
    dropped.reserve(dropCount);
    auto position = found->second.begin();
    for (std::size_t i = 0; i < dropCount; ++i, ++position) dropped.push_back(entries_.at(position->addition)->id);
    for (const UUID& id : dropped) {
        // Searched afresh each round, as `remove` erases the entry just found. An identifier
        // listed twice finds nothing the second time.
        for (auto match = additionsByID_.find(id); match != additionsByID_.end(); match = additionsByID_.find(id)) {
            removed.push_back(match->second);
            remove(match->second);
        }
    }
    return removed;
}

void TelemetrySampleList::remove(std::uint64_t addition) {
    // The addition must be in the list; this is not checked.
    auto entry = entries_.find(addition);
    const TelemetrySample& sample = *entry->second;
    auto series = series_.find(TelemetrySeriesKey::of(sample));
    std::deque<SeriesPosition>& positions = series->second;
    positions.erase(std::lower_bound(positions.begin(), positions.end(), SeriesPosition{sample.capturedAt, addition}));
    // No empty series stays behind, so a key in `series_` means it has samples.
    if (series->second.empty()) series_.erase(series);
    auto [first, last] = additionsByID_.equal_range(sample.id);
    additionsByID_.erase(std::find_if(first, last, [&](const auto& byID) { return byID.second == addition; }));
    // Erased last, since `sample` refers into this entry.
    entries_.erase(entry);
}

bool TelemetrySampleList::operator==(const TelemetrySampleList& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
}

bool TelemetrySampleList::operator==(const std::vector<TelemetrySample>& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
}

void Coding<TelemetrySampleList>::encode(Encoder& encoder, const TelemetrySampleList& value) {
    JSONValue::Array array;
    array.reserve(value.size());
    int index = 0;
    for (const TelemetrySample& sample : value) {
        CodingPath path = encoder.codingPath();
        // Indexes count list positions from 0, not addition numbers, which have gaps after
        // removals.
        path.push_back(CodingKey::index(index++));
        Encoder nested(encoder.options(), std::move(path));
        Coding<TelemetrySample>::encode(nested, sample);
        array.push_back(nested.take());
    }
    encoder.value() = std::move(array);
}

TelemetrySampleList Coding<TelemetrySampleList>::decode(const Decoder& decoder) {
    return TelemetrySampleList(Coding<std::vector<TelemetrySample>>::decode(decoder));
}

}  // namespace zolvat

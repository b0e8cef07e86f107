/*
 * Keeps a bounded history of how peripheral counts change, and stores and restores it. Each
 * recording compares the new snapshot with the latest one kind by kind, appends an event for each
 * difference, and then makes the new snapshot the base for the next comparison. Decoding rebuilds
 * the timeline and accepts it only if its limit, event shapes and time order are ones that
 * recording could have left behind.
 */
#include "core/records/PeripheralTimeline.hpp"

#include <stdexcept>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 4> kChangeNames{"attached", "detached", "becameAvailable", "becameUnavailable"};

bool isValidLimit(std::int64_t limit) { return limit >= 1 && limit <= PeripheralTimeline::maximumEventLimit; }

// Availability is settled first, because only observed kinds carry a count. Two unobserved states
// give no change even when they differ, such as unsupported and then unavailable. Past the third
// test both sides are observed, so the counts can be dereferenced, which relies on observations
// that keep make's rule.
std::optional<PeripheralLifecycleChange> changeBetween(const PeripheralObservation& previous,
                                                       const PeripheralObservation& current) {
    bool wasObserved = previous.state == PeripheralObservationState::observed;
    bool isObserved = current.state == PeripheralObservationState::observed;
    if (!wasObserved && isObserved) return PeripheralLifecycleChange::becameAvailable;
    if (wasObserved && !isObserved) return PeripheralLifecycleChange::becameUnavailable;
    if (!wasObserved) return std::nullopt;
    if (*current.count > *previous.count) return PeripheralLifecycleChange::attached;
    if (*current.count < *previous.count) return PeripheralLifecycleChange::detached;
    return std::nullopt;
}

// Mirrors changeBetween for events read from storage: attached with 1 then 3 fits, attached with 3
// then 3 does not, and becameAvailable must have no previous count.
bool hasValidShape(PeripheralLifecycleChange change, const std::optional<std::int64_t>& previous,
                   const std::optional<std::int64_t>& current) {
    switch (change) {
        case PeripheralLifecycleChange::attached: return previous && current && *previous < *current;
        case PeripheralLifecycleChange::detached: return previous && current && *current < *previous;
        case PeripheralLifecycleChange::becameAvailable: return !previous && current;
        case PeripheralLifecycleChange::becameUnavailable: return previous && !current;
    }
    return false;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(PeripheralLifecycleChange, kChangeNames)

PeripheralTimeline::PeripheralTimeline(std::int64_t eventLimit) : eventLimit_(eventLimit) {
    if (!isValidLimit(eventLimit)) throw std::invalid_argument("PeripheralTimeline event limit outside 1...2048");
}

std::vector<PeripheralLifecycleEvent> PeripheralTimeline::record(const PeripheralSnapshot& snapshot,
                                                                 std::optional<UUID> missionID) {
    // The first snapshot is only a baseline: peripherals already present yield no attached events.
    if (!latestSnapshot_) {
        latestSnapshot_ = snapshot;
        return {};
    }
    // An equal time is accepted; only an earlier one is refused, before anything is changed.
    if (snapshot.capturedAt < latestSnapshot_->capturedAt) {
        throw PeripheralTimelineError(PeripheralTimelineError::Case::timestampMovedBackward);
    }

    std::vector<PeripheralLifecycleEvent> produced;
    for (PeripheralKind kind : allPeripheralKinds) {
        const auto& previous = latestSnapshot_->observation(kind);
        const auto& current = snapshot.observation(kind);
        auto change = changeBetween(previous, current);
        if (!change) continue;
        // One event stands for the whole difference of a kind, so going from 1 to 4 displays gives
        // a single attached event with both counts.
        produced.push_back(PeripheralLifecycleEvent{UUID::random(), kind, *change, previous.count, current.count,
                                                    snapshot.capturedAt, missionID});
    }

    // Must follow the loop, which still reads the old snapshot through references; replaced
    // earlier, the new snapshot would be compared with itself and give no events.
    latestSnapshot_ = snapshot;
    events_.insert(events_.end(), produced.begin(), produced.end());
    // Drops the oldest events beyond the limit. With a limit of 3, two events held and four
    // produced, the first three of the six go and the last three produced stay, while the caller
    // still gets all four.
    if (events_.size() > static_cast<std::size_t>(eventLimit_)) {
        events_.erase(events_.begin(), events_.end() - eventLimit_);
    }
    return produced;
}

ZOLVAT_DEFINE_RAW_TEXT_CODING(PeripheralLifecycleChange)

void Coding<PeripheralLifecycleEvent>::encode(Encoder& encoder, const PeripheralLifecycleEvent& value) {
    encoder.encode("id", value.id);
    encoder.encode("kind", value.kind);
    encoder.encode("change", value.change);
    encoder.encodeIfPresent("previousCount", value.previousCount);
    encoder.encodeIfPresent("currentCount", value.currentCount);
    encoder.encode("occurredAt", value.occurredAt);
    encoder.encodeIfPresent("missionID", value.missionID);
}

// Counts and shape are checked before the remaining members are read.
PeripheralLifecycleEvent Coding<PeripheralLifecycleEvent>::decode(const Decoder& decoder) {
    PeripheralLifecycleEvent event;
    event.previousCount = decoder.decodeIfPresent<std::int64_t>("previousCount");
    event.currentCount = decoder.decodeIfPresent<std::int64_t>("currentCount");
    for (const auto& count : {event.previousCount, event.currentCount}) {
        if (count && (*count < 0 || *count > maximumPeripheralCount)) {
            throw PeripheralTimelineError(PeripheralTimelineError::Case::invalidCount);
        }
    }
    event.change = decoder.decode<PeripheralLifecycleChange>("change");
    if (!hasValidShape(event.change, event.previousCount, event.currentCount)) {
        throw PeripheralTimelineError(PeripheralTimelineError::Case::invalidArchive);
    }
    event.id = decoder.decode<UUID>("id");
    event.kind = decoder.decode<PeripheralKind>("kind");
    event.occurredAt = decoder.decode<Date>("occurredAt");
    event.missionID = decoder.decodeIfPresent<UUID>("missionID");
    return event;
}

void Coding<PeripheralTimeline>::encode(Encoder& encoder, const PeripheralTimeline& value) {
    encoder.encode("eventLimit", value.eventLimit_);
    encoder.encodeIfPresent("latestSnapshot", value.latestSnapshot_);
    encoder.encode("events", value.events_);
}

PeripheralTimeline Coding<PeripheralTimeline>::decode(const Decoder& decoder) {
    PeripheralTimeline timeline;
    timeline.eventLimit_ = decoder.decode<std::int64_t>("eventLimit");
    // The public constructor's check is bypassed here, so a bad stored limit is reported as
    // invalidLimit rather than std::invalid_argument.
    if (!isValidLimit(timeline.eventLimit_)) throw PeripheralTimelineError(PeripheralTimelineError::Case::invalidLimit);
    timeline.latestSnapshot_ = decoder.decodeIfPresent<PeripheralSnapshot>("latestSnapshot");
    timeline.events_ = decoder.decode<std::vector<PeripheralLifecycleEvent>>("events");

    const auto& events = timeline.events_;
    bool consistent = true;
    // No events is consistent with or without a snapshot, as after a first recording or a cleared
    // history. Otherwise a snapshot must exist and be no older than the last event, since
    // recording stamps events with the time of the snapshot it then keeps.
    if (!events.empty()) {
        consistent = timeline.latestSnapshot_.has_value() &&
                     events.back().occurredAt <= timeline.latestSnapshot_->capturedAt &&
                     events.size() <= static_cast<std::size_t>(timeline.eventLimit_);
        // Equal neighbouring times are valid, because events of one recording share its time. The
        // loop is skipped once an earlier check has failed.
        for (std::size_t i = 1; consistent && i < events.size(); ++i) {
            consistent = events[i - 1].occurredAt <= events[i].occurredAt;
        }
    }
    if (!consistent) throw PeripheralTimelineError(PeripheralTimelineError::Case::invalidArchive);
    return timeline;
}

}  // namespace zolvat

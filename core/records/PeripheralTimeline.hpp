#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/records/PeripheralSnapshot.hpp"

namespace zolvat {

enum class PeripheralLifecycleChange { attached, detached, becameAvailable, becameUnavailable };

ZOLVAT_DECLARE_ENUM_TEXT(PeripheralLifecycleChange)

// One change of a peripheral kind between two snapshots. Made only by recording and decoding.
struct PeripheralLifecycleEvent {
    UUID id;
    PeripheralKind kind = PeripheralKind::display;
    PeripheralLifecycleChange change = PeripheralLifecycleChange::attached;
    std::optional<std::int64_t> previousCount;
    std::optional<std::int64_t> currentCount;
    Date occurredAt;
    std::optional<UUID> missionID;

    bool operator==(const PeripheralLifecycleEvent&) const = default;
};

// A bounded history of peripheral lifecycle events, diffed from successive snapshots.
class PeripheralTimeline {
public:
    static constexpr std::int64_t maximumEventLimit = 2048;

    // An empty timeline; a limit outside 1...2048 is a programming error (std::invalid_argument).
    explicit PeripheralTimeline(std::int64_t eventLimit);

    std::int64_t eventLimit() const { return eventLimit_; }
    const std::optional<PeripheralSnapshot>& latestSnapshot() const { return latestSnapshot_; }
    // Oldest first.
    const std::vector<PeripheralLifecycleEvent>& events() const { return events_; }

    // Diffs against the latest snapshot and returns every event this call produced, also those
    // trimmed at once. Throws timestampMovedBackward, leaving the timeline unchanged.
    std::vector<PeripheralLifecycleEvent> record(const PeripheralSnapshot& snapshot,
                                                 std::optional<UUID> missionID);
    // Clears the history but keeps the latest snapshot, so the next recording still diffs.
    void removeAllEvents() { events_.clear(); }

    bool operator==(const PeripheralTimeline&) const = default;

private:
    friend struct Coding<PeripheralTimeline>;
    PeripheralTimeline() = default;

    std::int64_t eventLimit_ = 1;
    std::optional<PeripheralSnapshot> latestSnapshot_;
    std::vector<PeripheralLifecycleEvent> events_;
};

ZOLVAT_DECLARE_CODING(PeripheralLifecycleChange)
ZOLVAT_DECLARE_CODING(PeripheralLifecycleEvent)
ZOLVAT_DECLARE_CODING(PeripheralTimeline)

}  // namespace zolvat

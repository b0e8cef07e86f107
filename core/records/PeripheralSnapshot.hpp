#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

// Declaration order is also the order in which the timeline emits its events.
enum class PeripheralKind { display, usb, thunderbolt, storage, audio, bluetooth, network };

inline constexpr std::array<PeripheralKind, 7> allPeripheralKinds{
    PeripheralKind::display, PeripheralKind::usb,       PeripheralKind::thunderbolt, PeripheralKind::storage,
    PeripheralKind::audio,   PeripheralKind::bluetooth, PeripheralKind::network,
};

ZOLVAT_DECLARE_ENUM_TEXT(PeripheralKind)

enum class PeripheralObservationState { observed, permissionRequired, unsupported, unavailable };

ZOLVAT_DECLARE_ENUM_TEXT(PeripheralObservationState)

// Shared by snapshots and the peripheral timeline.
class PeripheralTimelineError : public CaseError<PeripheralTimelineError> {
public:
    ZOLVAT_ERROR_CASES(
        invalidCount,
        countWithoutObservation,
        missingOrDuplicateKind,
        timestampMovedBackward,
        invalidLimit,
        invalidArchive)
    static constexpr std::string_view textPrefix = "PeripheralTimelineError.";
    using CaseError::CaseError;
};

// The most peripherals of one kind a count may claim.
inline constexpr std::int64_t maximumPeripheralCount = 1024;

// How many peripherals of one kind there were, or why they were not counted.
struct PeripheralObservation {
    PeripheralKind kind = PeripheralKind::display;
    PeripheralObservationState state = PeripheralObservationState::unavailable;
    std::optional<std::int64_t> count;

    // Throws invalidCount for a count outside 0...1024, then countWithoutObservation unless a
    // count is present exactly when the kind was observed.
    static PeripheralObservation make(PeripheralKind kind, PeripheralObservationState state,
                                      std::optional<std::int64_t> count);

    bool operator==(const PeripheralObservation&) const = default;
};

// Aggregate counts of one inventory: no names, identifiers or serial numbers.
struct PeripheralSnapshot {
    Date capturedAt;
    // One per kind, sorted by the kind's raw text.
    std::vector<PeripheralObservation> observations;

    // Throws missingOrDuplicateKind unless there is exactly one observation per kind.
    static PeripheralSnapshot make(Date capturedAt, std::vector<PeripheralObservation> observations);

    const PeripheralObservation& observation(PeripheralKind kind) const;

    bool operator==(const PeripheralSnapshot&) const = default;
};

ZOLVAT_DECLARE_CODING(PeripheralKind)
ZOLVAT_DECLARE_CODING(PeripheralObservationState)
ZOLVAT_DECLARE_CODING(PeripheralObservation)
ZOLVAT_DECLARE_CODING(PeripheralSnapshot)

}  // namespace zolvat

/*
 * Builds and codes peripheral observations and the snapshots that group them. Both factories check
 * their input and throw PeripheralTimelineError, and decoding first fills an unchecked record from
 * a field table, then passes it through the same factory. A snapshot made this way holds one
 * observation of each kind in a fixed order, which the lookup by kind depends on for finding an
 * answer.
 */
#include "core/records/PeripheralSnapshot.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 7> kPeripheralKindNames{
    "display", "usb", "thunderbolt", "storage", "audio", "bluetooth", "network",
};

constexpr std::array<std::string_view, 4> kPeripheralStateNames{"observed", "permissionRequired", "unsupported", "unavailable"};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(PeripheralKind, kPeripheralKindNames)

ZOLVAT_DEFINE_ENUM_TEXT(PeripheralObservationState, kPeripheralStateNames)

PeripheralObservation PeripheralObservation::make(PeripheralKind kind, PeripheralObservationState state,
                                                  std::optional<std::int64_t> count) {
    if (count && (*count < 0 || *count > maximumPeripheralCount)) {
        throw PeripheralTimelineError(PeripheralTimelineError::Case::invalidCount);
    }
    // A count of 0 is still a count: observed with 0 passes, while observed without a count, or
    // unavailable with 0, throws.
    if (count.has_value() != (state == PeripheralObservationState::observed)) {
        throw PeripheralTimelineError(PeripheralTimelineError::Case::countWithoutObservation);
    }
    return PeripheralObservation{kind, state, count};
}

PeripheralSnapshot PeripheralSnapshot::make(Date capturedAt, std::vector<PeripheralObservation> observations) {
    std::set<PeripheralKind> kinds;
    for (const auto& observation : observations) kinds.insert(observation.kind);
    // Both sizes are needed. Seven observations with display twice give only six kinds, and eight
    // observations covering all seven kinds pass the set check but not the first one.
    if (observations.size() != allPeripheralKinds.size() || kinds.size() != allPeripheralKinds.size()) {
        throw PeripheralTimelineError(PeripheralTimelineError::Case::missingOrDuplicateKind);
    }
    // Equality compares the vectors element by element, so a fixed order makes snapshots with the
    // same contents equal whatever order the caller used. By text, audio comes first and usb last,
    // unlike the enum's order.
    std::sort(observations.begin(), observations.end(), [](const auto& a, const auto& b) {
        return toString(a.kind) < toString(b.kind);
    });
    return PeripheralSnapshot{capturedAt, std::move(observations)};
}

// The reference points into this snapshot's vector and is valid only as long as that is. The throw
// is reached only by a snapshot filled without make, such as an empty one.
const PeripheralObservation& PeripheralSnapshot::observation(PeripheralKind kind) const {
    for (const auto& observation : observations) {
        if (observation.kind == kind) return observation;
    }
    throw std::logic_error("PeripheralSnapshot holds no observation of kind " + std::string(toString(kind)));
}

ZOLVAT_DEFINE_RAW_TEXT_CODING(PeripheralKind)
ZOLVAT_DEFINE_RAW_TEXT_CODING(PeripheralObservationState)

namespace {
const auto kObservationFields = recordFields<PeripheralObservation>(
    field("kind", &PeripheralObservation::kind), field("state", &PeripheralObservation::state),
    field("count", &PeripheralObservation::count));
const auto kPeripheralSnapshotFields = recordFields<PeripheralSnapshot>(
    field("capturedAt", &PeripheralSnapshot::capturedAt), field("observations", &PeripheralSnapshot::observations));
}  // namespace

void Coding<PeripheralObservation>::encode(Encoder& encoder, const PeripheralObservation& value) {
    kObservationFields.encode(encoder, value);
}

// Decoding runs the same checks as construction.
PeripheralObservation Coding<PeripheralObservation>::decode(const Decoder& decoder) {
    auto raw = kObservationFields.decode(decoder);
    return PeripheralObservation::make(raw.kind, raw.state, raw.count);
}

void Coding<PeripheralSnapshot>::encode(Encoder& encoder, const PeripheralSnapshot& value) {
    kPeripheralSnapshotFields.encode(encoder, value);
}

PeripheralSnapshot Coding<PeripheralSnapshot>::decode(const Decoder& decoder) {
    // The raw record may lack kinds or repeat them; make rejects that and sorts the rest, so the
    // stored order does not matter.
    auto raw = kPeripheralSnapshotFields.decode(decoder);
    return PeripheralSnapshot::make(raw.capturedAt, std::move(raw.observations));
}

}  // namespace zolvat

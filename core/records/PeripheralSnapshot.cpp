#include "core/records/PeripheralSnapshot.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

constexpr RawValueName<PeripheralKind> kKindNames[] = {
    {PeripheralKind::display, "display"}, {PeripheralKind::usb, "usb"},
    {PeripheralKind::thunderbolt, "thunderbolt"}, {PeripheralKind::storage, "storage"},
    {PeripheralKind::audio, "audio"}, {PeripheralKind::bluetooth, "bluetooth"},
    {PeripheralKind::network, "network"},
};

constexpr RawValueName<PeripheralObservationState> kStateNames[] = {
    {PeripheralObservationState::observed, "observed"},
    {PeripheralObservationState::permissionRequired, "permissionRequired"},
    {PeripheralObservationState::unsupported, "unsupported"},
    {PeripheralObservationState::unavailable, "unavailable"},
};

constexpr RawValueName<PeripheralTimelineError::Case> kErrorNames[] = {
    {PeripheralTimelineError::Case::invalidCount, "invalidCount"},
    {PeripheralTimelineError::Case::countWithoutObservation, "countWithoutObservation"},
    {PeripheralTimelineError::Case::missingOrDuplicateKind, "missingOrDuplicateKind"},
    {PeripheralTimelineError::Case::timestampMovedBackward, "timestampMovedBackward"},
    {PeripheralTimelineError::Case::invalidLimit, "invalidLimit"},
    {PeripheralTimelineError::Case::invalidArchive, "invalidArchive"},
};

}  // namespace

std::string_view toString(PeripheralKind kind) { return rawValueText(kKindNames, kind); }
template <>
std::optional<PeripheralKind> fromString<PeripheralKind>(std::string_view text) {
    return rawValueFrom(kKindNames, text);
}

std::string_view toString(PeripheralObservationState state) { return rawValueText(kStateNames, state); }
template <>
std::optional<PeripheralObservationState> fromString<PeripheralObservationState>(std::string_view text) {
    return rawValueFrom(kStateNames, text);
}

std::string_view toString(PeripheralTimelineError::Case kind) { return rawValueText(kErrorNames, kind); }

PeripheralTimelineError::PeripheralTimelineError(Case kind)
    : Error("PeripheralTimelineError." + std::string(toString(kind))), kind_(kind) {}

PeripheralObservation PeripheralObservation::make(PeripheralKind kind, PeripheralObservationState state,
                                                  std::optional<std::int64_t> count) {
    if (count && (*count < 0 || *count > maximumPeripheralCount)) {
        throw PeripheralTimelineError(PeripheralTimelineError::Case::invalidCount);
    }
    if (count.has_value() != (state == PeripheralObservationState::observed)) {
        throw PeripheralTimelineError(PeripheralTimelineError::Case::countWithoutObservation);
    }
    return PeripheralObservation{kind, state, count};
}

PeripheralSnapshot PeripheralSnapshot::make(Date capturedAt, std::vector<PeripheralObservation> observations) {
    std::set<PeripheralKind> kinds;
    for (const auto& observation : observations) kinds.insert(observation.kind);
    if (observations.size() != allPeripheralKinds.size() || kinds.size() != allPeripheralKinds.size()) {
        throw PeripheralTimelineError(PeripheralTimelineError::Case::missingOrDuplicateKind);
    }
    std::sort(observations.begin(), observations.end(), [](const auto& a, const auto& b) {
        return toString(a.kind) < toString(b.kind);
    });
    return PeripheralSnapshot{capturedAt, std::move(observations)};
}

const PeripheralObservation& PeripheralSnapshot::observation(PeripheralKind kind) const {
    for (const auto& observation : observations) {
        if (observation.kind == kind) return observation;
    }
    throw std::logic_error("PeripheralSnapshot holds no observation of kind " + std::string(toString(kind)));
}

ZOLVAT_DEFINE_RAW_VALUE_CODING(PeripheralKind)
ZOLVAT_DEFINE_RAW_VALUE_CODING(PeripheralObservationState)

namespace {
const auto kObservationFields = recordFields<PeripheralObservation>(
    field("kind", &PeripheralObservation::kind), field("state", &PeripheralObservation::state),
    field("count", &PeripheralObservation::count));
const auto kSnapshotFields = recordFields<PeripheralSnapshot>(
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
    kSnapshotFields.encode(encoder, value);
}

PeripheralSnapshot Coding<PeripheralSnapshot>::decode(const Decoder& decoder) {
    auto raw = kSnapshotFields.decode(decoder);
    return PeripheralSnapshot::make(raw.capturedAt, std::move(raw.observations));
}

}  // namespace zolvat

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/records/PeripheralSnapshot.hpp"
#include "core/records/PeripheralTimeline.hpp"

namespace zolvat {

// The captions the cockpit and the evidence report share for the aggregate peripheral evidence.
std::string peripheralKindTitle(PeripheralKind kind);
std::string peripheralChangeTitle(PeripheralLifecycleChange change);
// The value shown for one observation: the count with the locale's grouping when it was observed.
std::string peripheralObservationText(PeripheralObservationState state, std::optional<std::int64_t> count);

}  // namespace zolvat

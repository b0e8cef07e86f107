#pragma once

#include <cstdint>
#include <optional>

#include "base/Coding.hpp"

namespace zolvat {

// The four-level thermal scale shared by the safety snapshot, the thermal evidence and the
// energy guardian. Ordered by raw value, so the built-in comparisons rank the pressure.
enum class ThermalPressure : int {
    nominal = 0,
    fair = 1,
    serious = 2,
    critical = 3,
};

inline int rawValue(ThermalPressure pressure) { return static_cast<int>(pressure); }
// nullopt outside 0...3.
std::optional<ThermalPressure> thermalPressureFromRawValue(std::int64_t rawValue);

// Written as the integer raw value, never as a name.
ZOLVAT_DECLARE_CODING(ThermalPressure)

}  // namespace zolvat

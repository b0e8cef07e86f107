#pragma once

#include <optional>

#include "base/Coding.hpp"
#include "core/missions/ThermalPressure.hpp"

namespace zolvat {

// The machine's condition at one safety evaluation.
struct SafetySnapshot {
    // Absent when no charge is to be judged (the battery floor is switched off).
    std::optional<double> batteryPercent;
    bool isOnBattery = false;
    ThermalPressure thermalPressure = ThermalPressure::nominal;
    bool emergencyStopRequested = false;

    // Clamps the charge into 0...100 (NaN becomes 0); decoding keeps the stored value as it is.
    static SafetySnapshot make(std::optional<double> batteryPercent, bool isOnBattery, ThermalPressure thermalPressure,
                               bool emergencyStopRequested);

    bool operator==(const SafetySnapshot&) const = default;
};

ZOLVAT_DECLARE_CODING(SafetySnapshot)

}  // namespace zolvat

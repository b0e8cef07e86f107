#pragma once

#include <optional>
#include <string_view>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/missions/ThermalPressure.hpp"

namespace zolvat {

// What a reported thermal pressure means for performance, in fixed words.
enum class ThermalPerformanceInterpretation {
    normalLimits,
    slightlyElevated,
    performanceReductionReported,
    significantPerformanceImpactReported,
};

ZOLVAT_DECLARE_ENUM_TEXT(ThermalPerformanceInterpretation)

// The thermal pressure the system reported at one moment; no measured clock or temperature.
struct ThermalPerformanceEvidence {
    ThermalPressure pressure = ThermalPressure::nominal;
    Date observedAt;

    // The n-th pressure level gives the n-th interpretation.
    ThermalPerformanceInterpretation interpretation() const {
        return static_cast<ThermalPerformanceInterpretation>(rawValue(pressure));
    }
    bool reportsPerformanceReduction() const { return pressure > ThermalPressure::fair; }

    bool operator==(const ThermalPerformanceEvidence&) const = default;
};

ZOLVAT_DECLARE_CODING(ThermalPerformanceInterpretation)
ZOLVAT_DECLARE_CODING(ThermalPerformanceEvidence)

}  // namespace zolvat

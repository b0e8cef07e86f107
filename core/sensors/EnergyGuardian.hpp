#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"
#include "core/missions/ThermalPressure.hpp"

namespace zolvat {

enum class EnergyGuardianState { nominal, lowPower, batteryConservation, thermalMitigation, emergency };
ZOLVAT_DECLARE_ENUM_TEXT(EnergyGuardianState)
// How much slower the application polls in this state (1, 2 or 4).
double samplingIntervalMultiplier(EnergyGuardianState state);

// One evaluation's input.
struct EnergyGuardianSnapshot {
    std::optional<double> batteryPercent;  // clamped to 0...100, NaN to 0
    bool isOnBattery = false;
    bool lowPowerModeEnabled = false;
    ThermalPressure thermalPressure = ThermalPressure::nominal;

    EnergyGuardianSnapshot() = default;
    EnergyGuardianSnapshot(std::optional<double> batteryPercent, bool isOnBattery, bool lowPowerModeEnabled,
                           ThermalPressure thermalPressure);
    bool operator==(const EnergyGuardianSnapshot&) const = default;
};

// Classifies the energy situation. A battery latch with hysteresis keeps conservation on until
// the level has recovered by the margin, and a thermal state ends only after
// `thermalRecoverySampleCount` calm evaluations in a row.
class EnergyGuardian {
public:
    // Clamps the floor to 0...100 (NaN 0), raises the margin to at least 1 (NaN 1) and the count
    // to at least 1.
    EnergyGuardian(double batteryFloorPercent, double batteryRecoveryMarginPercent,
                   std::int64_t thermalRecoverySampleCount);

    EnergyGuardianState state() const { return state_; }
    double batteryFloorPercent() const { return batteryFloorPercent_; }
    double batteryRecoveryMarginPercent() const { return batteryRecoveryMarginPercent_; }
    std::int64_t thermalRecoverySampleCount() const { return thermalRecoverySampleCount_; }

    EnergyGuardianState evaluate(const EnergyGuardianSnapshot& snapshot);

    bool operator==(const EnergyGuardian&) const = default;

private:
    EnergyGuardianState state_ = EnergyGuardianState::nominal;
    double batteryFloorPercent_ = 0;
    double batteryRecoveryMarginPercent_ = 1;
    std::int64_t thermalRecoverySampleCount_ = 1;
    bool batteryConservationLatched_ = false;
    std::int64_t thermalRecoverySamples_ = 0;
};

ZOLVAT_DECLARE_CODING(EnergyGuardianState)

}  // namespace zolvat

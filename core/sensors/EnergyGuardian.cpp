/*
 * Classifies battery level, low power mode and thermal pressure into one energy state, and maps
 * that state to a polling multiplier. Each evaluation depends on the ones before it through the
 * battery latch, the calm-sample counter and the last state, so snapshots must be passed in the
 * order they were taken. Thermal states outrank battery conservation, which outranks low power
 * mode.
 */
#include "core/sensors/EnergyGuardian.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 5> kEnergyGuardianStateNames{"nominal", "lowPower", "batteryConservation",
                                                      "thermalMitigation", "emergency"};

// NaN is handled first because std::clamp would hand it back unchanged. Infinities end up at 0 or
// 100.
double clampPercent(double value) { return std::isnan(value) ? 0 : std::clamp(value, 0.0, 100.0); }

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(EnergyGuardianState, kEnergyGuardianStateNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(EnergyGuardianState)

double samplingIntervalMultiplier(EnergyGuardianState state) {
    switch (state) {
        case EnergyGuardianState::nominal: return 1;
        case EnergyGuardianState::lowPower:
        case EnergyGuardianState::batteryConservation: return 2;
        case EnergyGuardianState::thermalMitigation:
        case EnergyGuardianState::emergency: return 4;
    }
    // Reached only by a value outside the enumerators.
    return 1;
}

EnergyGuardianSnapshot::EnergyGuardianSnapshot(std::optional<double> batteryPercent, bool isOnBattery,
                                               bool lowPowerModeEnabled, ThermalPressure thermalPressure)
    : batteryPercent(batteryPercent ? std::optional<double>(clampPercent(*batteryPercent)) : std::nullopt),
      isOnBattery(isOnBattery),
      lowPowerModeEnabled(lowPowerModeEnabled),
      thermalPressure(thermalPressure) {}

EnergyGuardian::EnergyGuardian(double batteryFloorPercent, double batteryRecoveryMarginPercent,
                               std::int64_t thermalRecoverySampleCount)
    : batteryFloorPercent_(clampPercent(batteryFloorPercent)),
      batteryRecoveryMarginPercent_(std::isnan(batteryRecoveryMarginPercent) ? 1
                                                                            : std::max(1.0, batteryRecoveryMarginPercent)),
      thermalRecoverySampleCount_(std::max<std::int64_t>(1, thermalRecoverySampleCount)) {}

EnergyGuardianState EnergyGuardian::evaluate(const EnergyGuardianSnapshot& snapshot) {
    // The latch is updated before the thermal returns, so it is current when a thermal state ends.
    // External power or an unknown level releases it at once.
    if (!snapshot.isOnBattery || !snapshot.batteryPercent) {
        batteryConservationLatched_ = false;
    } else if (batteryConservationLatched_) {
        // With a floor of 20 and a margin of 5, the latch sets at 20, holds at 24.9 and releases
        // at 25.
        batteryConservationLatched_ = *snapshot.batteryPercent < batteryFloorPercent_ + batteryRecoveryMarginPercent_;
    } else {
        batteryConservationLatched_ = *snapshot.batteryPercent <= batteryFloorPercent_;
    }

    if (snapshot.thermalPressure == ThermalPressure::serious) {
        thermalRecoverySamples_ = 0;
        return state_ = EnergyGuardianState::thermalMitigation;
    }
    if (snapshot.thermalPressure == ThermalPressure::critical) {
        thermalRecoverySamples_ = 0;
        return state_ = EnergyGuardianState::emergency;
    }
    if (state_ == EnergyGuardianState::thermalMitigation || state_ == EnergyGuardianState::emergency) {
        // The counter returns to 0 once it reaches the recovery count, so it cannot overflow.
        ++thermalRecoverySamples_;
        // With a recovery count of 3, the first two calm evaluations return thermalMitigation,
        // even after an emergency, and the third falls through to the battery checks. A serious or
        // critical sample in between restarts the count.
        if (thermalRecoverySamples_ < thermalRecoverySampleCount_) return state_ = EnergyGuardianState::thermalMitigation;
    }
    thermalRecoverySamples_ = 0;
    if (batteryConservationLatched_) return state_ = EnergyGuardianState::batteryConservation;
    if (snapshot.lowPowerModeEnabled) return state_ = EnergyGuardianState::lowPower;
    return state_ = EnergyGuardianState::nominal;
}

}  // namespace zolvat

#pragma once

#include <optional>
#include <string>

#include "app/audio/AudioRouter.hpp"
#include "app/brightness/DisplayBrightnessMonitoring.hpp"
#include "core/missions/ThermalPressure.hpp"
#include "core/records/PresencePolicy.hpp"
#include "core/records/TelemetrySample.hpp"
#include "core/sensors/BatteryChargeEstimation.hpp"
#include "core/sensors/BatteryElectricalTelemetry.hpp"
#include "core/sensors/EnergyGuardian.hpp"

namespace zolvat {

struct TelemetryBuffer;

// The short texts the cockpit shows for observed state. Each takes the values it shows, so a view
// passes what it read from the controller and its monitors while rendering; none keeps state.
namespace status {

std::string guardianTitle(EnergyGuardianState state);
std::string guardianExplanation(EnergyGuardianState state);
std::string powerSourceTitle(bool isOnBattery, bool isCharging);

// The value prefers the system's time to full; the detail prefers our own observed rate.
std::string chargeEstimateValue(bool isCharging, std::optional<int> systemTimeToFullMinutes,
                                const std::optional<BatteryChargeEstimate>& estimate);
std::string chargeEstimateDetail(bool isCharging, std::optional<int> systemTimeToFullMinutes,
                                 const std::optional<BatteryChargeEstimate>& estimate);

std::string batteryPowerValue(const std::optional<BatteryElectricalReading>& reading);
std::string batteryFlowDetail(const std::optional<BatteryElectricalReading>& reading);
std::string batteryDirectionCaption(BatteryElectricalDirection direction);

std::string thermalInterpretationTitle(ThermalPressure pressure);
std::string presenceTitle(PresenceState state);
std::string roomModeStatusTitle(RoomSilenceRuntimeState state);
// The symbol and colour of Room mode's state: a warning where the sound cannot be silenced or
// given back.
struct RoomModeStatusLook {
    const char* symbol;
    const char* colour;
};
RoomModeStatusLook roomModeStatusLook(RoomSilenceRuntimeState state);
std::string ddcProbeSummary(const DDCCIExternalProbeState& state);

// Whether the buffer holds temperatures or fan speeds, which only the privileged helper supplies.
bool hasHelperSensorTelemetry(const TelemetryBuffer& buffer);
std::string telemetryCadenceSummary(const TelemetryBuffer& buffer, double samplingIntervalSeconds);

// Hours and minutes in the mission duration's style without seconds ("1 hr, 35 min", "10 min").
std::string hoursMinutesText(double seconds);

}  // namespace status
}  // namespace zolvat

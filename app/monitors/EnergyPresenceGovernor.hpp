#pragma once

#include "app/automation/EnergyProfile.hpp"
#include "app/brightness/DisplayBrightnessMonitoring.hpp"
#include "app/hardware/HardwareHelperManaging.hpp"
#include "app/monitors/AudioRouting.hpp"
#include "app/monitors/BatteryMonitoring.hpp"
#include "app/monitors/PresenceMonitoring.hpp"
#include "app/monitors/TelemetryRecording.hpp"
#include "app/monitors/ThermalMonitoring.hpp"
#include "base/Observable.hpp"
#include "base/UserDefaults.hpp"
#include "core/sensors/EnergyGuardian.hpp"

namespace zolvat {

// The monitors and outputs the governor reads and tunes; it owns none of them.
struct EnergyPresenceGovernorServices {
    const UserDefaults& defaults;
    BatteryMonitoring& battery;
    const ThermalMonitoring& thermal;
    const PresenceMonitoring& presence;
    const AudioRouting& audio;
    DisplayBrightnessMonitoring& brightness;
    TelemetryRecording& telemetry;
    HardwareHelperManaging& helper;
};

// The energy guardian and what follows from presence: evaluates the guardian from the battery
// and the thermal state, paces battery polling and telemetry sampling by the guardian, the energy
// profile and presence, and dims the displays while nobody is there.
class EnergyPresenceGovernor {
public:
    explicit EnergyPresenceGovernor(EnergyPresenceGovernorServices services);

    const Observable<EnergyGuardian>& guardian() const { return guardian_; }
    const Observable<EnergyGuardianState>& guardianState() const { return guardianState_; }
    // Test-only: a guardian state that takes a long battery or thermal history to reach.
    void setGuardianStateForTesting(EnergyGuardianState state) { guardianState_ = state; }

    static int batteryFloorPercent(EnergyProfile profile);
    // The platform's thermal states 0...3; anything else counts as serious.
    static ThermalPressure thermalPressure(int rawState);
    // The base sampling interval of the stored energy profile, in seconds.
    double energyProfileIntervalSeconds() const;

    // A fresh guardian for a new battery floor.
    void resetGuardian(int batteryFloorPercent);
    // Evaluates the guardian and paces polling and sampling by it.
    void update();
    void applyPresenceDimming();

private:
    EnergyPresenceGovernorServices services_;
    Observable<EnergyGuardianState> guardianState_{EnergyGuardianState::nominal};
    Observable<EnergyGuardian> guardian_{EnergyGuardian(15, 5, 2)};
};

}  // namespace zolvat

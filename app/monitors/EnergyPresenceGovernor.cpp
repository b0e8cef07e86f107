/*
 * Turns the stored energy profile and the battery, thermal and presence readings into sampling
 * paces and a dimming policy. update() feeds one snapshot to the guardian, which carries state
 * from pass to pass, and derives the paces from its answer; applyPresenceDimming() works apart
 * from it. The profile's interval is read afresh on each pass, but the guardian's floor changes
 * only through resetGuardian().
 */
#include "app/monitors/EnergyPresenceGovernor.hpp"

#include <algorithm>

#include "app/AppState.hpp"

namespace zolvat {

namespace {

double baseIntervalSeconds(EnergyProfile profile) {
    switch (profile) {
        case EnergyProfile::quiet: return 90;
        case EnergyProfile::balanced: return 60;
        case EnergyProfile::sustain: return 120;
        case EnergyProfile::performance: return 30;
    }
    return 60;
}

double presenceMultiplier(PresenceState state) {
    switch (state) {
        case PresenceState::active: return 1;
        case PresenceState::idle: return 2;
        case PresenceState::away:
        case PresenceState::sessionInactive:
        case PresenceState::displayAsleep: return 4;
    }
    return 1;
}

}  // namespace

EnergyPresenceGovernor::EnergyPresenceGovernor(EnergyPresenceGovernorServices services) : services_(services) {
    resetGuardian(batteryFloorPercent(AppState::energyProfile(services_.defaults)));
}

int EnergyPresenceGovernor::batteryFloorPercent(EnergyProfile profile) {
    switch (profile) {
        case EnergyProfile::quiet: return 20;
        case EnergyProfile::balanced: return 15;
        case EnergyProfile::sustain: return 30;
        case EnergyProfile::performance: return 10;
    }
    return 15;
}

ThermalPressure EnergyPresenceGovernor::thermalPressure(int rawState) {
    return thermalPressureFromRawValue(rawState).value_or(ThermalPressure::serious);
}

double EnergyPresenceGovernor::energyProfileIntervalSeconds() const {
    return baseIntervalSeconds(AppState::energyProfile(services_.defaults));
}

void EnergyPresenceGovernor::resetGuardian(int floorPercent) {
    // A floor above 100 is held to 100, the highest level update() can pass in.
    guardian_ = EnergyGuardian(std::min(static_cast<double>(floorPercent), 100.0), 5, 2);
}

void EnergyPresenceGovernor::update() {
    BatteryMonitoring& battery = services_.battery;
    EnergyGuardianSnapshot snapshot(std::clamp(battery.batteryLevel(), 0, 100), battery.isOnBattery(),
                                    battery.isLowPowerModeEnabled(), thermalPressure(services_.thermal.currentState()));
    EnergyGuardianState state = EnergyGuardianState::nominal;
    guardian_.modify([&](EnergyGuardian& guardian) { state = guardian.evaluate(snapshot); });
    guardianState_ = state;

    double guardianFactor = samplingIntervalMultiplier(state);
    double base = energyProfileIntervalSeconds();
    // Presence does not slow this pace, so the battery is watched as closely with nobody there. It
    // is sent on every pass because setPollingInterval leaves the timer alone when the value is
    // unchanged.
    battery.setPollingInterval(guardianFactor * base);
    double presenceFactor = services_.defaults.boolForKey("smartPresenceEnergySavingEnabled")
                                ? presenceMultiplier(services_.presence.state())
                                : 1;
    // The larger factor applies, not the product. With a guardian factor of 1 and presence saving
    // on, quiet while away gives 4 * 90 = 360, held to 300; performance while idle gives 2 * 30 =
    // 60.
    double sampling = std::clamp(std::max(guardianFactor, presenceFactor) * base, 15.0, 300.0);
    if (services_.telemetry.samplingInterval() != sampling) services_.telemetry.setSamplingInterval(sampling);
    if (services_.helper.samplingInterval() != sampling) services_.helper.setSamplingInterval(sampling);
}

void EnergyPresenceGovernor::applyPresenceDimming() {
    // Room mode counts as away even while someone is active at the machine.
    PresenceState presence = services_.audio.roomModeActive() ? PresenceState::away : services_.presence.state();
    services_.brightness.applyAutomaticPolicy(services_.defaults.boolForKey("automaticPresenceDimmingEnabled"), presence);
}

}  // namespace zolvat

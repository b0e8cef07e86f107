/*
 * Turns states and readings already observed elsewhere into the short localized texts of the
 * cockpit. The functions take everything by argument and store nothing, so their order of calls
 * does not matter. Enum values are mapped by switches whose fallback after the switch covers a
 * value outside the listed ones. Some functions build on others: the flow detail embeds the
 * direction caption, the charge value is formatted by the hours and minutes helper, and the
 * cadence summary asks first whether helper telemetry is in the buffer.
 */
#include "app/cockpit/StatusPresentation.hpp"

#include <cmath>
#include <cstdint>

#include "base/LocalizedStrings.hpp"
#include "core/records/TelemetryBuffer.hpp"
#include "ui/DurationText.hpp"
#include "ui/NumberText.hpp"

namespace zolvat::status {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added state. Until it gets a title, such a state yields an empty string.
std::string guardianTitle(EnergyGuardianState state) {
    switch (state) {
        case EnergyGuardianState::nominal: return localizedString("Nominal");
        case EnergyGuardianState::lowPower: return localizedString("Low Power Mode");
        case EnergyGuardianState::batteryConservation: return localizedString("Battery conservation");
        case EnergyGuardianState::thermalMitigation: return localizedString("Thermal mitigation");
        case EnergyGuardianState::emergency: return localizedString("Emergency");
    }
    return {};
}

// The 5-point margin is fixed text and is not read from the guardian, so a change to the recovery
// rule needs a change to this sentence too.
std::string guardianExplanation(EnergyGuardianState state) {
    switch (state) {
        case EnergyGuardianState::nominal:
            return localizedString("Normal monitoring cadence. Battery and thermal safety remain armed.");
        case EnergyGuardianState::lowPower:
            return localizedString("macOS Low Power Mode detected. Zolvat reduces its own monitoring activity.");
        case EnergyGuardianState::batteryConservation:
            return localizedString("Battery floor reached. Recovery requires a 5-point margin to prevent oscillation.");
        case EnergyGuardianState::thermalMitigation:
            return localizedString(
                "Serious thermal pressure detected. Zolvat reduces its own work until readings stabilize.");
        case EnergyGuardianState::emergency:
            return localizedString("Critical thermal pressure. Active sleep prevention is released for safety.");
    }
    return {};
}

// The battery flag wins: with both flags true the text is "On battery". The adapter text is what
// remains when both are false.
std::string powerSourceTitle(bool isOnBattery, bool isCharging) {
    if (isOnBattery) return localizedString("On battery");
    if (isCharging) return localizedString("Charging");
    return localizedString("Power adapter · not charging");
}

// Not charging overrides both estimates, even when they hold values. A system time of 95 minutes
// becomes 95 * 60 = 5700 seconds before formatting, while our own estimate is in seconds already.
// With neither, the estimate is still being learned.
std::string chargeEstimateValue(bool isCharging, std::optional<int> systemTimeToFullMinutes,
                                const std::optional<BatteryChargeEstimate>& estimate) {
    if (!isCharging) return localizedString("Not charging");
    if (systemTimeToFullMinutes) return hoursMinutesText(static_cast<double>(*systemTimeToFullMinutes) * 60);
    if (estimate) return hoursMinutesText(estimate->estimatedSecondsToFull);
    return localizedString("Learning…");
}

// The observed rate is tried before the system's time, the reverse of chargeEstimateValue(). When
// both exist, the value therefore comes from macOS while this line describes our own observation.
// Confidence is a fraction here: 0.8 is shown as 80.
std::string chargeEstimateDetail(bool isCharging, std::optional<int> systemTimeToFullMinutes,
                                 const std::optional<BatteryChargeEstimate>& estimate) {
    if (!isCharging) return localizedString("No active charging session");
    if (estimate) {
        return localizedFormat("Observed %@%/h · evidence %@%", {ui::decimalText(estimate->percentPerHour, 0, 1),
                                                                  ui::decimalText(estimate->confidence * 100, 0, 0)});
    }
    if (systemTimeToFullMinutes) return localizedString("macOS time-to-full estimate");
    return localizedString("At least 10 minutes and 1% gain required");
}

// The power is shown with whatever sign the reading carries. The unit is appended after the number
// and does not go through localization.
std::string batteryPowerValue(const std::optional<BatteryElectricalReading>& reading) {
    if (!reading) return localizedString("Unavailable");
    return ui::decimalText(reading->terminalPowerWatts, 1, 1) + " W";
}

std::string batteryDirectionCaption(BatteryElectricalDirection direction) {
    switch (direction) {
        case BatteryElectricalDirection::charging: return localizedString("Charging into battery");
        case BatteryElectricalDirection::discharging: return localizedString("Discharging from battery");
        case BatteryElectricalDirection::idle: return localizedString("Battery electrically idle");
        case BatteryElectricalDirection::indeterminate: return localizedString("Battery flow direction unavailable");
    }
    return {};
}

// A missing reading gives a sentence that says what is required, instead of zeros that could pass
// for a measurement. A reported current of -1.5 A while discharging is shown as 1.5 A beside the
// discharging caption, so the sign never contradicts the words.
std::string batteryFlowDetail(const std::optional<BatteryElectricalReading>& reading) {
    if (!reading) return localizedString("Requires both public IOKit voltage and current values");
    // The direction comes from the reading; the current's sign is only how the system reports it.
    return localizedFormat("%@ · %@ V · %@ A · not adapter input",
                           {batteryDirectionCaption(reading->direction), ui::decimalText(reading->voltageVolts, 1, 2),
                            ui::decimalText(std::fabs(reading->reportedCurrentAmperes), 1, 2)});
}

// The result is never left empty, unlike the other titles. The fallback repeats the serious title,
// so the two strings must be changed together.
std::string thermalInterpretationTitle(ThermalPressure pressure) {
    switch (pressure) {
        case ThermalPressure::nominal: return localizedString("Normal thermal limits");
        case ThermalPressure::fair: return localizedString("Slightly elevated");
        case ThermalPressure::serious: return localizedString("Performance reduction reported");
        case ThermalPressure::critical: return localizedString("Significant performance impact");
    }
    // An unknown level is treated as serious, like an unknown platform state.
    return localizedString("Performance reduction reported");
}

std::string presenceTitle(PresenceState state) {
    switch (state) {
        case PresenceState::active: return localizedString("Active");
        case PresenceState::idle: return localizedString("Idle");
        case PresenceState::away: return localizedString("Away");
        case PresenceState::sessionInactive: return localizedString("Session inactive");
        case PresenceState::displayAsleep: return localizedString("Display asleep");
    }
    return {};
}

// These titles pair with the symbols of roomModeStatusLook(), so a new state needs an entry in
// both switches.
std::string roomModeStatusTitle(RoomSilenceRuntimeState state) {
    switch (state) {
        case RoomSilenceRuntimeState::inactive: return localizedString("Ready");
        case RoomSilenceRuntimeState::alreadySilent: return localizedString("Already muted · Zolvat will not unmute it");
        case RoomSilenceRuntimeState::silenced: return localizedString("Silent · waiting for local activity");
        case RoomSilenceRuntimeState::unsupported: return localizedString("Mute control unavailable on this output");
        case RoomSilenceRuntimeState::recoveryRequired: return localizedString("Sound restoration needs attention");
    }
    return {};
}

// Both muted states share one symbol, and the title alone tells whether Zolvat did the muting. The
// pointers refer to string literals, so a caller may keep the result for as long as it likes. An
// unlisted state looks like the inactive one, although its title is empty.
RoomModeStatusLook roomModeStatusLook(RoomSilenceRuntimeState state) {
    switch (state) {
        case RoomSilenceRuntimeState::inactive: return {"moon.stars", "secondary"};
        case RoomSilenceRuntimeState::alreadySilent:
        case RoomSilenceRuntimeState::silenced: return {"speaker.slash.fill", "secondary"};
        case RoomSilenceRuntimeState::unsupported: return {"speaker.badge.exclamationmark", "orange"};
        case RoomSilenceRuntimeState::recoveryRequired: return {"exclamationmark.triangle.fill", "orange"};
    }
    return {"moon.stars", "secondary"};
}

// The count is read for the admitted case alone: a count of 2 gives "2 stable read-only
// channel(s)". In the other cases it is ignored.
std::string ddcProbeSummary(const DDCCIExternalProbeState& state) {
    using Case = DDCCIExternalProbeState::Case;
    switch (state.kind) {
        case Case::idle: return localizedString("Not tested; no DDC capability is claimed");
        case Case::probing: return localizedString("Reading each uniquely bound external bus twice…");
        case Case::admitted:
            return localizedFormat("%@ stable read-only channel(s); control remains locked", {std::to_string(state.count)});
        case Case::refused:
            return localizedString("External displays were found, but identity or read evidence was ambiguous");
        case Case::unavailable:
            return localizedString("No eligible external display or public I²C interface found");
    }
    return {};
}

namespace {

// Stops at the first metric that has a sample. Presence is the whole test: the age of a sample
// plays no part, and an empty list of metrics gives false.
bool holdsAny(const TelemetryBuffer& buffer, std::initializer_list<TelemetryMetric> metrics) {
    for (auto metric : metrics) {
        if (!buffer.samplesFor(metric).empty()) return true;
    }
    return false;
}

}  // namespace

// Power metrics are left out here and added by telemetryCadenceSummary(). A buffer holding nothing
// but cpuPower gives false here, yet gets the helper wording there.
bool hasHelperSensorTelemetry(const TelemetryBuffer& buffer) {
    return holdsAny(buffer, {TelemetryMetric::cpuTemperature, TelemetryMetric::gpuTemperature, TelemetryMetric::fanSpeed});
}

std::string telemetryCadenceSummary(const TelemetryBuffer& buffer, double samplingIntervalSeconds) {
    bool helper = hasHelperSensorTelemetry(buffer) ||
                  holdsAny(buffer, {TelemetryMetric::cpuPower, TelemetryMetric::gpuPower, TelemetryMetric::anePower,
                                    TelemetryMetric::socPower});
    // Infinity and NaN become 0, and fractions are dropped rather than rounded: 2.9 is shown as 2,
    // and 0.5 as 0.
    double interval = std::isfinite(samplingIntervalSeconds) ? std::trunc(samplingIntervalSeconds) : 0;
    // Converting a double outside the range of a 64-bit integer is undefined behaviour. This bound
    // lies well inside that range, so the cast below is defined for whatever gets past it.
    if (std::fabs(interval) > 1e15) interval = 0;
    auto seconds = std::to_string(static_cast<std::int64_t>(interval));
    return helper ? localizedFormat(
                        "Public macOS signals plus qualified signed-helper telemetry · every %@ seconds · stored on this Mac",
                        {seconds})
                  : localizedFormat("Public macOS signals · every %@ seconds · stored on this Mac", {seconds});
}

// Expects seconds, so a caller holding minutes multiplies by 60 first. The false argument is what
// leaves the seconds out of the text.
std::string hoursMinutesText(double seconds) { return ui::abbreviatedDurationText(seconds, false); }

}  // namespace zolvat::status

/*
 * Checks a raw voltage and current pair and turns it into one reading in volts, amperes and watts,
 * which can then be split into three telemetry samples. The policy function first rejects
 * contradictory flags and a bad time, then converts both values to exact integers, checks their
 * ranges and derives power and direction. Each broken rule has its own error case, while an absent
 * value gives an empty result.
 */
#include "core/sensors/BatteryElectricalTelemetry.hpp"

#include <array>
#include <cmath>
#include <string>

namespace zolvat {
namespace {

constexpr std::array<std::string_view, 4> kDirectionNames{"charging", "discharging", "idle", "indeterminate"};

using ElectricalTelemetryCase = BatteryElectricalTelemetryError::Case;

// 2^63 as a double: the first value above the signed 64-bit range.
constexpr double kInt64UpperBound = 9223372036854775808.0;

// Accepts an integer, or a double without a fraction: 12000.0 becomes 12000, while 12000.5 throws.
// The range test has to precede the cast, because converting a double outside the 64-bit range is
// undefined. The lower bound itself is allowed, since -2^63 fits the type.
std::int64_t exactInteger(const JSONValue& value) {
    if (value.isInteger()) return value.asInteger();
    if (!value.isDouble()) throw BatteryElectricalTelemetryError(ElectricalTelemetryCase::invalidNumber);
    double number = value.asDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < -kInt64UpperBound ||
        number >= kInt64UpperBound) {
        throw BatteryElectricalTelemetryError(ElectricalTelemetryCase::invalidNumber);
    }
    return static_cast<std::int64_t>(number);
}

bool within(std::int64_t value, const std::int64_t (&range)[2]) { return value >= range[0] && value <= range[1]; }

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(BatteryElectricalDirection, kDirectionNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(BatteryElectricalDirection)

std::vector<TelemetrySample> BatteryElectricalReading::telemetrySamples() const {
    // The three samples share the reading's time but get fresh random ids, so two calls on the
    // same reading yield samples with different ids.
    auto sample = [&](TelemetryMetric metric, double value, TelemetryUnit unit) {
        return TelemetrySample::make({.id = UUID::random(),
                                      .metric = metric,
                                      .value = value,
                                      .unit = unit,
                                      .capturedAt = capturedAt,
                                      .provenance = TelemetryProvenance::publicAPI,
                                      .accuracy = TelemetryAccuracy::notCharacterized,
                                      .confidence = 0.7});
    };
    std::vector<TelemetrySample> samples;
    samples.push_back(sample(TelemetryMetric::batteryVoltage, voltageVolts, TelemetryUnit::volts));
    samples.push_back(sample(TelemetryMetric::batteryCurrent, reportedCurrentAmperes, TelemetryUnit::amperes));
    samples.push_back(sample(TelemetryMetric::batteryPower, terminalPowerWatts, TelemetryUnit::watts));
    return samples;
}

namespace BatteryElectricalTelemetryPolicy {

std::optional<BatteryElectricalReading> qualify(const std::optional<JSONValue>& voltage,
                                                const std::optional<JSONValue>& current, bool isCharging,
                                                bool isOnBattery, Date capturedAt) {
    // The flags and the time are checked before presence, so contradictory flags throw even when
    // both values are absent.
    if (isCharging && isOnBattery) throw BatteryElectricalTelemetryError(ElectricalTelemetryCase::contradictoryPowerState);
    if (!std::isfinite(capturedAt.timeIntervalSinceReferenceDate)) {
        throw BatteryElectricalTelemetryError(ElectricalTelemetryCase::invalidTimestamp);
    }
    if (!voltage || !current) return std::nullopt;
    // Both conversions come before both range checks.
    std::int64_t millivolts = exactInteger(*voltage);
    std::int64_t milliamperes = exactInteger(*current);
    // Both ends of the range are included, so 5000 and 30000 mV pass.
    if (!within(millivolts, voltageRangeMillivolts)) throw BatteryElectricalTelemetryError(ElectricalTelemetryCase::implausibleVoltage);
    if (!within(milliamperes, currentRangeMilliamperes)) {
        throw BatteryElectricalTelemetryError(ElectricalTelemetryCase::implausibleCurrent);
    }

    BatteryElectricalReading reading;
    reading.voltageVolts = static_cast<double>(millivolts) / 1000;
    reading.reportedCurrentAmperes = static_cast<double>(milliamperes) / 1000;
    // Power uses the current's magnitude and is thus never negative: 12000 mV and -1500 mA give 12
    // V, -1.5 A and 18 W.
    reading.terminalPowerWatts = reading.voltageVolts * std::fabs(reading.reportedCurrentAmperes);
    // The sign of the current is not trusted to tell the direction; the flags are.
    if (milliamperes == 0) {
        // Zero current wins over both flags, so a battery marked as charging with 0 mA is idle.
        reading.direction = BatteryElectricalDirection::idle;
    } else if (isCharging) {
        reading.direction = BatteryElectricalDirection::charging;
    } else if (isOnBattery) {
        reading.direction = BatteryElectricalDirection::discharging;
    } else {
        // Current flows, yet neither flag is set, so nothing here can tell the direction.
        reading.direction = BatteryElectricalDirection::indeterminate;
    }
    reading.capturedAt = capturedAt;
    return reading;
}

}  // namespace BatteryElectricalTelemetryPolicy

}  // namespace zolvat

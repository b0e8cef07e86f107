#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/JSONValue.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

enum class BatteryElectricalDirection { charging, discharging, idle, indeterminate };
ZOLVAT_DECLARE_ENUM_TEXT(BatteryElectricalDirection)
ZOLVAT_DECLARE_CODING(BatteryElectricalDirection)

class BatteryElectricalTelemetryError : public CaseError<BatteryElectricalTelemetryError> {
public:
    ZOLVAT_ERROR_CASES(invalidNumber, implausibleVoltage, implausibleCurrent, contradictoryPowerState, invalidTimestamp)
    static constexpr std::string_view textPrefix = "BatteryElectricalTelemetryError.";
    using CaseError::CaseError;
};

// Voltage, current and power at the battery's terminals, as one validated reading.
struct BatteryElectricalReading {
    double voltageVolts = 0;
    // Signed as the system reports it; the sign is carried, never interpreted.
    double reportedCurrentAmperes = 0;
    double terminalPowerWatts = 0;
    BatteryElectricalDirection direction = BatteryElectricalDirection::indeterminate;
    Date capturedAt;

    // Voltage, current and power samples, in that order. Throws TelemetrySampleError.
    std::vector<TelemetrySample> telemetrySamples() const;

    bool operator==(const BatteryElectricalReading&) const = default;
};

namespace BatteryElectricalTelemetryPolicy {

inline constexpr std::int64_t voltageRangeMillivolts[2] = {5000, 30000};
inline constexpr std::int64_t currentRangeMilliamperes[2] = {-30000, 30000};

// Qualifies the power source's "Voltage" (mV) and "Current" (mA) values as found in its
// description: nullopt when either is absent. A value is usable only as an integral, finite
// number; a boolean or any other kind of value is `invalidNumber`.
// Throws BatteryElectricalTelemetryError for the first broken rule.
std::optional<BatteryElectricalReading> qualify(const std::optional<JSONValue>& voltage,
                                                const std::optional<JSONValue>& current, bool isCharging,
                                                bool isOnBattery, Date capturedAt);

}  // namespace BatteryElectricalTelemetryPolicy

}  // namespace zolvat

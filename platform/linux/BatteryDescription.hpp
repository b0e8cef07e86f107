#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/JSONValue.hpp"

namespace zolvat::platform {

// One battery as Linux reports it, before it takes the shape of a power-source description.
struct BatteryReading {
    std::string name;
    std::optional<double> percent;  // of full charge
    bool isCharging = false;
    bool isCharged = false;
    bool isOnBattery = false;  // the machine runs on its batteries
    std::optional<double> minutesToEmpty;
    std::optional<double> minutesToFull;
    std::optional<double> volts;
    std::optional<double> amperes;  // the size of the flow, either way
    std::optional<std::int64_t> cycleCount;
};

// The power-source description of an internal battery: percentages over a maximum of 100,
// minutes, millivolts and milliamperes (negative while discharging), and -1 for a time the
// system is still estimating.
JSONObject powerSourceDescription(const BatteryReading& battery);

}  // namespace zolvat::platform

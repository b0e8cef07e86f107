/*
 * Turns one battery reading into a JSON object with fixed keys. Optional values missing from the
 * reading leave their keys out, except the two times, which are written in every case and use 0 or
 * -1 in place of an estimate.
 */
#include "platform/linux/BatteryDescription.hpp"

#include <algorithm>
#include <cmath>

namespace zolvat::platform {

namespace {

std::int64_t whole(double value) { return std::llround(value); }

// The estimate while it applies: -1 while the system has none yet, 0 when it does not apply.
std::int64_t estimateMinutes(bool applies, const std::optional<double>& minutes) {
    if (!applies) return 0;
    // A negative estimate counts as none: 42.5 minutes gives 43, while -3 gives -1.
    return minutes && *minutes >= 0 ? whole(*minutes) : -1;
}

}  // namespace

JSONObject powerSourceDescription(const BatteryReading& battery) {
    JSONObject description;
    description.set("Type", "InternalBattery");
    description.set("Transport Type", "Internal");
    description.set("Name", battery.name);
    description.set("Is Present", true);
    if (battery.percent) {
        description.set("Current Capacity", whole(std::clamp(*battery.percent, 0.0, 100.0)));
        description.set("Max Capacity", 100);
    }
    description.set("Power Source State", battery.isOnBattery ? "Battery Power" : "AC Power");
    description.set("Is Charging", battery.isCharging);
    description.set("Is Charged", battery.isCharged);
    description.set("Time to Empty", estimateMinutes(battery.isOnBattery, battery.minutesToEmpty));
    description.set("Time to Full Charge", estimateMinutes(battery.isCharging, battery.minutesToFull));
    if (battery.volts && *battery.volts > 0) description.set("Voltage", whole(*battery.volts * 1000));
    if (battery.amperes) {
        // The sign of the reading is dropped and set again from the battery's state: 1.5 amperes
        // becomes -1500 on battery, but 1500 when charging or on mains power.
        double milliamperes = std::fabs(*battery.amperes) * 1000;
        bool discharging = battery.isOnBattery && !battery.isCharging;
        description.set("Current", whole(discharging ? -milliamperes : milliamperes));
    }
    if (battery.cycleCount && *battery.cycleCount >= 0) description.set("Cycle Count", *battery.cycleCount);
    return description;
}

}  // namespace zolvat::platform

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/sensors/BatteryElectricalTelemetry.hpp"

namespace zolvat {

enum class BatteryHealthStatus { good, fair, poor, unknown };

// "Good", "Fair", "Service recommended", "Unavailable", localized.
std::string title(BatteryHealthStatus status);

// What Zolvat does once the battery is at its floor, so that the low-battery warning says it.
enum class LowBatteryResponse {
    releasesSleepPrevention,  // a mission holds the machine awake and the battery threshold ends it
    keepsSleepPrevention,     // a mission holds it awake and the threshold is off: it goes on
    holdsNothing,             // nothing of Zolvat's keeps the machine awake
};

// The power sources, polled at an interval of at least 15 s.
class BatteryMonitoring {
public:
    using StateChange = std::function<void(int batteryLevel, bool isOnBattery)>;
    using LowBatteryResponseProvider = std::function<LowBatteryResponse()>;

    virtual ~BatteryMonitoring() = default;
    virtual int batteryLevel() const = 0;
    // Whether the Mac has a battery at all.
    virtual bool isBatteryAvailable() const = 0;
    virtual bool isOnBattery() const = 0;
    virtual bool isCharging() const = 0;
    // The last pass's validated voltage, current and power; absent when it gave none.
    virtual std::optional<BatteryElectricalReading> electricalReading() const = 0;
    virtual bool isLowPowerModeEnabled() const = 0;
    virtual int thresholdPercent() const = 0;
    virtual void setThresholdPercent(int percent) = 0;
    virtual int recoveryMarginPercent() const = 0;
    virtual void setRecoveryMarginPercent(int percent) = 0;
    virtual BatteryHealthStatus health() const = 0;
    // The system's own words for the battery's condition, when it gives any.
    virtual std::optional<std::string> healthCondition() const = 0;
    // The system's estimate while charging; none when it has none.
    virtual std::optional<int> systemTimeToFullMinutes() const = 0;

    // Reads the power sources once and schedules the repeating poll.
    virtual void start(int thresholdPercent, StateChange onStateChange, double pollingInterval) = 0;
    // Keeps at least 15 s; while running, a changed value restarts the poll timer (the next pass
    // comes one full interval after the call) and an unchanged one leaves the next pass as it was.
    virtual void setPollingInterval(double seconds) = 0;
    virtual void stop() = 0;
    // Reads the sources afresh now, as a pass of the poll does, and reports it while started.
    virtual void update() = 0;
    // Asked when the warning is posted; without one the warning says sleep prevention is released.
    virtual void setLowBatteryResponse(LowBatteryResponseProvider provider) = 0;
};

}  // namespace zolvat

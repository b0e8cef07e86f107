#pragma once

#include <functional>

namespace zolvat {

// What Zolvat does once the temperature is critical, so that the critical notice says it.
enum class ThermalCriticalResponse {
    releasesSleepPrevention,  // a mission holds the machine awake and thermal protection ends it
    keepsSleepPrevention,     // a mission holds it awake and thermal protection is off: it goes on
    holdsNothing,             // nothing of Zolvat's keeps the machine awake
};

// The process thermal state (the platform's raw values 0 to 3), evaluated on its notification
// and every 30 s.
class ThermalMonitoring {
public:
    using StateChange = std::function<void(int thermalState)>;
    using CriticalResponseProvider = std::function<ThermalCriticalResponse()>;

    virtual ~ThermalMonitoring() = default;
    virtual int currentState() const = 0;
    virtual bool isCritical() const = 0;
    // Serious or critical: the policy is watching closely.
    virtual bool isWarning() const = 0;
    virtual void start(StateChange onStateChange) = 0;
    virtual void stop() = 0;
    // Asked when the state turns critical; without one, the notice says sleep prevention is released.
    virtual void setCriticalResponse(CriticalResponseProvider provider) = 0;
};

}  // namespace zolvat

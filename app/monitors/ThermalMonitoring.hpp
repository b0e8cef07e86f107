#pragma once

#include <functional>

namespace zolvat {

// The process thermal state (the platform's raw values 0 to 3), evaluated on its notification
// and every 30 s.
class ThermalMonitoring {
public:
    using StateChange = std::function<void(int thermalState)>;

    virtual ~ThermalMonitoring() = default;
    virtual int currentState() const = 0;
    virtual bool isCritical() const = 0;
    // Serious or critical: the policy is watching closely.
    virtual bool isWarning() const = 0;
    virtual void start(StateChange onStateChange) = 0;
    virtual void stop() = 0;
};

}  // namespace zolvat

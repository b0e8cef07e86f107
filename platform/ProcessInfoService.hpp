#pragma once

#include "platform/NotificationObserver.hpp"

namespace zolvat::platform {

// What the system reports to this process about its conditions.
class ProcessInfoService {
public:
    // The raw thermal states: nominal 0, fair 1, serious 2, critical 3.
    static constexpr int kThermalStateNominal = 0;
    static constexpr int kThermalStateFair = 1;
    static constexpr int kThermalStateSerious = 2;
    static constexpr int kThermalStateCritical = 3;

    virtual ~ProcessInfoService() = default;

    virtual int thermalState() const = 0;
    virtual bool isLowPowerModeEnabled() const = 0;

    // Called whenever the thermal state changes.
    virtual NotificationObserverToken addThermalStateObserver(NotificationHandler handler) = 0;
    // Called (on any thread) whenever the system announces that low power mode may have changed;
    // where it announces nothing, only reading finds a change. Removed through removeObserver.
    virtual NotificationObserverToken addLowPowerModeObserver(NotificationHandler handler) {
        (void)handler;
        return {};
    }
    // Harmless for an unknown token.
    virtual void removeObserver(NotificationObserverToken token) = 0;
};

}  // namespace zolvat::platform

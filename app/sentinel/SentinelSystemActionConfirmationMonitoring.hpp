#pragma once

namespace zolvat {

// Observes the system's will-sleep and will-power-off notices that confirm a system action.
class SentinelSystemActionConfirmationMonitoring {
public:
    virtual ~SentinelSystemActionConfirmationMonitoring() = default;
    // Removes every observer it registered; harmless when repeated.
    virtual void stop() = 0;
};

}  // namespace zolvat

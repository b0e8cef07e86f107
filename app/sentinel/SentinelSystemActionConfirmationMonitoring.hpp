#pragma once

#include <functional>

#include "base/Date.hpp"
#include "core/sentinel/SentinelAction.hpp"

namespace zolvat {

// Observes the system's will-sleep and will-power-off notices that confirm a system action.
class SentinelSystemActionConfirmationMonitoring {
public:
    // Receives the action a notice stands for and the time it was handled, on the main thread.
    using Handler = std::function<void(SentinelAction observedAction, Date observedAt)>;

    virtual ~SentinelSystemActionConfirmationMonitoring() = default;
    // Replaces any earlier registrations.
    virtual void start(Handler handler) = 0;
    // Removes every observer it registered; harmless when repeated.
    virtual void stop() = 0;
};

}  // namespace zolvat

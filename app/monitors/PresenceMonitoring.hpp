#pragma once

#include <functional>

#include "core/records/PresencePolicy.hpp"

namespace zolvat {

// The user's presence, polled every 10 s (0.5 s during rapid-wake detection).
class PresenceMonitoring {
public:
    using StateChange = std::function<void(PresenceState)>;

    virtual ~PresenceMonitoring() = default;
    virtual PresenceState state() const = 0;
    // Observes the session and screens, polls once and schedules the poll.
    virtual void start(StateChange onStateChange) = 0;
    virtual void stop() = 0;
    virtual void setRapidWakeDetection(bool enabled) = 0;
};

}  // namespace zolvat

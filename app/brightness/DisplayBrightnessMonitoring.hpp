#pragma once

#include <functional>

#include "core/records/PresencePolicy.hpp"

namespace zolvat {

// Display readings and automatic presence dimming.
class DisplayBrightnessMonitoring {
public:
    using ProbeCallback = std::function<void(int readableCount, int controlledCount, bool topologyChanged)>;

    virtual ~DisplayBrightnessMonitoring() = default;
    virtual void start(ProbeCallback onProbe) = 0;
    // One dimming pass; with dimming disabled, dimmed displays are given back.
    virtual void applyAutomaticPolicy(bool dimmingEnabled, PresenceState presence) = 0;
    virtual void stop() = 0;
};

}  // namespace zolvat

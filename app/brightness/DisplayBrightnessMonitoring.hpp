#pragma once

#include <functional>

#include "app/brightness/DisplayBrightnessState.hpp"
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

    // What the brightness rows, cards and the recovery action show.
    virtual const DisplayBrightnessFields& fields() const = 0;
    // Makes the display's control qualified by a verified round trip.
    virtual BrightnessControlTransactionResult qualifyControl(std::uint64_t displayID) = 0;
    virtual BrightnessControlTransactionResult setBrightness(std::uint64_t displayID, double value) = 0;
    // The explicit, read-only DDC/CI test of the external displays.
    virtual void probeExternalDisplays() = 0;
    // Archives stale evidence after the user confirmed; never changes a display.
    virtual bool resolveRecoveryIssue() = 0;
};

}  // namespace zolvat

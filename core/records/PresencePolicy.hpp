#pragma once

#include <optional>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class PresenceState { active, idle, away, sessionInactive, displayAsleep };

ZOLVAT_DECLARE_ENUM_TEXT(PresenceState)

// The three readings a presence verdict is drawn from.
struct PresenceSnapshot {
    // Never negative and never NaN: such readings are stored as 0.
    double secondsSinceAnyInput = 0;
    bool isSessionActive = false;
    bool isDisplayAwake = false;

    PresenceSnapshot(double secondsSinceAnyInput, bool isSessionActive, bool isDisplayAwake);

    bool operator==(const PresenceSnapshot&) const = default;
};

// Thresholds that turn readings into a verdict; construction corrects rather than fails.
struct PresencePolicy {
    double idleAfter = 30;  // at least 30 s
    double awayAfter = 30;  // at least idleAfter

    PresencePolicy(double idleAfter, double awayAfter);

    PresenceState state(const PresenceSnapshot& snapshot) const;

    bool operator==(const PresencePolicy&) const = default;
};

namespace InputActivityDetector {

// The system's idle time falls back towards zero when input arrives, so a drop by more than the
// tolerance between two polls means input happened even when the verdict did not change.
bool detectsNewInput(double previousIdleSeconds, double currentIdleSeconds, double tolerance);

}  // namespace InputActivityDetector

ZOLVAT_DECLARE_CODING(PresenceState)

}  // namespace zolvat

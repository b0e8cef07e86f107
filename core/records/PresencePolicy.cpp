/*
 * Decides from idle time, session and display readings whether someone is present, and detects
 * fresh input between two idle readings. Constructors replace unusable values, so the verdict
 * itself needs no checks.
 */
#include "core/records/PresencePolicy.hpp"

#include <cmath>

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 5> kPresenceStateNames{"active", "idle", "away", "sessionInactive", "displayAsleep"};
constexpr double kMinimumIdleAfter = 30;
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(PresenceState, kPresenceStateNames)

ZOLVAT_DEFINE_RAW_TEXT_CODING(PresenceState)

PresenceSnapshot::PresenceSnapshot(double secondsSinceAnyInput, bool isSessionActive, bool isDisplayAwake)
    : secondsSinceAnyInput(secondsSinceAnyInput >= 0 ? secondsSinceAnyInput : 0),
      isSessionActive(isSessionActive),
      isDisplayAwake(isDisplayAwake) {}

PresencePolicy::PresencePolicy(double idleAfter, double awayAfter) {
    // NaN fails the comparison and also falls back to the minimum. Order matters, as the second
    // threshold uses the corrected first: 10 and 20 become 30 and 30.
    this->idleAfter = idleAfter >= kMinimumIdleAfter ? idleAfter : kMinimumIdleAfter;
    this->awayAfter = awayAfter >= this->idleAfter ? awayAfter : this->idleAfter;
}

PresenceState PresencePolicy::state(const PresenceSnapshot& snapshot) const {
    if (!snapshot.isSessionActive) return PresenceState::sessionInactive;
    if (!snapshot.isDisplayAwake) return PresenceState::displayAsleep;
    // Tested before idle, since a time past awayAfter is also past idleAfter. With equal
    // thresholds, idle is never returned.
    if (snapshot.secondsSinceAnyInput >= awayAfter) return PresenceState::away;
    if (snapshot.secondsSinceAnyInput >= idleAfter) return PresenceState::idle;
    return PresenceState::active;
}

bool InputActivityDetector::detectsNewInput(double previousIdleSeconds, double currentIdleSeconds, double tolerance) {
    for (double value : {previousIdleSeconds, currentIdleSeconds, tolerance}) {
        if (!std::isfinite(value) || value < 0) return false;
    }
    // With a tolerance of 1, a fall from 12 to 0.5 counts as input, but 5 to 4.5 does not.
    return currentIdleSeconds + tolerance < previousIdleSeconds;
}

}  // namespace zolvat

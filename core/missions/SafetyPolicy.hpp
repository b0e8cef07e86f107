#pragma once

#include "base/Coding.hpp"

namespace zolvat {

// What the safety gate holds a mission to; the controller rewrites the battery floor from the
// user's settings before each evaluation.
struct SafetyPolicy {
    // A charge at or below this floor ends the mission while on battery.
    double minimumBatteryPercent = 15;
    // The mission must hold a lease that has not expired.
    bool leaseRequired = true;

    bool operator==(const SafetyPolicy&) const = default;
};

ZOLVAT_DECLARE_CODING(SafetyPolicy)

}  // namespace zolvat

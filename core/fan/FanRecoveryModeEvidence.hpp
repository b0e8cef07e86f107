#pragma once

// What the fan guardian knows of the fans and of the controller that owns a boost. Decoded without
// range checks: the engines that judge these records apply their own rules.

#include <cstdint>
#include <vector>

#include "base/Coding.hpp"
#include "base/Duration.hpp"

namespace zolvat {

// One read-back of which fans are under manual control.
struct FanRecoveryModeEvidence {
    std::vector<std::int64_t> fanIndices;        // expected 0, 1, ..., n-1
    std::vector<std::int64_t> manualFanIndices;  // empty when every fan is automatic
    Date observedAt;

    bool operator==(const FanRecoveryModeEvidence&) const = default;
};

// The sign of life of the fan controller that owns a boost.
struct AuthenticatedFanControllerHeartbeat {
    UUID controllerInstanceID;
    UUID leaseID;
    Date observedAt;

    bool operator==(const AuthenticatedFanControllerHeartbeat&) const = default;
};

// A read-back fresh at `now`: not stamped later than now and at most `maximumAge` seconds old.
bool isFreshReadBack(const FanRecoveryModeEvidence& evidence, Date now, Seconds maximumAge);

ZOLVAT_DECLARE_CODING(FanRecoveryModeEvidence)
ZOLVAT_DECLARE_CODING(AuthenticatedFanControllerHeartbeat)

}  // namespace zolvat

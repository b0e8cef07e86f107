#pragma once

// The plain records every part of fan control shares: the grant under which fans may be boosted,
// the per-fan targets of a boost and the lifecycle moment of a decision. Built and decoded without
// checks; the safety engine and the journal validator apply their own rules.

#include <cstdint>
#include <vector>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

struct FanControlLease {
    UUID id;
    Date issuedAt;
    Date expiresAt;

    bool operator==(const FanControlLease&) const = default;
};

struct FanBoostTarget {
    std::int64_t fanIndex = 0;
    double targetRPM = 0;

    bool operator==(const FanBoostTarget&) const = default;
};

struct FanBoostRequest {
    FanControlLease lease;
    std::vector<FanBoostTarget> targets;  // one per fan, in any order

    bool operator==(const FanBoostRequest&) const = default;
};

enum class FanControlLifecycle {
    normal,
    sleepOrWake,
    helperTermination,
    systemShutdown,
};

ZOLVAT_DECLARE_ENUM_TEXT(FanControlLifecycle)
ZOLVAT_DECLARE_CODING(FanControlLifecycle)
ZOLVAT_DECLARE_CODING(FanControlLease)
ZOLVAT_DECLARE_CODING(FanBoostTarget)
ZOLVAT_DECLARE_CODING(FanBoostRequest)

}  // namespace zolvat

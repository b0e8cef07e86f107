#pragma once

// Turns a boost preset, or an intensity from 0 to 1, into one target speed per fan of the
// machine's envelope. A target never slows a fan and never exceeds its maximum.

#include <vector>

#include "base/CaseError.hpp"
#include "base/EnumText.hpp"
#include "core/fan/FanControlLease.hpp"
#include "core/fan/FanHardwareEnvelope.hpp"

namespace zolvat {

enum class FanBoostPreset { cool, maximum };
ZOLVAT_DECLARE_ENUM_TEXT(FanBoostPreset)
ZOLVAT_DECLARE_CODING(FanBoostPreset)

class FanBoostTargetPlanningFailure : public CaseError<FanBoostTargetPlanningFailure> {
public:
    ZOLVAT_ERROR_CASES(invalidHardwareEnvelope, invalidCustomIntensity)
    explicit FanBoostTargetPlanningFailure(Case kind)
        : CaseError(kind, kind == Case::invalidHardwareEnvelope ? "Fan boost refused: invalid hardware envelope"
                                                                : "Fan boost refused: intensity outside 0...1") {}
};

namespace FanBoostTargetPlanner {

inline constexpr double coolIntensity = 0.65;

// Both throw FanBoostTargetPlanningFailure; the targets come out in ascending fan index order.
std::vector<FanBoostTarget> plan(FanBoostPreset preset, const FanHardwareEnvelope& envelope);
std::vector<FanBoostTarget> planCustomIntensity(double intensity, const FanHardwareEnvelope& envelope);

// The envelope's fans sorted by index, when there are 1 to 8 of them numbered 0...n-1, each with
// a finite range that starts at or above 0 and holds its current speed; else throws
// `invalidHardwareEnvelope`.
std::vector<FanHardwareEnvelope::Fan> validatedFans(const FanHardwareEnvelope& envelope);

}  // namespace FanBoostTargetPlanner

}  // namespace zolvat

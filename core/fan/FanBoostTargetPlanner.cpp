/*
 * Computes one target speed per fan from a hardware envelope. Both entry points get their fans
 * from validatedFans, so the arithmetic can rely on a finite, non-empty speed range and on fans in
 * index order. The cool preset is a custom intensity with a fixed value, while maximum takes each
 * fan's upper limit directly.
 */
#include "core/fan/FanBoostTargetPlanner.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 2> kPresetNames{"cool", "maximum"};
constexpr std::size_t kMaximumBoostFans = 8;

using PlanningFailure = FanBoostTargetPlanningFailure;

[[noreturn]] void invalidEnvelope() { throw PlanningFailure(PlanningFailure::Case::invalidHardwareEnvelope); }

bool isFiniteFan(const FanHardwareEnvelope::Fan& fan) {
    return std::isfinite(fan.minimumRPM) && std::isfinite(fan.maximumRPM) && std::isfinite(fan.currentRPM);
}

// The arithmetic stays in separately rounded steps so that targets do not depend on whether the
// compiler would fuse a multiply-add.
double raisedSpeed(double minimum, double intensity, double span) {
    // The volatile store rounds the product to a double before the addition.
    volatile double scaled = intensity * span;
    return minimum + scaled;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanBoostPreset, kPresetNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanBoostPreset)

std::vector<FanHardwareEnvelope::Fan> FanBoostTargetPlanner::validatedFans(const FanHardwareEnvelope& envelope) {
    auto fans = envelope.fans;
    std::stable_sort(fans.begin(), fans.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    if (envelope.modelIdentifier.empty()) invalidEnvelope();
    if (fans.empty() || fans.size() > kMaximumBoostFans) invalidEnvelope();
    // Sorted, so the set {0...n-1} means exactly fan i at position i.
    for (std::size_t i = 0; i < fans.size(); ++i) {
        // Indices {0, 0, 1} fail at position 1 and {1, 2} at position 0, so duplicates and gaps
        // are both refused.
        if (fans[i].index != static_cast<std::int64_t>(i)) invalidEnvelope();
    }
    for (const auto& fan : fans) {
        if (!isFiniteFan(fan) || fan.minimumRPM > fan.currentRPM || fan.currentRPM > fan.maximumRPM ||
            !(fan.minimumRPM < fan.maximumRPM) || fan.minimumRPM < 0) {
            invalidEnvelope();
        }
    }
    return fans;
}

std::vector<FanBoostTarget> FanBoostTargetPlanner::plan(FanBoostPreset preset, const FanHardwareEnvelope& envelope) {
    if (preset == FanBoostPreset::cool) return planCustomIntensity(coolIntensity, envelope);
    std::vector<FanBoostTarget> targets;
    for (const auto& fan : validatedFans(envelope)) targets.push_back({fan.index, fan.maximumRPM});
    return targets;
}

std::vector<FanBoostTarget> FanBoostTargetPlanner::planCustomIntensity(double intensity,
                                                                       const FanHardwareEnvelope& envelope) {
    // NaN compares false with everything and would slip past the two range tests, hence the
    // finiteness test.
    if (!std::isfinite(intensity) || intensity < 0 || intensity > 1) {
        throw PlanningFailure(PlanningFailure::Case::invalidCustomIntensity);
    }
    std::vector<FanBoostTarget> targets;
    for (const auto& fan : validatedFans(envelope)) {
        const double span = fan.maximumRPM - fan.minimumRPM;
        const double raised = raisedSpeed(fan.minimumRPM, intensity, span);
        // For a range of 2000 to 6000 and intensity 0.5 the span is 4000 and the raised speed
        // 4000. A fan already at 4500 keeps 4500.
        const double atLeastCurrent = fan.currentRPM <= raised ? raised : fan.currentRPM;
        // The current speed is within the range and the intensity is at most 1, so this cap
        // matters only when rounding lifts the sum above the maximum.
        targets.push_back({fan.index, atLeastCurrent < fan.maximumRPM ? atLeastCurrent : fan.maximumRPM});
    }
    return targets;
}

}  // namespace zolvat

#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Date.hpp"

namespace zolvat {

struct BatteryChargeObservation {
    Date capturedAt;
    double percent = 0;
    bool isCharging = false;

    bool operator==(const BatteryChargeObservation&) const = default;
};

struct BatteryChargeEstimate {
    double percentPerHour = 0;
    // Seconds to the target actually asked for (callers ask for a full battery).
    double estimatedSecondsToFull = 0;
    double observationDuration = 0;
    double observedPercentGain = 0;
    double confidence = 0;
    std::int64_t sampleCount = 0;

    bool operator==(const BatteryChargeEstimate&) const = default;
};

class BatteryChargeEstimationError : public CaseError<BatteryChargeEstimationError> {
public:
    ZOLVAT_ERROR_CASES(invalidObservation, insufficientEvidence)
    static constexpr std::string_view textPrefix = "BatteryChargeEstimationError.";
    using CaseError::CaseError;
};

// The charging rate and the time to a target charge, from our own observations rather than the
// system's time-to-full figure.
namespace BatteryChargeEstimationPolicy {

inline constexpr double minimumObservationDuration = 600;
inline constexpr double maximumSampleGap = 600;
inline constexpr double maximumWindow = 7200;

// Rests on the newest unbroken charging run: the median of its pairwise rates (pairs under 60 s
// apart left out), which one noisy reading cannot drag. Observations may come in any order; the
// clock is not read. Throws BatteryChargeEstimationError.
BatteryChargeEstimate estimate(const std::vector<BatteryChargeObservation>& observations, double targetPercent);

}  // namespace BatteryChargeEstimationPolicy

}  // namespace zolvat

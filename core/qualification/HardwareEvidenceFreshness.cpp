/*
 * Grades an observation by its age against a window derived from the refresh interval.
 */
#include "core/qualification/HardwareEvidenceFreshness.hpp"

#include <algorithm>
#include <cmath>

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 4> kFreshnessNames{"neverObserved", "fresh", "aging", "expired"};

constexpr Seconds kMinimumWindow{30};
constexpr Seconds kMaximumWindow{600};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareEvidenceFreshness, kFreshnessNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareEvidenceFreshness)

namespace HardwareEvidenceFreshnessPolicy {

Seconds window(Seconds refreshInterval) {
    // A NaN would pass through the clamp, because its comparisons are all false.
    if (std::isnan(refreshInterval.count())) return kMinimumWindow;
    // 5 s gives 20, raised to 30; 60 s gives 130; 300 s gives 610, lowered to 600.
    return std::clamp(refreshInterval * 2 + Seconds(10), kMinimumWindow, kMaximumWindow);
}

HardwareEvidenceFreshness freshness(std::optional<Date> lastObservedAt, Date now, Seconds refreshInterval) {
    if (!lastObservedAt) return HardwareEvidenceFreshness::neverObserved;
    const Seconds age = timeBetween(*lastObservedAt, now);
    if (std::isnan(age.count()) || age < Seconds(0)) return HardwareEvidenceFreshness::expired;
    const Seconds span = window(refreshInterval);
    if (age > span) return HardwareEvidenceFreshness::expired;
    // With a 130 s window, aging runs from 97.5 s up to and including 130 s.
    if (age >= span * 0.75) return HardwareEvidenceFreshness::aging;
    return HardwareEvidenceFreshness::fresh;
}

}  // namespace HardwareEvidenceFreshnessPolicy

}  // namespace zolvat

#include "core/qualification/HardwareEvidenceFreshness.hpp"

#include <algorithm>
#include <cmath>

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 4> kFreshnessNames{"neverObserved", "fresh", "aging", "expired"};

constexpr double kMinimumWindow = 30;
constexpr double kMaximumWindow = 600;

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareEvidenceFreshness, kFreshnessNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareEvidenceFreshness)

namespace HardwareEvidenceFreshnessPolicy {

double window(double refreshInterval) {
    if (std::isnan(refreshInterval)) return kMinimumWindow;
    return std::clamp(refreshInterval * 2 + 10, kMinimumWindow, kMaximumWindow);
}

HardwareEvidenceFreshness freshness(std::optional<Date> lastObservedAt, Date now, double refreshInterval) {
    if (!lastObservedAt) return HardwareEvidenceFreshness::neverObserved;
    const double age = now.timeIntervalSinceReferenceDate - lastObservedAt->timeIntervalSinceReferenceDate;
    if (std::isnan(age) || age < 0) return HardwareEvidenceFreshness::expired;
    const double span = window(refreshInterval);
    if (age > span) return HardwareEvidenceFreshness::expired;
    if (age >= span * 0.75) return HardwareEvidenceFreshness::aging;
    return HardwareEvidenceFreshness::fresh;
}

}  // namespace HardwareEvidenceFreshnessPolicy

}  // namespace zolvat

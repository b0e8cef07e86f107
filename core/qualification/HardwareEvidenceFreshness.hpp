#pragma once

// One rule for how old hardware evidence may be: the time of the last observation against the
// interval at which new ones are expected. Everything that shows or uses hardware evidence ages
// it through here.

#include <optional>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/Duration.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class HardwareEvidenceFreshness { neverObserved, fresh, aging, expired };

ZOLVAT_DECLARE_ENUM_TEXT(HardwareEvidenceFreshness)
ZOLVAT_DECLARE_CODING(HardwareEvidenceFreshness)

namespace HardwareEvidenceFreshnessPolicy {

// Twice the refresh interval plus 10 s, clamped to 30...600 s; 30 s for an interval that is not
// a number.
Seconds window(Seconds refreshInterval);

// No observation: neverObserved. An observation in the future (or an age that is not a number):
// expired. Older than the window: expired; in its last quarter: aging; otherwise fresh.
HardwareEvidenceFreshness freshness(std::optional<Date> lastObservedAt, Date now, Seconds refreshInterval);

// The same rule with the arguments in the order the sensor presentation passes them.
inline HardwareEvidenceFreshness evaluate(std::optional<Date> lastObservedAt, Seconds samplingInterval, Date now) {
    return freshness(lastObservedAt, now, samplingInterval);
}

}  // namespace HardwareEvidenceFreshnessPolicy

}  // namespace zolvat

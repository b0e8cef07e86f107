/*
 * Builds snapshots from raw readings and codes them through one field table that both directions
 * share.
 */
#include "core/missions/SafetySnapshot.hpp"

#include <algorithm>
#include <cmath>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
const auto kSafetySnapshotFields = recordFields<SafetySnapshot>(
    field("batteryPercent", &SafetySnapshot::batteryPercent), field("isOnBattery", &SafetySnapshot::isOnBattery),
    field("thermalPressure", &SafetySnapshot::thermalPressure),
    field("emergencyStopRequested", &SafetySnapshot::emergencyStopRequested));
}  // namespace

SafetySnapshot SafetySnapshot::make(std::optional<double> batteryPercent, bool isOnBattery,
                                    ThermalPressure thermalPressure, bool emergencyStopRequested) {
    if (batteryPercent) {
        double percent = *batteryPercent;
        // NaN is handled apart because its comparisons are all false, so clamp would let it
        // through. A charge of 130 becomes 100 and -5 becomes 0; an absent charge stays absent
        // instead of turning into 0.
        batteryPercent = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
    }
    return SafetySnapshot{batteryPercent, isOnBattery, thermalPressure, emergencyStopRequested};
}

void Coding<SafetySnapshot>::encode(Encoder& encoder, const SafetySnapshot& value) {
    kSafetySnapshotFields.encode(encoder, value);
}
SafetySnapshot Coding<SafetySnapshot>::decode(const Decoder& decoder) { return kSafetySnapshotFields.decode(decoder); }

}  // namespace zolvat

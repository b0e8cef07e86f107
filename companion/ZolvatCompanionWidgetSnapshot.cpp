/*
 * Checks, ages and codes the widget's status record. The factory is where the value rules are
 * enforced, while one field table drives both encoding and decoding, so a decoded record has not
 * passed those rules. The freshness test reads only the generation time and the caller's clock.
 */
#include "companion/ZolvatCompanionWidgetSnapshot.hpp"

#include <array>

#include "base/RecordCoding.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {

namespace {

using Snapshot = ZolvatCompanionWidgetSnapshot;

// Both directions of the coding use this table, so a field added to the struct must be added here
// too or it is neither written nor read back.
const auto kSnapshotFields = recordFields<Snapshot>(
    field("generatedAtMilliseconds", &Snapshot::generatedAtMilliseconds), field("isConnected", &Snapshot::isConnected),
    field("hasActiveMission", &Snapshot::hasActiveMission), field("hasActivity", &Snapshot::hasActivity),
    field("energyProfile", &Snapshot::energyProfile), field("batteryPercent", &Snapshot::batteryPercent));

}  // namespace

ZolvatCompanionWidgetSnapshot ZolvatCompanionWidgetSnapshot::make(std::int64_t generatedAtMilliseconds, bool isConnected,
                                                                  bool hasActiveMission, bool hasActivity,
                                                                  std::string energyProfile,
                                                                  std::optional<std::int64_t> batteryPercent) {
    using Case = ZolvatCompanionWidgetSnapshotError::Case;
    static constexpr std::array<std::string_view, 4> kProfiles{"quiet", "balanced", "sustain", "performance"};
    if (generatedAtMilliseconds < 1) throw ZolvatCompanionWidgetSnapshotError(Case::invalidTime);
    bool knownProfile = false;
    // The match is exact and case-sensitive: "balanced" passes, "Balanced" does not.
    for (auto profile : kProfiles) knownProfile = knownProfile || profile == energyProfile;
    if (!knownProfile) throw ZolvatCompanionWidgetSnapshotError(Case::invalidProfile);
    // An absent percentage is accepted and kept as absent; 0 and 100 are both valid.
    if (batteryPercent && (*batteryPercent < 0 || *batteryPercent > 100)) {
        throw ZolvatCompanionWidgetSnapshotError(Case::invalidBattery);
    }
    return {generatedAtMilliseconds, isConnected, hasActiveMission, hasActivity, std::move(energyProfile), batteryPercent};
}

bool ZolvatCompanionWidgetSnapshot::isFresh(std::int64_t nowMilliseconds) const {
    // When no difference comes back, the snapshot counts as stale. Generated at 1,000,000, it is
    // fresh at 1,900,000 (age 900,000), but not at 1,900,001 or at 999,999 (age -1).
    auto age = ZolvatCompanionProtocol::exactDifference(nowMilliseconds, generatedAtMilliseconds);
    return age && *age >= 0 && *age <= maximumAgeMilliseconds;
}

void Coding<ZolvatCompanionWidgetSnapshot>::encode(Encoder& encoder, const ZolvatCompanionWidgetSnapshot& value) {
    kSnapshotFields.encode(encoder, value);
}

ZolvatCompanionWidgetSnapshot Coding<ZolvatCompanionWidgetSnapshot>::decode(const Decoder& decoder) {
    return kSnapshotFields.decode(decoder);
}

}  // namespace zolvat

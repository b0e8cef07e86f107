/*
 * Gives the thermal and presence states their texts and builds status snapshots from checked
 * values. The exporter writes the fields without checking them again, so a snapshot filled in
 * directly instead of through make carries whatever it was given.
 */
#include "core/power/HomeAssistantStatusSnapshot.hpp"

#include <array>
#include <string>

namespace zolvat {

namespace {
// Both lists follow the order of their enumerators, so a new state needs its name at the same
// position.
constexpr std::array<std::string_view, 4> kThermalNames{"nominal", "fair", "serious", "critical"};
constexpr std::array<std::string_view, 4> kPresenceNames{"active", "idle", "away", "unavailable"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HomeAssistantThermalState, kThermalNames)
ZOLVAT_DEFINE_ENUM_TEXT(HomeAssistantPresenceState, kPresenceNames)

HomeAssistantStatusSnapshot HomeAssistantStatusSnapshot::make(Date capturedAt, bool missionActive,
                                                              std::int64_t batteryPercent, bool onBattery,
                                                              HomeAssistantThermalState thermal,
                                                              HomeAssistantPresenceState presence,
                                                              std::int64_t externalDisplayCount,
                                                              std::int64_t peripheralEventCount, Date now) {
    using Case = HomeAssistantStatusError::Case;
    // Both ends are inclusive: a capture 300 seconds old passes, one 301 seconds old does not.
    if (capturedAt > now + 2 || capturedAt < now - 300) throw HomeAssistantStatusError(Case::invalidTimestamp);
    if (batteryPercent < 0 || batteryPercent > 100) throw HomeAssistantStatusError(Case::invalidBattery);
    if (externalDisplayCount < 0 || externalDisplayCount > 64 || peripheralEventCount < 0 || peripheralEventCount > 512) {
        throw HomeAssistantStatusError(Case::invalidCount);
    }
    // Filled by position, with 1 as the schema. The two counts share a type, so swapping them
    // would still compile.
    return HomeAssistantStatusSnapshot{1,        capturedAt, missionActive,       batteryPercent,      onBattery,
                                       thermal, presence,   externalDisplayCount, peripheralEventCount};
}

}  // namespace zolvat

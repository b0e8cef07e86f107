#pragma once

#include <cstdint>

#include "base/CaseError.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class HomeAssistantThermalState { nominal, fair, serious, critical };
ZOLVAT_DECLARE_ENUM_TEXT(HomeAssistantThermalState)

enum class HomeAssistantPresenceState { active, idle, away, unavailable };
ZOLVAT_DECLARE_ENUM_TEXT(HomeAssistantPresenceState)

class HomeAssistantStatusError : public CaseError<HomeAssistantStatusError> {
public:
    ZOLVAT_ERROR_CASES(invalidInstanceIdentifier, invalidBattery, invalidCount, invalidTimestamp, payloadTooLarge)
    static constexpr std::string_view textPrefix = "HomeAssistantStatusError.";
    using CaseError::CaseError;
};

// The small aggregate of the Mac's state that Home Assistant reads; validated when built.
struct HomeAssistantStatusSnapshot {
    std::int64_t schema = 1;
    Date capturedAt;
    bool missionActive = false;
    std::int64_t batteryPercent = 0;  // 0...100
    bool onBattery = false;
    HomeAssistantThermalState thermal = HomeAssistantThermalState::nominal;
    HomeAssistantPresenceState presence = HomeAssistantPresenceState::active;
    std::int64_t externalDisplayCount = 0;  // 0...64
    std::int64_t peripheralEventCount = 0;  // 0...512

    // Checks, in order: `capturedAt` within 300 s before to 2 s after `now` (invalidTimestamp),
    // the battery (invalidBattery), then both counts (invalidCount).
    static HomeAssistantStatusSnapshot make(Date capturedAt, bool missionActive, std::int64_t batteryPercent,
                                            bool onBattery, HomeAssistantThermalState thermal,
                                            HomeAssistantPresenceState presence, std::int64_t externalDisplayCount,
                                            std::int64_t peripheralEventCount, Date now);

    bool operator==(const HomeAssistantStatusSnapshot&) const = default;
};

}  // namespace zolvat

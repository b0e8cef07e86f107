#pragma once

#include <string>

namespace zolvat {

// Why ZolvatController::startMission did not start a mission; shown with its title and
// recovery suggestion.
struct MissionStartRefusal {
    enum class Case {
        batteryFloor,
        pendingSystemAction,
        invalidDuration,
        thermalCritical,
        missionAlreadyActive,
        runtimeUnavailable,
        sleepAssertionUnavailable,
    };

    Case kind = Case::runtimeUnavailable;
    // The payload of batteryFloor, whole percent.
    int thresholdPercent = 0;
    int level = 0;

    static MissionStartRefusal batteryFloor(int thresholdPercent, int level) {
        return {Case::batteryFloor, thresholdPercent, level};
    }
    static MissionStartRefusal of(Case kind) { return {kind, 0, 0}; }

    std::string title() const;
    std::string recoverySuggestion() const;

    bool operator==(const MissionStartRefusal&) const = default;
};

}  // namespace zolvat

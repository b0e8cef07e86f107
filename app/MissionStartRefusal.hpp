#pragma once

#include <string>

#include "core/sentinel/SentinelAction.hpp"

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
    // The payload of pendingSystemAction: the sleep or shutdown the refusal names.
    SentinelAction pendingAction = SentinelAction::requestShutdown;

    static MissionStartRefusal batteryFloor(int thresholdPercent, int level) {
        return {Case::batteryFloor, thresholdPercent, level};
    }
    static MissionStartRefusal pendingSystemAction(SentinelAction action) {
        return {Case::pendingSystemAction, 0, 0, action};
    }
    static MissionStartRefusal of(Case kind) { return {kind, 0, 0}; }

    std::string title() const;
    std::string recoverySuggestion() const;

    bool operator==(const MissionStartRefusal&) const = default;
};

}  // namespace zolvat

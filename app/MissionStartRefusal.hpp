#pragma once

#include <string>

#include "app/sentinel/PendingSystemAction.hpp"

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
        // The program had no descriptor left for the keep-awake lock.
        descriptorsExhausted,
        // An armed sentinel holds the running mission: it ends the mission itself when its work is
        // done, so no other start can promise an end or an extension of it.
        sentinelArmed,
    };

    Case kind = Case::runtimeUnavailable;
    // The payload of batteryFloor, whole percent.
    int thresholdPercent = 0;
    int level = 0;
    // The payload of pendingSystemAction: the sleep or shutdown the refusal names, and whether
    // its countdown can still be cancelled.
    PendingSystemAction pendingAction;
    // The payload of sentinelArmed: the armed sentinel's mission, by name.
    std::string sentinelMissionName;

    static MissionStartRefusal batteryFloor(int thresholdPercent, int level) {
        return {Case::batteryFloor, thresholdPercent, level, {}, {}};
    }
    static MissionStartRefusal pendingSystemAction(PendingSystemAction action) {
        return {Case::pendingSystemAction, 0, 0, action, {}};
    }
    static MissionStartRefusal sentinelArmed(std::string missionName) {
        return {Case::sentinelArmed, 0, 0, {}, std::move(missionName)};
    }
    static MissionStartRefusal of(Case kind) { return {kind, 0, 0, {}, {}}; }

    std::string title() const;
    std::string recoverySuggestion() const;

    bool operator==(const MissionStartRefusal&) const = default;
};

}  // namespace zolvat

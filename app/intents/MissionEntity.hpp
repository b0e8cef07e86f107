#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/intents/AppIntent.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/missions/Mission.hpp"

namespace zolvat {

class ZolvatController;

// The intents' snapshot of a mission; only the active mission can be named through its query.
struct MissionEntity {
    static constexpr const char* kTypeDisplayName = "Mission";
    // Its identifier's type and its properties with their titles, in order.
    static const EntityType& entityType();

    UUID id;
    std::string name;
    std::string state;   // the raw text of the mission's state
    std::string origin;  // the raw text of the mission's origin
    std::optional<Date> startedAt;
    std::optional<Date> leaseExpiresAt;

    static MissionEntity fromMission(const Mission& mission);
    DisplayRepresentation displayRepresentation() const;

    bool operator==(const MissionEntity&) const = default;
};

// "At risk" for "atRisk", ...; a text that names no state comes back unchanged.
std::string missionStateTitle(std::string_view rawState);
// "Manual", "MQTT", "Private Work", ...
std::string missionOriginTitle(MissionOrigin origin);
// Who or what started a mission with this origin, as the status sentence names it after
// "started by": "you", "your automation rules", "the lid", ...
std::string missionStarterPhrase(MissionOrigin origin);

// Resolves the active mission, and offers it as the one suggestion.
struct MissionEntityQuery {
    std::vector<MissionEntity> entities(const ZolvatController& controller, const std::vector<UUID>& identifiers) const;
    std::vector<MissionEntity> suggestedEntities(const ZolvatController& controller) const;
};

}  // namespace zolvat

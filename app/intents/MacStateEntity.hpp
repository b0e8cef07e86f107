#pragma once

#include <string>
#include <vector>

#include "app/intents/AppIntent.hpp"

namespace zolvat {

class ZolvatController;

// The intents' one view of the Mac as a whole: the mission, the battery, the thermal state and
// the energy profile, read when captured.
struct MacStateEntity {
    static constexpr const char* kTypeDisplayName = "Mac State";
    static constexpr const char* kIdentifier = "current";
    // Its identifier's type and its properties with their titles, in order.
    static const EntityType& entityType();

    std::string id = kIdentifier;
    std::string missionStatus;
    int batteryLevel = 0;
    std::string powerSource;
    std::string thermalState;
    std::string energyProfile;

    // Reads the monitors' last readings and the stored profile; starts nothing.
    static MacStateEntity capture(ZolvatController& controller);
    DisplayRepresentation displayRepresentation() const;

    bool operator==(const MacStateEntity&) const = default;
};

struct MacStateEntityQuery {
    std::vector<MacStateEntity> entities(ZolvatController& controller, const std::vector<std::string>& identifiers) const;
    std::vector<MacStateEntity> suggestedEntities(ZolvatController& controller) const;
};

}  // namespace zolvat

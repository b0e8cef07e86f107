/*
 * Gathers the current mission, battery, power, thermal and energy profile readings into a single
 * entity that intents can query. Both query methods build it afresh through capture, so each
 * result reflects the controller at the time of the call, and an entity already returned does not
 * follow later changes.
 */
#include "app/intents/MacStateEntity.hpp"

#include <algorithm>

#include "app/ZolvatController.hpp"
#include "app/intents/MissionEntity.hpp"
#include "app/monitors/ThermalMonitor.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

MacStateEntity MacStateEntity::capture(ZolvatController& controller) {
    MacStateEntity entity;
    // The status joins the mission's name and its state title with a colon; without an active
    // mission a localized sentence stands in, so the text is set either way.
    if (auto mission = controller.activeMission()) {
        entity.missionStatus = mission->name + ": " + missionStateTitle(toString(mission->state));
    } else {
        entity.missionStatus = localizedString("No active mission");
    }
    const BatteryMonitoring& battery = controller.batteryMonitor();
    entity.batteryLevel = battery.batteryLevel();
    entity.powerSource = localizedString(battery.isOnBattery() ? "On battery" : "Plugged in");
    entity.thermalState = ThermalMonitor::stateTitle(controller.thermalMonitor().currentState());
    entity.energyProfile = title(AppState::energyProfile(controller.appState().defaults()));
    return entity;
}

const EntityType& MacStateEntity::entityType() {
    // Built on the first call and shared afterwards, which makes returning a reference valid. The
    // property names match the fields capture fills, so a change to one needs the other changed
    // too.
    static const EntityType type{kTypeDisplayName,
                                 "text",
                                 {{"missionStatus", "Mission Status", EntityValueType::text},
                                  {"batteryLevel", "Battery Level", EntityValueType::integer, "percent"},
                                  {"powerSource", "Power Source", EntityValueType::text},
                                  {"thermalState", "Thermal State", EntityValueType::text},
                                  {"energyProfile", "Energy Profile", EntityValueType::text}}};
    return type;
}

DisplayRepresentation MacStateEntity::displayRepresentation() const {
    return {localizedString("Current Mac"), missionStatus};
}

std::vector<MacStateEntity> MacStateEntityQuery::entities(ZolvatController& controller,
                                                          const std::vector<std::string>& identifiers) const {
    // There is one entity under one fixed identifier: a list that repeats it still yields a single
    // entity, other identifiers are ignored, and an empty list yields none.
    if (std::find(identifiers.begin(), identifiers.end(), MacStateEntity::kIdentifier) == identifiers.end()) return {};
    return {MacStateEntity::capture(controller)};
}

std::vector<MacStateEntity> MacStateEntityQuery::suggestedEntities(ZolvatController& controller) const {
    return {MacStateEntity::capture(controller)};
}

}  // namespace zolvat

/*
 * Chooses one sentence from the controller's state, testing in order for active rules, a standing
 * safety hold and the person's own stop.
 */
#include "app/automation/AutomationHoldCaption.hpp"

#include "app/ZolvatController.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

std::optional<std::string> automationHoldCaption(ZolvatController& controller) {
    if (controller.appState().activeRuleIDs.value().empty()) return std::nullopt;
    // The recorded reason counts only while the hold stands; otherwise it is read as none, so that
    // a leftover reason is not shown.
    const AutomationSafetyHold safetyHold =
        controller.automationSafetyHoldStands() ? controller.automationSafetyHold().value() : AutomationSafetyHold::none;
    switch (safetyHold) {
        case AutomationSafetyHold::batteryFloor: {
            return localizedFormat(
                "Held back by the battery floor, until the battery reaches %@% or the power adapter is connected.",
                {std::to_string(controller.automationBatteryRecoveryPercent())});
        }
        case AutomationSafetyHold::thermalCritical:
            return localizedString("Held back by the thermal guard, until the temperature is no longer critical.");
        case AutomationSafetyHold::none: break;
    }
    // Reached only without a standing safety hold: when both apply, the caption gives the safety
    // reason.
    if (controller.automationSuppressedUntilRulesClear().value()) {
        return localizedString("Held back because you stopped the mission, until these rules no longer hold.");
    }
    return std::nullopt;
}

}  // namespace zolvat

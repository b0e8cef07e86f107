/*
 * Answers questions about the mission, battery, thermal state, energy profile, rules and receipts
 * from what the controller currently holds. Each method returns a typed value for further steps
 * together with a sentence for the user; the status, temperature and battery answers add a
 * snippet. Unlike the action intents, none of them calls the controller's start, so asking does
 * not set anything running.
 */
#include "app/intents/QueryIntents.hpp"

#include "app/automation/AutomationHoldCaption.hpp"

#include <algorithm>

#include "app/ZolvatController.hpp"
#include "app/monitors/ThermalMonitor.hpp"
#include "app/sentinel/MissionSentinelDraftCard.hpp"
#include "app/sentinel/SentinelSystemActionHandoffView.hpp"
#include "base/LocalizedStrings.hpp"
#include "ui/NumberText.hpp"

namespace zolvat {

// Tries four situations in order and answers with the first that applies: an active mission, a
// pending system action, the latest receipt, then nothing at all. The returned entity is the same
// in each; only the dialog and the snippet differ.
IntentValueResult<MacStateEntity> GetClamshellStatus::perform(ZolvatController& controller) const {
    MacStateEntity entity = MacStateEntity::capture(controller);
    const AppState& state = controller.appState();
    if (auto mission = controller.activeMission()) {
        std::string stateTitle = missionStateTitle(toString(mission->state));
        std::string status = state.statusText();
        std::string dialog = localizedFormat("Mission %@ is %@, started by %@. %@.",
                                             {mission->name, stateTitle, missionStarterPhrase(mission->origin), status});
        return {std::move(entity), std::move(dialog), MissionStatusSnippet(mission->name, stateTitle, status, true)};
    }
    // A finished sentinel's sleep or shutdown is what happens next, not the receipt before it.
    if (auto pending = SentinelSystemActionHandoffView::pendingSentence(controller, controller.now())) {
        // The dialog copies the sentence before the snippet takes it by move below, so this order
        // matters. A pending sentence also implies that the pending action dereferenced below
        // exists.
        std::string dialog = localizedString("No mission is active.") + " " + *pending;
        return {std::move(entity), std::move(dialog),
                MissionStatusSnippet(localizedString("No active mission"),
                                     MissionSentinelDraftCard::completionActionLabel(
                                         controller.pendingSystemAction()->action),
                                     std::move(*pending), false)};
    }
    const auto& receipts = controller.missionRuntime().value().receipts();
    if (!receipts.empty()) {
        // The newest receipt is taken from the end of the list; the check above keeps back() off
        // an empty one.
        const MissionReceipt& latest = receipts.back();
        // Any outcome other than aborted is reported as completed.
        bool aborted = latest.outcome == MissionOutcome::aborted;
        std::string dialog = localizedFormat(aborted ? "No mission is active. The latest mission, %@, aborted."
                                                     : "No mission is active. The latest mission, %@, completed.",
                                             {latest.missionName});
        return {std::move(entity), std::move(dialog),
                MissionStatusSnippet(localizedString("No active mission"), latest.missionName,
                                     localizedString(aborted ? "Aborted" : "Completed"), false)};
    }
    return {std::move(entity), localizedString("No mission is active and no receipt is available yet."),
            MissionStatusSnippet(localizedString("No active mission"), localizedString("Ready"),
                                 localizedString("No receipt is available yet."), false)};
}

IntentValueResult<ProfileEntity> GetCurrentEnergyProfile::perform(ZolvatController& controller) const {
    // Reads the stored setting through the same function SetEnergyProfileIntent uses when it
    // reports the profile that remains.
    ProfileEntity entity = ProfileEntity::fromProfile(AppState::energyProfile(controller.appState().defaults()));
    std::string dialog = localizedFormat("The current energy profile is %@.", {entity.name});
    return {std::move(entity), std::move(dialog), {}};
}

IntentValueResult<std::vector<ReceiptEntity>> GetRecentMissionReceipts::perform(ZolvatController& controller) const {
    std::vector<ReceiptEntity> receipts = recentReceiptEntities(controller, ReceiptEntity::kRecentLimit);
    std::string dialog;
    if (receipts.empty()) {
        dialog = localizedString("No mission receipt is available yet.");
    } else if (receipts.size() == 1) {
        dialog = localizedString("Found one recent mission receipt.");
    } else {
        // The number is that of the receipts returned under the limit, not of all that were ever
        // recorded. One receipt has its own sentence above because this format is plural.
        dialog = localizedFormat("Found %@ recent mission receipts.",
                                 {ui::integerText(static_cast<std::int64_t>(receipts.size()))});
    }
    return {std::move(receipts), std::move(dialog), {}};
}

IntentValueResult<std::string> GetTemperature::perform(ZolvatController& controller) const {
    // One reading supplies the value, the dialog and the snippet, so they cannot disagree. The
    // caption is moved into the result only after the other two have been built from it.
    std::string caption = ThermalMonitor::stateTitle(controller.thermalMonitor().currentState());
    std::string dialog = localizedFormat("Your Mac's thermal state is: %@.", {caption});
    EnergyStatusSnippet snippet(localizedString("Thermal safety"), caption,
                                localizedString("Reported by macOS thermal pressure"), "thermometer.medium", "orange");
    return {std::move(caption), std::move(dialog), std::move(snippet)};
}

IntentValueResult<int> GetBatteryLevel::perform(ZolvatController& controller) const {
    const BatteryMonitoring& battery = controller.batteryMonitor();
    // Level and power source are each read once and reused, which keeps the number, the sentence
    // and the snippet consistent.
    int level = battery.batteryLevel();
    bool onBattery = battery.isOnBattery();
    std::string dialog = localizedFormat(onBattery ? "Battery is at %@%, on battery." : "Battery is at %@%, plugged in.",
                                         {ui::integerText(level)});
    return {level, std::move(dialog),
            EnergyStatusSnippet(localizedString("Battery"), std::to_string(level) + "%",
                                localizedString(onBattery ? "On battery" : "Power adapter"), "battery.75percent",
                                "green")};
}

IntentValueResult<double> GetUptimeDuration::perform(ZolvatController& controller) const {
    const AppState& state = controller.appState();
    // Without a session start the answer is zero seconds, not an error.
    double seconds = 0;
    if (auto start = state.sessionStartDate.value()) {
        // If the clock was set back after the session began, the difference is negative: a start
        // at 10:00 and a clock at 09:58 give -120, which becomes 0.
        seconds = std::max(0.0, state.clock().now().timeIntervalSince(*start));
    }
    return {seconds, state.statusText() + ".", {}};
}

IntentValueResult<std::vector<std::string>> GetActiveRules::perform(ZolvatController& controller) const {
    const AppState& state = controller.appState();
    std::vector<std::string> names;
    // Going through the rules rather than the active identifiers keeps the list order, and an
    // active identifier without a matching rule adds no name.
    for (const AutomationRule& rule : state.rules.value()) {
        if (state.activeRuleIDs.value().contains(rule.id)) names.push_back(rule.name);
    }
    if (names.empty()) return {{}, localizedString("No automation rules are currently active."), {}};
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
    std::string dialog = localizedFormat("Active rules: %@.", {joined});
    // The hold caption follows the names only when at least one rule is active; with none, the
    // method has already returned.
    if (auto held = automationHoldCaption(controller)) dialog += " " + *held;
    return {std::move(names), std::move(dialog), {}};
}

IntentValueResult<std::vector<MissionEntity>> GetActiveMission::perform(ZolvatController& controller) const {
    auto mission = controller.activeMission();
    // A list stands in for an optional value: it is empty without a mission and otherwise holds
    // exactly one entity.
    if (!mission) return {{}, localizedString("No mission is active."), {}};
    std::string dialog =
        localizedFormat("Mission %@ is %@.", {mission->name, missionStateTitle(toString(mission->state))});
    return {{MissionEntity::fromMission(*mission)}, std::move(dialog), {}};
}

}  // namespace zolvat

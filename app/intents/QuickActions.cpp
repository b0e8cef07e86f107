/*
 * Turns a desktop entry's action name into the app shortcut at the same position, runs that
 * shortcut's intent and shapes its result into one answer type. Both public functions start from
 * the same lookup and the same check for missing parameters, and neither runs an intent that lacks
 * one. The answer can carry closures that refer to the controller, so the controller must outlive
 * it.
 */
#include "app/intents/QuickActions.hpp"

#include <algorithm>

#include "app/ZolvatController.hpp"
#include "app/intents/IntentDispatcher.hpp"
#include "base/LocalizedStrings.hpp"
#include "app/intents/ZolvatShortcuts.hpp"

namespace zolvat {

namespace {

// The app shortcut the desktop entry offers under `actionName`.
std::optional<AppShortcut> shortcutOf(std::string_view actionName) {
    // The two lists are joined by position alone: "MissionStatus" is at index 2 and gets the third
    // shortcut, the status intent. Reordering one list without the other would run the wrong
    // intent.
    const auto found = std::find(QuickActions::actionNames.begin(), QuickActions::actionNames.end(), actionName);
    std::vector<AppShortcut> shortcuts = ZolvatShortcuts::appShortcuts();
    const auto index = static_cast<std::size_t>(found - QuickActions::actionNames.begin());
    if (found == QuickActions::actionNames.end() || index >= shortcuts.size()) return std::nullopt;
    return std::move(shortcuts[index]);
}

}  // namespace

std::optional<std::string> QuickActions::intentAskingForParameters(std::string_view actionName) {
    const std::optional<AppShortcut> shortcut = shortcutOf(actionName);
    if (!shortcut || ZolvatShortcuts::missingParameters(shortcut->intent).empty()) return std::nullopt;
    return std::visit([](const auto& intent) { return localizedString(std::decay_t<decltype(intent)>::kTitle); },
                      shortcut->intent);
}

void QuickActions::run(ZolvatController& controller, std::string_view actionName,
                       std::function<void(std::optional<QuickActionResult>)> answered) {
    const std::optional<AppShortcut> found = shortcutOf(actionName);
    if (!found) return answered(std::nullopt);
    const AppShortcut& shortcut = *found;

    const std::vector<std::string> missing = ZolvatShortcuts::missingParameters(shortcut.intent);
    if (!missing.empty()) {
        // Only the first missing title is asked for: with both signal values unset, that is the
        // signal identifier.
        return answered(QuickActionResult{shortcut.shortTitle, IntentDispatcher::parameterRequest(missing.front()),
                                          std::nullopt, true, {}, {}, {}});
    }
    const bool reads = std::holds_alternative<GetClamshellStatus>(shortcut.intent);
    auto shaped = [&controller, reads, title = shortcut.shortTitle, name = std::string(actionName),
                   answered = std::move(answered)](const auto& result) {
        std::string reason;
        if constexpr (requires { result.reason; }) reason = result.reason;
        QuickActionResult answer{title, result.dialog, result.snippet, result.refused, std::move(reason), {}, {}};
        if (reads) {
            // A reading intent answers at once.
            answer.readAgain = [&controller, name] {
                // Filled by reference from the callback, so this works only while the reading
                // intent answers before `run` returns.
                std::optional<QuickActionResult> again;
                run(controller, name, [&again](std::optional<QuickActionResult> read) { again = std::move(read); });
                return again;
            };
        } else {
            auto runningMission = [&controller]() -> std::optional<UUID> {
                const std::optional<Mission> mission = controller.activeMission();
                return mission ? std::optional(mission->id) : std::nullopt;
            };
            // `left` is read once the intent has answered, so it is the state the action left
            // behind. Two empty values compare equal: after a stop, the answer holds until a
            // mission starts.
            answer.stillHolds = [runningMission, left = runningMission()] { return runningMission() == left; };
        }
        answered(std::move(answer));
    };
    std::visit(
        [&](const auto& intent) {
            // An intent that takes a callback may answer after `run` has returned, so its callback
            // keeps its own copy of `shaped`.
            if constexpr (requires { intent.perform(controller, [](IntentResult) {}); }) {
                intent.perform(controller, [shaped](IntentResult result) { shaped(result); });
            } else {
                shaped(intent.perform(controller));
            }
        },
        shortcut.intent);
}

}  // namespace zolvat

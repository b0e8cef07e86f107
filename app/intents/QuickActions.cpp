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

std::optional<QuickActionResult> QuickActions::run(ZolvatController& controller, std::string_view actionName) {
    const std::optional<AppShortcut> found = shortcutOf(actionName);
    if (!found) return std::nullopt;
    const AppShortcut& shortcut = *found;

    const std::vector<std::string> missing = ZolvatShortcuts::missingParameters(shortcut.intent);
    if (!missing.empty()) {
        return QuickActionResult{shortcut.shortTitle, IntentDispatcher::parameterRequest(missing.front()), std::nullopt,
                                 true, {}, {}, {}};
    }
    QuickActionResult answer = std::visit(
        [&](const auto& intent) {
            const auto result = intent.perform(controller);
            std::string reason;
            if constexpr (requires { result.reason; }) reason = result.reason;
            return QuickActionResult{shortcut.shortTitle, result.dialog, result.snippet, result.refused,
                                     std::move(reason), {}, {}};
        },
        shortcut.intent);
    if (std::holds_alternative<GetClamshellStatus>(shortcut.intent)) {
        answer.readAgain = [&controller, name = std::string(actionName)] { return run(controller, name); };
    } else {
        auto runningMission = [&controller]() -> std::optional<UUID> {
            const std::optional<Mission> mission = controller.activeMission();
            return mission ? std::optional(mission->id) : std::nullopt;
        };
        answer.stillHolds = [runningMission, left = runningMission()] { return runningMission() == left; };
    }
    return answer;
}

}  // namespace zolvat

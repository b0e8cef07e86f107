#include "app/intents/QuickActions.hpp"

#include <algorithm>

#include "app/intents/IntentDispatcher.hpp"
#include "app/intents/ZolvatShortcuts.hpp"

namespace zolvat {

std::optional<QuickActionResult> QuickActions::run(ZolvatController& controller, std::string_view actionName) {
    const auto found = std::find(actionNames.begin(), actionNames.end(), actionName);
    const std::vector<AppShortcut> shortcuts = ZolvatShortcuts::appShortcuts();
    const auto index = static_cast<std::size_t>(found - actionNames.begin());
    if (found == actionNames.end() || index >= shortcuts.size()) return std::nullopt;
    const AppShortcut& shortcut = shortcuts[index];

    const std::vector<std::string> missing = ZolvatShortcuts::missingParameters(shortcut.intent);
    if (!missing.empty()) {
        return QuickActionResult{shortcut.shortTitle, IntentDispatcher::parameterRequest(missing.front()), std::nullopt,
                                 true, {}};
    }
    QuickActionResult answer = std::visit(
        [&](const auto& intent) {
            const auto result = intent.perform(controller);
            return QuickActionResult{shortcut.shortTitle, result.dialog, result.snippet, result.refused, {}};
        },
        shortcut.intent);
    if (std::holds_alternative<GetClamshellStatus>(shortcut.intent)) {
        answer.readAgain = [&controller, name = std::string(actionName)] { return run(controller, name); };
    }
    return answer;
}

}  // namespace zolvat

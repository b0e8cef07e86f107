/*
 * Builds the table of app shortcuts, puts the application's name into their phrases and tells
 * which parameters an intent still lacks. The phrases hold a token in place of the name until
 * `spokenPhrase` replaces it. Quick actions find their shortcut by its position in the table.
 */
#include "app/intents/ZolvatShortcuts.hpp"

#include "base/LocalizedStrings.hpp"

namespace zolvat {

namespace {

// The caller supplies the spaces: "Check " and " mission" give "Check ${applicationName} mission".
std::string withName(const char* before, const char* after = "") {
    return std::string(before) + ZolvatShortcuts::kApplicationNameToken + after;
}

}  // namespace

std::vector<AppShortcut> ZolvatShortcuts::appShortcuts() {
    // Keep this order in step with `QuickActions::actionNames`. The signal intent is built with
    // both values unset, so it is reported as lacking them.
    return {
        {ActivateClamshellMode{},
         {withName("Keep my Mac awake with "), withName("Start a bounded mission in "), withName("Start ")},
         localizedString("Keep Awake"),
         "bolt.fill"},
        {DeactivateClamshellMode{},
         {withName("Stop keeping my Mac awake with "), withName("Stop the mission in "), withName("Stop ")},
         localizedString("Stop Keeping Awake"),
         "moon.fill"},
        {GetClamshellStatus{},
         {withName("What's my mission status in "), withName("Check ", " mission")},
         localizedString("Mission Status"),
         "questionmark.circle"},
        {SetAwakeTimer{},
         {withName("Set an awake timer with "), withName("Keep my Mac awake with a timer in ")},
         localizedString("Set Timer"),
         "timer"},
        {SendSentinelSignalIntent{},
         {withName("Send a mission signal with "), withName("Signal ")},
         localizedString("Send Mission Signal"),
         "wave.3.right.circle.fill"},
    };
}

std::string ZolvatShortcuts::spokenPhrase(const std::string& phrase, const std::string& applicationName) {
    std::string spoken = phrase;
    const std::string token = kApplicationNameToken;
    // Replaces the first token only; a phrase without one comes back unchanged.
    if (auto at = spoken.find(token); at != std::string::npos) spoken.replace(at, token.size(), applicationName);
    return spoken;
}

std::vector<std::string> ZolvatShortcuts::missingParameters(const ShortcutIntent& intent) {
    return std::visit(
        [](const auto& value) -> std::vector<std::string> {
            // An intent type without this method counts as complete, so one that gains a required
            // parameter must gain the method too.
            if constexpr (requires { value.missingParameters(); }) {
                return value.missingParameters();
            } else {
                return {};
            }
        },
        intent);
}

}  // namespace zolvat

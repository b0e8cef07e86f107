#pragma once

#include <string>
#include <variant>
#include <vector>

#include "app/intents/MissionActionIntents.hpp"
#include "app/intents/QueryIntents.hpp"
#include "app/intents/SendSentinelSignalIntent.hpp"

namespace zolvat {

// The intents an app shortcut can run, each carried with its parameters' defaults.
using ShortcutIntent = std::variant<ActivateClamshellMode, DeactivateClamshellMode, GetClamshellStatus, SetAwakeTimer,
                                    SendSentinelSignalIntent>;

// One shortcut offered without set-up: its intent, the spoken phrases (each holding the
// application-name token once), a short title and a system symbol.
struct AppShortcut {
    ShortcutIntent intent;
    std::vector<std::string> phrases;
    std::string shortTitle;
    std::string systemImageName;
};

// The application's ready-made shortcuts, in the order they are offered. The tile colour is the
// platform's default.
struct ZolvatShortcuts {
    // Stands where the system puts the application's name.
    static constexpr const char* kApplicationNameToken = "${applicationName}";

    // Built afresh at every read.
    static std::vector<AppShortcut> appShortcuts();
    // The phrase as spoken: the token replaced by the application's name.
    static std::string spokenPhrase(const std::string& phrase, const std::string& applicationName);
    // The titles of the parameters the system asks for before the shortcut runs.
    static std::vector<std::string> missingParameters(const ShortcutIntent& intent);
};

}  // namespace zolvat

/*
 * Turns the settings store's last failed save into an orange caption for the controls whose keys
 * are passed in, and into nothing when no failure is recorded or it belongs to another key.
 */
#include "app/settings/SettingSaveFailure.hpp"

#include <algorithm>

#include "base/LocalizedStrings.hpp"

namespace zolvat {

std::optional<ui::Node> settingSaveFailureCaption(const UserDefaults& defaults,
                                                  std::initializer_list<std::string_view> keys) {
    const auto failure = defaults.saveFailure();
    if (!failure || std::find(keys.begin(), keys.end(), failure->key) == keys.end()) return std::nullopt;
    // keptForThisRun gets the first text; any other outcome gets the second.
    const char* format = failure->outcome == UserDefaultsWrite::keptForThisRun
                             ? "This change applies until Zolvat quits and could not be saved: %@."
                             : "This change could not be saved: %@. The setting shows what is stored.";
    return ui::Text(localizedFormat(format, {failure->message}))
        .font("caption")
        .foreground("orange")
        .id("settings.saveFailure");
}

std::optional<ui::Node> energyProfileSaveFailureCaption(const UserDefaults& defaults) {
    // A failure of one of the three keys is enough.
    return settingSaveFailureCaption(defaults, {"energyProfile", "batteryThresholdEnabled", "batteryThresholdPercent"});
}

}  // namespace zolvat

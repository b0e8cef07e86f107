#include "app/AppState.hpp"

#include <cstdint>

#include "base/LocalizedStrings.hpp"

namespace zolvat {

namespace {

// A switch that reads as on unless a boolean says otherwise.
bool boolSettingDefaultingToTrue(const UserDefaults& defaults, std::string_view key) {
    auto value = defaults.objectForKey(key);
    if (value && value->isBool()) return value->asBool();
    return true;
}

// Puts the numbers into a localized format, one "%lld" each, in order.
std::string formatCounts(std::string format, std::initializer_list<std::int64_t> numbers) {
    for (std::int64_t number : numbers) {
        auto position = format.find("%lld");
        if (position == std::string::npos) break;
        format.replace(position, 4, std::to_string(number));
    }
    return format;
}

}  // namespace

AppState::AppState(const Clock& clock, UserDefaults& defaults) : clock_(clock), defaults_(defaults) {}

void AppState::activate() {
    Date now = clock_.now();
    sessionStartDate = now;
    status = ClamshellStatus::active(now);
}

void AppState::deactivate() {
    sessionStartDate = std::nullopt;
    status = ClamshellStatus::inactive();
    activeRuleIDs.modify([](std::set<UUID>& ids) { ids.clear(); });
}

void AppState::clearThermalWarning() {
    if (status.value().isThermalWarning() && sessionStartDate.value()) {
        status = ClamshellStatus::active(*sessionStartDate.value());
    }
}

std::string AppState::statusText() const {
    if (!sessionStartDate.value()) return localizedString("Inactive");
    double elapsed = clock_.now().timeIntervalSince(*sessionStartDate.value());
    auto seconds = static_cast<std::int64_t>(elapsed);  // truncates toward zero
    std::int64_t minutes = (seconds % 3600) / 60;
    if (seconds < 3600) return formatCounts(localizedString("Awake for %lldm"), {minutes});
    return formatCounts(localizedString("Awake for %lldh %lldm"), {seconds / 3600, minutes});
}

bool AppState::autoActivateOnLidClose(const UserDefaults& defaults) {
    return boolSettingDefaultingToTrue(defaults, "autoActivateOnLidClose");
}

bool AppState::batteryThresholdEnabled(const UserDefaults& defaults) {
    return boolSettingDefaultingToTrue(defaults, "batteryThresholdEnabled");
}

bool AppState::thermalProtectionEnabled(const UserDefaults& defaults) {
    return boolSettingDefaultingToTrue(defaults, "thermalProtectionEnabled");
}

bool AppState::audioSwitchEnabled(const UserDefaults& defaults) { return defaults.boolForKey("audioSwitchEnabled"); }

EnergyProfile AppState::energyProfile(const UserDefaults& defaults) {
    auto text = defaults.stringForKey("energyProfile");
    if (!text) return EnergyProfile::balanced;
    if (*text == "economy") return EnergyProfile::sustain;
    return fromString<EnergyProfile>(*text).value_or(EnergyProfile::balanced);
}

void AppState::setEnergyProfile(UserDefaults& defaults, EnergyProfile profile) {
    defaults.set("energyProfile", JSONValue(toString(profile)));
}

}  // namespace zolvat

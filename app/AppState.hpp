#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/automation/AutomationRule.hpp"
#include "app/automation/ClamshellStatus.hpp"
#include "app/automation/EnergyProfile.hpp"
#include "app/automation/LidHook.hpp"
#include "base/Clock.hpp"
#include "base/Observable.hpp"
#include "base/UUID.hpp"
#include "base/UserDefaults.hpp"

namespace zolvat {

// The application's one observable state object, confined to the main thread. The controller
// owns it; the views, the rule engine and the App Intents read it.
class AppState {
public:
    AppState(const Clock& clock, UserDefaults& defaults);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Types without equality (the status, the lists) notify on every write; the others only
    // when the value changes.
    Observable<ClamshellStatus> status{ClamshellStatus::inactive()};
    Observable<bool> isManuallyActivated{false};
    Observable<std::optional<Date>> sessionStartDate;
    Observable<bool> isLidClosed{false};
    Observable<bool> isExternalDisplayConnected{false};
    Observable<std::vector<AutomationRule>> rules;
    Observable<std::set<UUID>> activeRuleIDs;
    Observable<std::vector<LidHook>> hooks;
    // Run-time permissions, never stored: off at every launch.
    Observable<bool> mcpReadAccessEnabled{false};
    Observable<bool> mcpMutationRequestsEnabled{false};
    Observable<bool> companionPairingEnabled{false};

    // Begins (or restarts) the awake session now.
    void activate();
    // Ends the awake session; leaves `isManuallyActivated` to the callers.
    void deactivate();
    // Back to active with the earlier start, when the status is a thermal warning.
    void clearThermalWarning();
    // "Inactive", "Awake for 42m", "Awake for 2h 5m".
    std::string statusText() const;

    // ---- Settings, read afresh from the user defaults at every call ----
    static bool autoActivateOnLidClose(const UserDefaults& defaults);
    static bool batteryThresholdEnabled(const UserDefaults& defaults);
    static bool thermalProtectionEnabled(const UserDefaults& defaults);
    static bool audioSwitchEnabled(const UserDefaults& defaults);
    // Absent or unknown: balanced; the older "economy" reads as sustain.
    static EnergyProfile energyProfile(const UserDefaults& defaults);
    static void setEnergyProfile(UserDefaults& defaults, EnergyProfile profile);

private:
    const Clock& clock_;
    UserDefaults& defaults_;
};

}  // namespace zolvat

#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/AutomationPersistenceIssue.hpp"
#include "app/automation/ClamshellStatus.hpp"
#include "app/automation/EnergyProfile.hpp"
#include "base/Clock.hpp"
#include "base/Observable.hpp"
#include "base/UUID.hpp"
#include "base/UserDefaults.hpp"
#include "core/records/AutomationRule.hpp"
#include "core/records/LidHook.hpp"
#include "core/records/VersionedCodableFileStore.hpp"

namespace zolvat {

// The application's one observable state object, confined to the main thread. The controller
// owns it; the views, the rule engine and the App Intents read it.
//
// The rules and the hooks are kept on disk, each list in its own versioned file: every change of
// a list saves the whole list, and a save that fails puts the last durable list back and records
// an issue for the list's settings tab. Unreadable data is moved aside, never overwritten.
class AppState {
public:
    static constexpr const char* kRulesFileName = "automation-rules.json";
    static constexpr const char* kHooksFileName = "lid-hooks.json";
    static constexpr const char* kLegacyRulesKey = "savedRules";
    static constexpr const char* kLegacyHooksKey = "savedHooks";

    // Loads both lists from `storageDirectory` (default: Application Support/Zolvat/Preferences),
    // carrying lists over from the older user-defaults keys once. Creates nothing unless such a
    // list is carried over.
    AppState(const Clock& clock, UserDefaults& defaults,
             std::optional<std::filesystem::path> storageDirectory = std::nullopt);
    ~AppState();

    static std::filesystem::path defaultStorageDirectory();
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
    // The open load or save problems of the two lists, at most one per list, oldest first.
    Observable<std::vector<AutomationPersistenceIssue>> automationPersistenceIssues;
    // Run-time permissions, never stored: off at every launch.
    Observable<bool> mcpReadAccessEnabled{false};
    Observable<bool> mcpMutationRequestsEnabled{false};
    Observable<bool> companionPairingEnabled{false};

    // Begins (or restarts) the awake session at `since`: the running mission's start, so that an
    // extension or a relaunch does not count again from zero; now when none is given.
    void activate(std::optional<Date> since = std::nullopt);
    // Ends the awake session; leaves `isManuallyActivated` to the callers.
    void deactivate();
    // Back to active with the earlier start, when the status is a thermal warning.
    void clearThermalWarning();
    // "Inactive", "Awake for 42m", "Awake for 2h 5m".
    std::string statusText() const;

    // The first recorded issue of the list, if any.
    std::optional<AutomationPersistenceIssue> persistenceIssue(AutomationPersistenceDomain domain) const;
    // Dismisses the list's issues; observers are told even when there was none.
    void clearPersistenceIssues(AutomationPersistenceDomain domain);

    const Clock& clock() const { return clock_; }
    UserDefaults& defaults() const { return defaults_; }
    // Whether closing the lid sets anything off: the lid rule, or an enabled lid-close hook.
    bool actsOnLidClose() const;

    // ---- Settings, read afresh from the user defaults at every call ----
    static bool autoActivateOnLidClose(const UserDefaults& defaults);
    static bool batteryThresholdEnabled(const UserDefaults& defaults);
    static bool thermalProtectionEnabled(const UserDefaults& defaults);
    static bool audioSwitchEnabled(const UserDefaults& defaults);
    static void setAudioSwitchEnabled(UserDefaults& defaults, bool enabled);
    // None when nothing is chosen; choosing none removes the key rather than storing "".
    static std::optional<std::string> clamshellAudioDeviceUID(const UserDefaults& defaults);
    static void setClamshellAudioDeviceUID(UserDefaults& defaults, const std::optional<std::string>& uid);
    // Absent or unknown: balanced; the older "economy" reads as sustain.
    static EnergyProfile energyProfile(const UserDefaults& defaults);
    static void setEnergyProfile(UserDefaults& defaults, EnergyProfile profile);

private:
    template <class Record>
    struct PersistedList;

    template <class Record>
    void load(PersistedList<Record>& list);
    template <class Record>
    void migrateLegacy(PersistedList<Record>& list);
    template <class Record>
    void quarantineUnreadable(PersistedList<Record>& list, const std::exception& cause);
    template <class Record>
    void save(PersistedList<Record>& list);
    template <class Record>
    void restore(PersistedList<Record>& list, std::vector<Record> value);
    void quarantineLegacyData(const Bytes& data, const std::string& key);
    void recordPersistenceIssue(AutomationPersistenceDomain domain, AutomationPersistenceFailure failure,
                                const std::exception& error);

    const Clock& clock_;
    UserDefaults& defaults_;
    VersionedCodableFileStore<std::vector<AutomationRule>> rulesStore_;
    VersionedCodableFileStore<std::vector<LidHook>> hooksStore_;
    // Set only around putting a list from disk, older storage or the last durable list into the
    // state, so that this assignment is not saved again.
    bool isRestoringPersistence_ = false;
    std::vector<AutomationRule> lastDurableRules_;
    std::vector<LidHook> lastDurableHooks_;
    std::unique_ptr<PersistedList<AutomationRule>> rulesList_;
    std::unique_ptr<PersistedList<LidHook>> hooksList_;
};

}  // namespace zolvat

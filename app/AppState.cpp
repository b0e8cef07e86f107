/*
 * Holds the app's awake-session state and keeps the rule list and the hook list on disk. Both
 * lists go through the same templates, each described by a PersistedList that ties the observable
 * list to its file store, its last durable copy and its older defaults key. The constructor
 * registers the saving observers first and loads afterwards; loading and rolling back assign the
 * list under one shared flag, which makes the observer skip the save. Failures end as at most one
 * issue per list. The settings accessors at the end keep no state of their own.
 */
#include "app/AppState.hpp"

#include <algorithm>
#include <cstdint>

#include "base/ByteText.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/StandardLocations.hpp"
#include "base/UserDefaultsData.hpp"

namespace zolvat {

namespace {

// A switch that reads as on unless a boolean says otherwise.
bool boolSettingDefaultingToTrue(const UserDefaults& defaults, std::string_view key) {
    // A value of another type counts as absent: a stored number 0 or the text "false" still reads
    // as on.
    auto value = defaults.objectForKey(key);
    if (value && value->isBool()) return value->asBool();
    return true;
}

// Puts the numbers into a localized format, one "%lld" each, in order.
std::string formatCounts(std::string format, std::initializer_list<std::int64_t> numbers) {
    // Each search starts at the front again, which works because the digits put in never contain a
    // placeholder. For "%lldh %lldm" with 2 and 5 the text becomes "2h %lldm", then "2h 5m".
    // Surplus numbers are dropped.
    for (std::int64_t number : numbers) {
        auto position = format.find("%lld");
        if (position == std::string::npos) break;
        format.replace(position, 4, std::to_string(number));
    }
    return format;
}

// The error's text as the issue shows it: a store error by its case, anything else by its own words.
std::string technicalDetail(const std::exception& error) {
    std::string text = error.what();
    constexpr std::string_view prefix = "VersionedCodableFileStoreError.";
    // Both the type and the prefix must match, so another error whose text happens to begin the
    // same way keeps its full wording.
    if (dynamic_cast<const VersionedCodableFileStoreError*>(&error) && text.starts_with(prefix)) {
        text.erase(0, prefix.size());
    }
    return text;
}

}  // namespace

// The names and places of one of the two lists; both take the same paths.
template <class Record>
struct AppState::PersistedList {
    // The members are references into the AppState that owns this object, so it must not outlive
    // that AppState.
    AutomationPersistenceDomain domain;
    Observable<std::vector<Record>>& list;
    VersionedCodableFileStore<std::vector<Record>>& store;
    // The content last read from or written to storage; save() returns to it when a write fails.
    std::vector<Record>& lastDurable;
    const char* legacyKey;
};

// Falls back step by step: the platform's support directory, then the usual path under the home
// directory, then the temporary directory. It only builds the path and creates nothing.
std::filesystem::path AppState::defaultStorageDirectory() {
    auto support = applicationSupportDirectory();
    if (!support) {
        auto home = homeDirectory();
        support = home ? *home / "Library" / "Application Support" : temporaryDirectory();
    }
    return *support / "Zolvat" / "Preferences";
}

// The two PersistedList objects bind references to the lists, stores and durable copies, which are
// declared earlier in the class and therefore already constructed at this point.
AppState::AppState(const Clock& clock, UserDefaults& defaults, std::optional<std::filesystem::path> storageDirectory)
    : clock_(clock),
      defaults_(defaults),
      rulesStore_(storageDirectory.value_or(defaultStorageDirectory()) / kRulesFileName),
      hooksStore_(storageDirectory.value_or(defaultStorageDirectory()) / kHooksFileName),
      rulesList_(new PersistedList<AutomationRule>{AutomationPersistenceDomain::rules, rules, rulesStore_,
                                                   lastDurableRules_, kLegacyRulesKey}),
      hooksList_(new PersistedList<LidHook>{AutomationPersistenceDomain::hooks, hooks, hooksStore_, lastDurableHooks_,
                                            kLegacyHooksKey}) {
    // Every change of a list, by whoever makes it, is saved right after it.
    rules.observe([this](const auto&, const auto&) { save(*rulesList_); });
    hooks.observe([this](const auto&, const auto&) { save(*hooksList_); });
    // Loading runs with the observers in place; restore() raises the flag that keeps them from
    // writing the same list straight back.
    load(*rulesList_);
    load(*hooksList_);
}

// Defined here because PersistedList is incomplete in the header, and destroying the unique_ptr
// members needs the complete type.
AppState::~AppState() = default;

template <class Record>
void AppState::restore(PersistedList<Record>& list, std::vector<Record> value) {
    // The assignment notifies the list's observers, among them the one that calls save(). The flag
    // has to be up before the assignment and down after it, or later changes would not be saved.
    isRestoringPersistence_ = true;
    list.list = std::move(value);
    isRestoringPersistence_ = false;
}

template <class Record>
void AppState::load(PersistedList<Record>& list) {
    try {
        // An empty result means the store had no list to give, and only then are the older
        // defaults consulted. A list found in the file therefore wins over one left under the
        // legacy key.
        if (auto stored = list.store.load()) {
            // Copied before the move below empties the source.
            list.lastDurable = *stored;
            restore(list, std::move(*stored));
            return;
        }
        migrateLegacy(list);
    } catch (const std::exception& error) {
        // Also reached when migrateLegacy() throws, for instance because its save or its read-back
        // check failed.
        quarantineUnreadable(list, error);
    }
}

template <class Record>
void AppState::migrateLegacy(PersistedList<Record>& list) {
    auto data = dataForKey(defaults_, list.legacyKey);
    // No file and no older data is the ordinary first start: the list stays empty and no issue is
    // recorded.
    if (!data) return;
    std::vector<Record> decoded;
    try {
        decoded = decodeJSON<std::vector<Record>>(textView(*data));
    } catch (const DecodingError& error) {
        // Throws when the copy cannot be verified; the caller then reports the file's state.
        quarantineLegacyData(*data, list.legacyKey);
        recordPersistenceIssue(list.domain, AutomationPersistenceFailure::quarantined, error);
        return;
    }
    // Saved before the old key is removed. If the save throws, the key is still there, so the only
    // copy is not lost and the next start can try again.
    list.store.save(decoded);
    defaults_.removeObject(list.legacyKey);
    list.lastDurable = decoded;
    restore(list, std::move(decoded));
}

void AppState::quarantineLegacyData(const Bytes& data, const std::string& key) {
    // The random suffix keeps a second quarantine of the same key from replacing the first, as in
    // "savedRules.invalid." followed by a UUID.
    std::string quarantineKey = key + ".invalid." + UUID::random().uuidString();
    setData(defaults_, quarantineKey, data);
    // The original is removed only after the copy has been read back equal; on a mismatch the
    // throw leaves it under its key.
    if (dataForKey(defaults_, quarantineKey) != data) {
        throw VersionedCodableFileStoreError(VersionedCodableFileStoreError::Case::readBackFailed);
    }
    defaults_.removeObject(key);
}

template <class Record>
void AppState::quarantineUnreadable(PersistedList<Record>& list, const std::exception& cause) {
    try {
        list.store.quarantineUnreadableFile();
    } catch (const std::exception& error) {
        // The list and its durable copy are left alone here, and the issue carries the error of
        // the failed move, not the one that made the data unreadable.
        recordPersistenceIssue(list.domain, AutomationPersistenceFailure::quarantineFailed, error);
        return;
    }
    // Emptied as well, so that a later failed save rolls back to the empty list the user has been
    // shown.
    list.lastDurable.clear();
    restore(list, {});
    recordPersistenceIssue(list.domain, AutomationPersistenceFailure::quarantined, cause);
}

template <class Record>
void AppState::save(PersistedList<Record>& list) {
    if (isRestoringPersistence_) return;
    try {
        list.store.save(list.list.value());
    } catch (const std::exception& error) {
        // Going through restore() matters: a plain assignment would trigger another save, which
        // could fail and come back here again.
        restore(list, list.lastDurable);
        recordPersistenceIssue(list.domain, AutomationPersistenceFailure::saveFailed, error);
        return;
    }
    list.lastDurable = list.list.value();
    auto issue = persistenceIssue(list.domain);
    // A successful save settles only an earlier failed save. A quarantine issue stays until it is
    // dismissed or replaced, since saving new data does not bring the old data back.
    if (issue && issue->failure == AutomationPersistenceFailure::saveFailed) clearPersistenceIssues(list.domain);
}

void AppState::recordPersistenceIssue(AutomationPersistenceDomain domain, AutomationPersistenceFailure failure,
                                      const std::exception& error) {
    // Clearing first keeps the list at one issue per domain, the newest. Observers hear of both
    // steps, so they briefly see the domain without an issue.
    clearPersistenceIssues(domain);
    automationPersistenceIssues.modify([&](std::vector<AutomationPersistenceIssue>& issues) {
        issues.push_back({UUID::random(), domain, failure, technicalDetail(error)});
    });
}

std::optional<AutomationPersistenceIssue> AppState::persistenceIssue(AutomationPersistenceDomain domain) const {
    for (const auto& issue : automationPersistenceIssues.value()) {
        if (issue.domain == domain) return issue;
    }
    return std::nullopt;
}

void AppState::clearPersistenceIssues(AutomationPersistenceDomain domain) {
    automationPersistenceIssues.modify([&](std::vector<AutomationPersistenceIssue>& issues) {
        std::erase_if(issues, [&](const AutomationPersistenceIssue& issue) { return issue.domain == domain; });
    });
}

void AppState::activate(std::optional<Date> since) {
    Date start = since.value_or(clock_.now());
    sessionStartDate = start;
    status = ClamshellStatus::active(start);
}

void AppState::deactivate() {
    sessionStartDate = std::nullopt;
    status = ClamshellStatus::inactive();
    // Rules that are still fulfilled lose their active mark here too; code that needs to know
    // whether rules held the Mac has to look before calling this.
    activeRuleIDs.modify([](std::set<UUID>& ids) { ids.clear(); });
}

void AppState::clearThermalWarning() {
    // Without a session start there is nothing to return to, and the status stays as it is.
    if (status.value().isThermalWarning() && sessionStartDate.value()) {
        status = ClamshellStatus::active(*sessionStartDate.value());
    }
}

std::string AppState::statusText() const {
    if (!sessionStartDate.value()) return localizedString("Inactive");
    double elapsed = clock_.now().timeIntervalSince(*sessionStartDate.value());
    auto seconds = static_cast<std::int64_t>(elapsed);  // truncates toward zero
    // 7500 seconds leave 300 after the full hours, so 5 minutes, and 7500 / 3600 gives 2: "Awake
    // for 2h 5m". 2520 seconds stay below an hour and give "Awake for 42m". Hours are not turned
    // into days.
    std::int64_t minutes = (seconds % 3600) / 60;
    if (seconds < 3600) return formatCounts(localizedString("Awake for %lldm"), {minutes});
    return formatCounts(localizedString("Awake for %lldh %lldm"), {seconds / 3600, minutes});
}

bool AppState::actsOnLidClose() const {
    if (autoActivateOnLidClose(defaults_)) return true;
    const auto& all = hooks.value();
    return std::any_of(all.begin(), all.end(),
                       [](const LidHook& hook) { return hook.isEnabled && hook.event == LidEvent::lidClose; });
}

bool AppState::autoActivateOnLidClose(const UserDefaults& defaults) {
    // With a settings file that could not be read the person's choice is unknown, and the default
    // would hold a closed laptop awake on a choice nobody made.
    if (defaults.recovery() && !defaults.objectForKey("autoActivateOnLidClose")) return false;
    return boolSettingDefaultingToTrue(defaults, "autoActivateOnLidClose");
}

bool AppState::batteryThresholdEnabled(const UserDefaults& defaults) {
    return boolSettingDefaultingToTrue(defaults, "batteryThresholdEnabled");
}

bool AppState::thermalProtectionEnabled(const UserDefaults& defaults) {
    return boolSettingDefaultingToTrue(defaults, "thermalProtectionEnabled");
}

// Unlike the switches above, this one is off when nothing is stored, since boolForKey gives false
// for a missing key.
bool AppState::audioSwitchEnabled(const UserDefaults& defaults) { return defaults.boolForKey("audioSwitchEnabled"); }

void AppState::setAudioSwitchEnabled(UserDefaults& defaults, bool enabled) {
    defaults.set("audioSwitchEnabled", JSONValue(enabled));
}

std::optional<std::string> AppState::clamshellAudioDeviceUID(const UserDefaults& defaults) {
    return defaults.stringForKey("clamshellAudioDeviceUID");
}

void AppState::setClamshellAudioDeviceUID(UserDefaults& defaults, const std::optional<std::string>& uid) {
    if (uid) {
        defaults.set("clamshellAudioDeviceUID", JSONValue(*uid));
    } else {
        defaults.removeObject("clamshellAudioDeviceUID");
    }
}

EnergyProfile AppState::energyProfile(const UserDefaults& defaults) {
    auto text = defaults.stringForKey("energyProfile");
    if (!text) return EnergyProfile::balanced;
    if (*text == "economy") return EnergyProfile::sustain;
    // Text that names no known profile falls back instead of failing, so a value written by some
    // other release does no harm.
    return fromString<EnergyProfile>(*text).value_or(EnergyProfile::balanced);
}

void AppState::setEnergyProfile(UserDefaults& defaults, EnergyProfile profile) {
    defaults.set("energyProfile", JSONValue(toString(profile)));
}

}  // namespace zolvat

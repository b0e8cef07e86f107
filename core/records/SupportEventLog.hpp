#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class SupportEventCode {
    appStarted,
    appStopped,
    missionStarted,
    missionStartFailed,
    missionEnded,
    energyProfileChanged,
    supportPackageCreated,
    // A settings file that could not be read was set aside (or left in place) at start.
    settingsFileRecovered,
    // A change of a setting could not be written; the stored value stayed.
    settingsSaveFailed,
    // Why the application stopped when nobody quit it, recorded just before its appStopped: a quit
    // signal (SIGTERM, SIGINT) came, or the user's login session ended.
    quitSignalReceived,
    loginSessionEnded,
};

ZOLVAT_DECLARE_ENUM_TEXT(SupportEventCode)

// A fixed code and a time: the log never holds free text.
struct SupportEvent {
    Date occurredAt;
    SupportEventCode code = SupportEventCode::appStarted;

    bool operator==(const SupportEvent&) const = default;
};

// The newest events, oldest first (equal times in the order they came), at most 200.
struct SupportEventLog {
    static constexpr std::size_t maximumEventCount = 200;

    std::int64_t schemaVersion = 1;
    std::vector<SupportEvent> events;

    SupportEventLog() = default;
    // Sorts the events and keeps the newest 200.
    explicit SupportEventLog(std::vector<SupportEvent> events);

    // Sorts again and drops the oldest beyond 200, which may be the appended event itself.
    void append(SupportEvent event);

    // Pretty-printed, sorted keys, ISO-8601 times in whole seconds.
    std::string encodedJSON() const;

    bool operator==(const SupportEventLog&) const = default;
};

ZOLVAT_DECLARE_CODING(SupportEventCode)
ZOLVAT_DECLARE_CODING(SupportEvent)
// Refuses a schema other than 1 and more than 200 events (it does not cut them), then sorts.
ZOLVAT_DECLARE_CODING(SupportEventLog)

}  // namespace zolvat

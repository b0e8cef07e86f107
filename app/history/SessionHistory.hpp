#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.hpp"
#include "base/Error.hpp"
#include "base/Observable.hpp"

struct sqlite3;

namespace zolvat {

// One period of clamshell use, as the session history keeps it. A record is identified by the
// store's persistent identifier alone: two records with the same fields are still two records.
struct ClamshellSession {
    std::int64_t persistentIdentifier = 0;
    Date startDate;
    std::optional<Date> endDate;
    std::string peakThermalState;
    bool wasForceEnded = false;
    std::optional<std::string> forceEndReason;
    std::vector<std::string> activeRuleNames;

    bool operator==(const ClamshellSession& other) const { return persistentIdentifier == other.persistentIdentifier; }

    // Seconds from start to end; absent while the period is ongoing.
    std::optional<double> duration() const;
    // "Ongoing" (localized), "59m", "1h 2m", "25h 1m".
    std::string formattedDuration() const;
};

// One thermal observation and the action taken. Part of the store's schema; nothing reads it.
struct ThermalEvent {
    std::int64_t persistentIdentifier = 0;
    Date date;
    std::string state;
    std::string action;

    bool operator==(const ThermalEvent& other) const { return persistentIdentifier == other.persistentIdentifier; }
};

class SessionHistoryError : public Error {
public:
    using Error::Error;
};

// The on-disk store of the session history (SQLite). The application only reads it; nothing in
// the system records sessions, so a new installation shows an empty history. Every change is
// saved at once and bumps `revision`, which the views observe to redraw.
class SessionHistoryStore {
public:
    // "Zolvat/default.store" under the user's Application Support folder; nullopt without a home.
    static std::optional<std::filesystem::path> defaultLocation();

    // SQLite's name for a store that lives in memory only.
    static constexpr const char* kInMemory = ":memory:";

    // Opens or creates the store, its folder owner-only (700) and its file 600; throws
    // SessionHistoryError when it cannot.
    explicit SessionHistoryStore(const std::filesystem::path& file);
    ~SessionHistoryStore();
    SessionHistoryStore(const SessionHistoryStore&) = delete;
    SessionHistoryStore& operator=(const SessionHistoryStore&) = delete;

    // Every session, newest start first.
    std::vector<ClamshellSession> sessionsNewestFirst() const;
    std::vector<ThermalEvent> thermalEvents() const;

    // Stores a new record and returns it with its identifier.
    ClamshellSession insert(ClamshellSession session);
    ThermalEvent insert(ThermalEvent event);

    Observable<std::uint64_t> revision{0};

private:
    void execute(const char* sql) const;
    sqlite3* database_ = nullptr;
};

}  // namespace zolvat

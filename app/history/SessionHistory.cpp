/*
 * Keeps clamshell sessions and thermal events in a SQLite database and turns rows into values and
 * back. The constructor prepares the folder and file, opens the connection and creates both
 * tables, so the later queries can count on them. Reads and inserts go through a Statement that
 * lives for one call and turns a failed prepare or step into SessionHistoryError. An insert stores
 * the row, takes its new identifier and only then bumps the revision, so observers never hear of a
 * row that was not written.
 */
#include "app/history/SessionHistory.hpp"

#include <cmath>
#include <system_error>

#include <sqlite3.h>

#include "base/Files.hpp"
#include "base/JSONValue.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/StandardLocations.hpp"

namespace zolvat {

std::optional<double> ClamshellSession::duration() const {
    if (!endDate) return std::nullopt;
    return endDate->timeIntervalSince(startDate);
}

std::string ClamshellSession::formattedDuration() const {
    auto seconds = duration();
    if (!seconds) return localizedString("Ongoing");
    // The fraction is dropped rather than rounded, so 3599.9 seconds still shows as "59m".
    auto total = static_cast<std::int64_t>(std::trunc(*seconds));
    // Minutes left over after whole hours: 3720 % 3600 is 120, which gives 2, shown as "1h 2m".
    // Hours are not folded into days, so 90060 seconds reads "25h 1m".
    std::int64_t minutes = (total % 3600) / 60;
    if (total < 3600) return std::to_string(minutes) + "m";
    return std::to_string(total / 3600) + "h " + std::to_string(minutes) + "m";
}

namespace {

// A prepared statement that finalises itself.
class Statement {
public:
    // When preparing fails the destructor does not run, but SQLite leaves the statement null in
    // that case, so nothing is left to finalise.
    Statement(sqlite3* database, const char* sql) : database_(database) {
        if (sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            throw SessionHistoryError(std::string("session history: ") + sqlite3_errmsg(database));
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Bound parameters count from 1, while the columns read below count from 0.
    void bind(int index, double value) { sqlite3_bind_double(statement_, index, value); }
    void bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once. insert() binds the temporary from
        // encodeNames(), which is gone before step() runs.
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bindNull(int index) { sqlite3_bind_null(statement_, index); }

    // True while there is a row to read, false when the statement has finished. An INSERT returns
    // no rows, so a single call runs it and answers false.
    bool step() {
        int status = sqlite3_step(statement_);
        if (status == SQLITE_ROW) return true;
        if (status == SQLITE_DONE) return false;
        throw SessionHistoryError(std::string("session history: ") + sqlite3_errmsg(database_));
    }

    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    double real(int column) const { return sqlite3_column_double(statement_, column); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string text(int column) const {
        // SQLite's pointer lasts only until the next step, so the bytes are copied. NULL reads as
        // empty text; a caller that must tell the two apart asks isNull() first.
        const auto* bytes = sqlite3_column_text(statement_, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes)) : std::string();
    }

private:
    sqlite3* database_;
    sqlite3_stmt* statement_ = nullptr;
};

// The rule names are kept as one JSON array of texts.
std::string encodeNames(const std::vector<std::string>& names) {
    JSONValue::Array array;
    for (const auto& name : names) array.emplace_back(name);
    return writeJSON(JSONValue(std::move(array)));
}

std::vector<std::string> decodeNames(const std::string& text) {
    std::vector<std::string> names;
    try {
        JSONValue value = parseJSON(text);
        // Valid JSON of another kind also counts as no rules, and items that are not texts are
        // skipped: ["A", 3, "B"] gives A and B.
        if (!value.isArray()) return names;
        for (const auto& item : value.asArray()) {
            if (item.isString()) names.push_back(item.asString());
        }
    } catch (const std::exception&) {
        // An unreadable list shows as no rules rather than hiding the session.
    }
    return names;
}

}  // namespace

std::optional<std::filesystem::path> SessionHistoryStore::defaultLocation() {
    auto support = applicationSupportDirectory();
    if (!support) return std::nullopt;
    return *support / "Zolvat" / "default.store";
}

SessionHistoryStore::SessionHistoryStore(const std::filesystem::path& file) {
    // The in-memory name is no path on disk, so there is no folder or file to prepare for it.
    if (file != kInMemory) {
        try {
            Files::createOwnerOnlyDirectories(file.parent_path());
            // SQLite creates files with the umask; made 0600 first, the store's journal follows it.
            Files::prepareOwnerOnlyFile(file);
        } catch (const std::system_error& error) {
            // File system errors are rethrown as the store's own type, so a caller handles one
            // kind of failure.
            throw SessionHistoryError(std::string("session history: ") + error.what());
        }
    }
    // NOFOLLOW refuses a database path that is a symbolic link; FULLMUTEX lets threads share the
    // connection by taking turns.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file.c_str(), &database_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and it must still be
        // closed. The message belongs to that connection, so it is copied first; a null one means
        // there was no memory for it.
        std::string message = database_ ? sqlite3_errmsg(database_) : "cannot open";
        sqlite3_close(database_);
        database_ = nullptr;
        throw SessionHistoryError("session history: " + message);
    }
    // Runs at every opening and leaves existing tables and rows alone, so a changed column list
    // here would not reach a store that already exists. AUTOINCREMENT keeps the identifier of a
    // deleted row from being given out again.
    execute(
        "CREATE TABLE IF NOT EXISTS ClamshellSession (id INTEGER PRIMARY KEY AUTOINCREMENT, startDate REAL NOT NULL,"
        " endDate REAL, peakThermalState TEXT NOT NULL, wasForceEnded INTEGER NOT NULL, forceEndReason TEXT,"
        " activeRuleNames TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS ThermalEvent (id INTEGER PRIMARY KEY AUTOINCREMENT, date REAL NOT NULL,"
        " state TEXT NOT NULL, action TEXT NOT NULL);");
}

// Each Statement ends within the method that made it; an unfinalised one would make SQLite refuse
// to close the connection.
SessionHistoryStore::~SessionHistoryStore() { sqlite3_close(database_); }

void SessionHistoryStore::execute(const char* sql) const {
    char* message = nullptr;
    if (sqlite3_exec(database_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is SQLite's own allocation, so it is copied before being freed.
        std::string text = message ? message : "failed";
        sqlite3_free(message);
        throw SessionHistoryError("session history: " + text);
    }
}

std::vector<ClamshellSession> SessionHistoryStore::sessionsNewestFirst() const {
    // Sessions with the same start are ordered by identifier, the later insert first. The column
    // order here fixes the numbers 0 to 6 used below.
    Statement query(database_,
                    "SELECT id, startDate, endDate, peakThermalState, wasForceEnded, forceEndReason, activeRuleNames"
                    " FROM ClamshellSession ORDER BY startDate DESC, id DESC");
    std::vector<ClamshellSession> sessions;
    while (query.step()) {
        ClamshellSession session;
        session.persistentIdentifier = query.integer(0);
        session.startDate = Date(query.real(1));
        // NULL must be tested first: read as a number it would be 0, a real date, and an ongoing
        // session would seem to have ended.
        if (!query.isNull(2)) session.endDate = Date(query.real(2));
        session.peakThermalState = query.text(3);
        session.wasForceEnded = query.integer(4) != 0;
        if (!query.isNull(5)) session.forceEndReason = query.text(5);
        session.activeRuleNames = decodeNames(query.text(6));
        sessions.push_back(std::move(session));
    }
    return sessions;
}

std::vector<ThermalEvent> SessionHistoryStore::thermalEvents() const {
    // Events come in the order they were inserted, whatever their dates say.
    Statement query(database_, "SELECT id, date, state, action FROM ThermalEvent ORDER BY id");
    std::vector<ThermalEvent> events;
    while (query.step()) {
        events.push_back(ThermalEvent{query.integer(0), Date(query.real(1)), query.text(2), query.text(3)});
    }
    return events;
}

// An identifier already in the argument is ignored and replaced by the one SQLite assigns, so
// inserting a returned record again makes a second row.
ClamshellSession SessionHistoryStore::insert(ClamshellSession session) {
    Statement statement(database_,
                        "INSERT INTO ClamshellSession (startDate, endDate, peakThermalState, wasForceEnded,"
                        " forceEndReason, activeRuleNames) VALUES (?, ?, ?, ?, ?, ?)");
    statement.bind(1, session.startDate.timeIntervalSinceReferenceDate);
    if (session.endDate) {
        statement.bind(2, session.endDate->timeIntervalSinceReferenceDate);
    } else {
        statement.bindNull(2);
    }
    statement.bind(3, session.peakThermalState);
    // The explicit 64-bit type picks the overload; a plain int would be ambiguous between double
    // and std::int64_t.
    statement.bind(4, std::int64_t{session.wasForceEnded ? 1 : 0});
    if (session.forceEndReason) {
        statement.bind(5, *session.forceEndReason);
    } else {
        statement.bindNull(5);
    }
    statement.bind(6, encodeNames(session.activeRuleNames));
    statement.step();
    // Read right after the step, since the next insert on this connection replaces it.
    session.persistentIdentifier = sqlite3_last_insert_rowid(database_);
    // A step that throws never gets here. The count is not stored: it starts at 0 with each store
    // object and only signals change.
    revision = revision.value() + 1;
    return session;
}

ThermalEvent SessionHistoryStore::insert(ThermalEvent event) {
    Statement statement(database_, "INSERT INTO ThermalEvent (date, state, action) VALUES (?, ?, ?)");
    statement.bind(1, event.date.timeIntervalSinceReferenceDate);
    statement.bind(2, event.state);
    statement.bind(3, event.action);
    statement.step();
    event.persistentIdentifier = sqlite3_last_insert_rowid(database_);
    revision = revision.value() + 1;
    return event;
}

}  // namespace zolvat

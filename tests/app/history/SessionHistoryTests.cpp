/*
 * Checks how session durations become text, whether stored records survive closing and reopening
 * the store, and which permissions the store leaves on disk. The store tests use real files in a
 * temporary directory and leave the Zolvat subfolder for the store to create. Scopes carry meaning
 * here: the first store is destroyed at the end of its block, so what is read afterwards comes
 * from the file and not from memory.
 */
#include "app/history/SessionHistory.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

TEST(SessionHistoryTests, FormattedDurationDropsSecondsAndNeverFoldsDays) {
    // Seconds are cut, not rounded: 59.9 gives 0m, and 3725 = 3600 + 120 + 5 gives 1h 2m. Hours
    // run on past 24.
    const std::pair<std::optional<double>, const char*> cases[] = {
        {std::nullopt, "Ongoing"}, {0, "0m"},          {59.9, "0m"},         {60, "1m"},
        {3599, "59m"},             {3600, "1h 0m"},    {3725, "1h 2m"},      {25 * 3600 + 60, "25h 1m"},
    };
    for (const auto& [seconds, text] : cases) {
        ClamshellSession session;
        session.startDate = Date(0);
        // With the start at 0, the end date's number is also the expected duration.
        if (seconds) session.endDate = Date(*seconds);
        EXPECT_EQ(session.duration(), seconds);
        EXPECT_EQ(session.formattedDuration(), text);
    }
}

TEST(SessionHistoryTests, StoreStartsEmptyKeepsRecordsAcrossReopeningAndSortsNewestFirst) {
    testing::TemporaryDirectory folder;
    auto file = folder.path() / "Zolvat" / "default.store";
    {
        SessionHistoryStore store(file);
        EXPECT_TRUE(store.sessionsNewestFirst().empty());
        EXPECT_TRUE(store.thermalEvents().empty());

        ClamshellSession older;
        older.startDate = Date(100);
        older.endDate = Date(400);
        older.peakThermalState = "nominal";
        // The quotes inside a name must come back intact from however the list is stored.
        older.activeRuleNames = {"Night \"downloads\"", "Backup"};
        ClamshellSession newer;
        newer.startDate = Date(200);
        newer.wasForceEnded = true;
        newer.forceEndReason = "thermal";
        auto first = store.insert(older);
        auto second = store.insert(newer);
        // Identical fields do not make two records the same record.
        auto twin = store.insert(older);
        EXPECT_FALSE(first == twin);
        EXPECT_FALSE(first == second);
        EXPECT_EQ(store.revision.value(), 3u);
        store.insert(ThermalEvent{0, Date(150), "serious", "released assertion"});
    }
    SessionHistoryStore reopened(file);
    auto sessions = reopened.sessionsNewestFirst();
    ASSERT_EQ(sessions.size(), 3u);
    // This record was inserted between the two that start at 100, so its first place comes from
    // the date, not from insertion order.
    EXPECT_EQ(sessions[0].startDate, Date(200));
    EXPECT_TRUE(sessions[0].wasForceEnded);
    EXPECT_EQ(sessions[0].forceEndReason, "thermal");
    EXPECT_EQ(sessions[0].endDate, std::nullopt);
    EXPECT_EQ(sessions[1].activeRuleNames, (std::vector<std::string>{"Night \"downloads\"", "Backup"}));
    EXPECT_EQ(sessions[1].endDate, Date(400));
    ASSERT_EQ(reopened.thermalEvents().size(), 1u);
    EXPECT_EQ(reopened.thermalEvents()[0].action, "released assertion");
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // Drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of those
    // would fail the comparison too.
    return info.st_mode & 07777;
}

TEST(SessionHistoryTests, StoreFolderAndEveryFileOfTheStoreAreOwnerOnly) {
    testing::TemporaryDirectory folder;
    const auto file = folder.path() / "Zolvat" / "default.store";
    // The mask belongs to the whole process, so the old one is kept and put back.
    const mode_t savedMask = ::umask(022);  // the usual umask would leave them readable by everyone
    {
        SessionHistoryStore store(file);
        store.insert(ThermalEvent{0, Date(1), "nominal", "none"});
    }
    // A write-ahead log and its shared memory, as any connection to the store may create them.
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
    // The connection stays open until the modes are read, because SQLite normally removes both
    // side files when the last connection closes.
    EXPECT_EQ(sqlite3_exec(database, "PRAGMA journal_mode=WAL; INSERT INTO ThermalEvent (date, state, action)"
                                     " VALUES (2, 'fair', 'none');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ::umask(savedMask);
    EXPECT_EQ(modeOf(folder.path() / "Zolvat"), 0700u);
    for (const char* name : {"default.store", "default.store-wal", "default.store-shm"}) {
        EXPECT_EQ(modeOf(folder.path() / "Zolvat" / name), 0600u) << name;
    }
    sqlite3_close(database);

    // A folder that cannot be made is reported, not passed over.
    std::ofstream(folder.path() / "blocked") << "a file in the way";
    // A regular file already has the folder's name, so no directory can be made there.
    EXPECT_THROW(SessionHistoryStore(folder.path() / "blocked" / "default.store"), SessionHistoryError);
}

}  // namespace
}  // namespace zolvat

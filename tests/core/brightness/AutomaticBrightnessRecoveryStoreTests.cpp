/*
 * Exercises the recovery journal's file store against a real temporary directory. Valid journals
 * go through save and load, while broken ones are either written as raw text for load to refuse or
 * passed to save directly. Refusals are compared by error case and, for schema errors, by the
 * version found. The tests also cover links and oversized files, which stay in place until
 * quarantine renames them. A last test checks the separate rule for when a recovery issue may be
 * cleared.
 */
#include "core/brightness/AutomaticBrightnessRecoveryStore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/Files.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using BrightnessStoreCase = AutomaticBrightnessRecoveryStoreError::Case;
using BrightnessStoreIssue = AutomaticBrightnessRecoveryIssue;

const Date kBrightnessStoreNow(800'000'000.0);  // 2026-05-09T06:13:20Z

// The defaults satisfy the time rules: the journal is updated 10 seconds before now, and
// storeOwnership acquires at 20 seconds before, so no record is newer than its journal.
AutomaticBrightnessRecoveryJournal brightnessJournal(std::vector<AutomaticBrightnessOwnership> ownership = {},
                                           std::string boot = "boot-1700000000-12", Date updatedAt = kBrightnessStoreNow - 10) {
    return AutomaticBrightnessRecoveryJournal(1, std::move(boot), updatedAt, std::move(ownership));
}
AutomaticBrightnessOwnership storeOwnership(std::uint64_t id, double original = 0.8, double dimmed = 0.35, Date at = kBrightnessStoreNow - 20) {
    return {id, original, dimmed, at};
}

// GoogleTest builds a new fixture for each test, so no journal carries over from one to the next.
// The members must stay in this order, since file is built from root and store from file.
class AutomaticBrightnessRecoveryStoreTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory root{"zolvat-auto-brightness"};
    fs::path file = root / "Zolvat" / "automatic-brightness-recovery.json";
    AutomaticBrightnessRecoveryStore store{file};

    // Bypasses the checks in save so load can be given text that save would refuse. The stream is
    // a temporary that closes at the end of the statement, so the text is on disk before load
    // runs.
    void writeRaw(const std::string& text) {
        Files::createOwnerOnlyDirectories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    std::string contents() const { return stringFromBytes(Files::readFile(file, 1 << 20)); }

    // The arguments are pasted in as raw JSON. That allows a schemaVersion of the wrong type, such
    // as a quoted 1, and means extra must bring its own leading comma. The update time is 10
    // seconds after the records' acquisition and about a day before the test clock, so dates are
    // not what makes a document fail.
    static std::string document(const std::string& ownership, const std::string& schemaVersion = "1",
                                const std::string& extra = "") {
        return "{\"schemaVersion\": " + schemaVersion +
               ", \"bootIdentifier\": \"boot-1\", \"updatedAt\": \"2026-05-08T06:13:10Z\", \"ownership\": " + ownership +
               extra + "}";
    }
    static std::string record(std::uint64_t id, const std::string& extra = "") {
        return "{\"acquiredAt\": \"2026-05-08T06:13:00Z\", \"dimmedValue\": 0.35, \"displayID\": " + std::to_string(id) +
               ", \"originalValue\": 0.8" + extra + "}";
    }
};

// Returning without an exception is recorded as a failure, and an exception of another type
// escapes to GoogleTest, which fails the test. The version defaults to 0 because only schema
// errors carry one here.
template <class Operation>
void expectBrightnessStoreError(Operation operation, BrightnessStoreCase expected, std::int64_t version = 0) {
    try {
        operation();
        ADD_FAILURE() << "no error";
    } catch (const AutomaticBrightnessRecoveryStoreError& error) {
        EXPECT_EQ(error.kind(), expected) << error.what();
        EXPECT_EQ(error.foundVersion(), version) << error.what();
    }
}

TEST_F(AutomaticBrightnessRecoveryStoreTests, SavedJournalsReadBackSortedAndPrettyWithIsoDates) {
    // A missing file is a normal result for load, but an error for quarantine, which has nothing
    // to move.
    EXPECT_EQ(store.load(kBrightnessStoreNow), std::nullopt);
    expectBrightnessStoreError([&] { store.quarantine(); }, BrightnessStoreCase::journalDoesNotExist);

    // Sub-second clock readings are stored to the whole second and still read back as written.
    const AutomaticBrightnessRecoveryJournal written = brightnessJournal({storeOwnership(9), storeOwnership(3, 0.6, 0.35, kBrightnessStoreNow - 20.75)}, "boot-1", kBrightnessStoreNow - 0.5);
    // Constructing the journal sorts the records, here from 9, 3 to 3, 9, before anything is
    // saved.
    EXPECT_EQ(written.ownership.front().displayID, 3u);
    store.save(written, kBrightnessStoreNow);
    std::optional<AutomaticBrightnessRecoveryJournal> loaded = store.load(kBrightnessStoreNow);
    ASSERT_TRUE(loaded);
    // Times drop to the whole second below: 06:13:19.5 becomes 06:13:19, one second before now,
    // and an acquisition 20.75 seconds back becomes 21.
    EXPECT_EQ(loaded->updatedAt, kBrightnessStoreNow - 1);
    EXPECT_EQ(loaded->ownership.front().acquiredAt, kBrightnessStoreNow - 21);
    EXPECT_NE(contents().find("\"updatedAt\" : \"2026-05-09T06:13:19Z\""), std::string::npos) << contents();
    EXPECT_LT(contents().find("\"bootIdentifier\""), contents().find("\"ownership\""));

    // Saving replaces the earlier journal. This one has whole-second times, so it can be compared
    // by equality after loading.
    store.save(brightnessJournal(), kBrightnessStoreNow);
    EXPECT_EQ(store.load(kBrightnessStoreNow), brightnessJournal());
}

TEST_F(AutomaticBrightnessRecoveryStoreTests, ShapeSchemaAndValueChecksInOrder) {
    struct Case_ {
        std::string text;
        BrightnessStoreCase expected;
        std::int64_t version = 0;
    };
    // Text that isn't JSON counts as unexpectedFields, just like an extra key in the document or
    // in a record. A quoted version is malformed, whereas the number 2 is an unsupported schema.
    // Load doesn't repair order: records 2, 1 are refused, and so is a repeated id.
    const std::vector<Case_> cases = {
        {"not json", BrightnessStoreCase::unexpectedFields},
        {document("[]", "1", ", \"note\": 1"), BrightnessStoreCase::unexpectedFields},
        {document("[" + record(1, ", \"extra\": true") + "]"), BrightnessStoreCase::unexpectedFields},
        {document("[]", "2"), BrightnessStoreCase::unsupportedSchema, 2},
        {document("[]", "\"1\""), BrightnessStoreCase::malformed},
        {document("[" + record(2) + ", " + record(1) + "]"), BrightnessStoreCase::malformed},
        {document("[" + record(1) + ", " + record(1) + "]"), BrightnessStoreCase::malformed},
    };
    for (const auto& c : cases) {
        writeRaw(c.text);
        expectBrightnessStoreError([&] { store.load(kBrightnessStoreNow); }, c.expected, c.version);
    }
    // The same helpers without a defect give a document that loads, so the refusals above come
    // from what each case altered.
    writeRaw(document("[" + record(1) + "]"));
    EXPECT_EQ(store.load(kBrightnessStoreNow)->ownership.size(), 1u);
}

TEST_F(AutomaticBrightnessRecoveryStoreTests, InvalidJournalsAreRefusedOnSave) {
    std::vector<AutomaticBrightnessOwnership> tooMany;
    // Valid records with distinct ids, so it is the count of 33 that gets the journal refused.
    for (std::uint64_t id = 1; id <= 33; ++id) tooMany.push_back(storeOwnership(id));
    // Boot identifiers fail for being 81 characters long, empty, or containing a space or a slash.
    // The others fail for an update time 6 seconds ahead of now, an original of 0.3 below the
    // dimmed 0.4, too many records, and an acquisition at 9 seconds ago in a journal updated 10
    // seconds ago.
    const std::vector<AutomaticBrightnessRecoveryJournal> invalid = {
        brightnessJournal({}, std::string(81, 'a')), brightnessJournal({}, ""), brightnessJournal({}, "boot 1"), brightnessJournal({}, "boot/1"),
        brightnessJournal({}, "boot-1", kBrightnessStoreNow + 6),   brightnessJournal({storeOwnership(1, 0.3, 0.4)}),          brightnessJournal(tooMany),
        brightnessJournal({storeOwnership(1, 0.8, 0.35, kBrightnessStoreNow - 9)}),
    };
    for (const auto& j : invalid) expectBrightnessStoreError([&] { store.save(j, kBrightnessStoreNow); }, BrightnessStoreCase::malformed);
    // The accepted side of two limits: 80 characters, and an update time 5 seconds in the future,
    // which leaves room for small clock differences.
    store.save(brightnessJournal({}, std::string(80, 'a'), kBrightnessStoreNow + 5), kBrightnessStoreNow);
    // A wrong schema version is reported as such on save too, with the version found, not as
    // malformed.
    expectBrightnessStoreError([&] { store.save(AutomaticBrightnessRecoveryJournal(2, "boot-1", kBrightnessStoreNow, {}), kBrightnessStoreNow); },
                     BrightnessStoreCase::unsupportedSchema, 2);
}

TEST_F(AutomaticBrightnessRecoveryStoreTests, LinksAndOversizedFilesAreRefusedAndOnlyQuarantineMovesThem) {
    store.save(brightnessJournal(), kBrightnessStoreNow);
    const fs::path real = root / "real.json";
    // The link's target is a journal that save itself wrote, so the refusals below are due to the
    // link and not to the contents.
    fs::rename(file, real);
    fs::create_symlink(real, file);
    expectBrightnessStoreError([&] { store.load(kBrightnessStoreNow); }, BrightnessStoreCase::notRegularFile);
    expectBrightnessStoreError([&] { store.save(brightnessJournal(), kBrightnessStoreNow); }, BrightnessStoreCase::notRegularFile);
    // Quarantine renames the link itself. The check that the path is free uses symlink_status
    // because plain exists follows links and would also report false for a dangling one.
    const fs::path moved = store.quarantine();
    EXPECT_TRUE(fs::is_symlink(moved));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_TRUE(std::regex_match(moved.filename().string(),
                                 std::regex(R"(automatic-brightness-recovery\.invalid-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.json)")));

    // One byte over 64 KiB. Blank text would otherwise be refused as unexpectedFields, so getting
    // oversized shows that the size is judged before the contents.
    writeRaw(std::string(65537, ' '));
    expectBrightnessStoreError([&] { store.load(kBrightnessStoreNow); }, BrightnessStoreCase::oversized);
    // Save won't overwrite the oversized file and reports it as notRegularFile, not oversized. The
    // size check after it confirms that the evidence is still there.
    expectBrightnessStoreError([&] { store.save(brightnessJournal(), kBrightnessStoreNow); }, BrightnessStoreCase::notRegularFile);
    EXPECT_EQ(fs::file_size(file), 65537u);
}

// Clearing needs both an eligible issue and no owned displays, since a remaining record may hold
// the only copy of a display's original brightness. An unavailable boot identity is refused even
// at zero, and with no issue there is nothing to clear.
TEST(AutomaticBrightnessRecoveryResolutionPolicyTests, OnlyStaleEvidenceWithNothingOwnedMayBeCleared) {
    using AutomaticBrightnessRecoveryResolutionPolicy::allowsResolution;
    EXPECT_TRUE(allowsResolution(BrightnessStoreIssue::previousBoot, 0));
    EXPECT_TRUE(allowsResolution(BrightnessStoreIssue::invalidJournal, 0));
    EXPECT_FALSE(allowsResolution(BrightnessStoreIssue::previousBoot, 1));
    EXPECT_FALSE(allowsResolution(BrightnessStoreIssue::bootIdentityUnavailable, 0));
    EXPECT_FALSE(allowsResolution(std::nullopt, 0));
}

}  // namespace
}  // namespace zolvat

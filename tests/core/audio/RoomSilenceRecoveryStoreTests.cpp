/*
 * Checks a store that keeps a journal of a muted audio output in one JSON file, and the policy
 * that decides when a mute is claimed or undone. Store tests work in a temporary folder, put the
 * file there through save or as raw text, and look at what load, save and quarantine make of it.
 * The current time is passed into load and save, so date limits can be tested against a fixed
 * moment. Store errors carry a case and, for an unsupported schema, the version that was found.
 */
#include "core/audio/RoomSilenceRecoveryStore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/Files.hpp"
#include "core/audio/RoomSilencePolicy.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using RoomSilenceCase = RoomSilenceRecoveryStoreError::Case;

// Counted in seconds on the same scale as numeric dates in the file, so 799999990 in a document is
// ten seconds before this.
const Date kRoomSilenceNow(800'000'000.0);

// Acquired 20 s and updated 10 s before the fixed moment, which respects the rule that an
// acquisition may not be later than the update.
RoomSilenceRecoveryJournal journalOwning(std::string deviceUID = "BuiltInSpeakerDevice") {
    return RoomSilenceRecoveryJournal{1, "boot-1700000000-0", kRoomSilenceNow - 10,
                                      RoomSilenceOwnership{std::move(deviceUID), false, kRoomSilenceNow - 20}};
}

class RoomSilenceRecoveryStoreTests : public ::testing::Test {
protected:
    // The order of these members matters: the path is built from the folder, and the store from
    // the path.
    testing::TemporaryDirectory root{"zolvat-room-silence"};
    fs::path file = root / "Zolvat" / "room-silence-recovery.json";
    RoomSilenceRecoveryStore store{file};

    // Bypasses the checks in save so that faulty documents can be planted. The folder is created
    // first because a test may write here before anything has been saved, and any earlier text is
    // replaced.
    void writeRaw(const std::string& text) {
        Files::createOwnerOnlyDirectories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    // The limit of 1 MiB is well above the store's own 16,384 bytes, so an oversized file can be
    // read back too.
    std::string contents() const { return stringFromBytes(Files::readFile(file, 1 << 20)); }

    // A complete journal document, with the given members spliced in.
    static std::string document(const std::string& updatedAt = "799999990",
                                const std::string& ownership = R"({"acquiredAt": 799999980, "deviceUID": "Speakers", "originalMuted": false})",
                                const std::string& schemaVersion = "1", const std::string& bootIdentifier = "\"boot-1\"",
                                const std::string& extra = "") {
        // The arguments are pasted in as raw JSON. Callers write the quotes themselves and can
        // therefore give a member the wrong type; an extra member has to bring its own leading
        // comma.
        return "{\"schemaVersion\": " + schemaVersion + ", \"bootIdentifier\": " + bootIdentifier +
               ", \"updatedAt\": " + updatedAt + ", \"ownership\": " + ownership + extra + "}";
    }
};

// Catches only the store's own error, so another exception type fails the test. The found version
// is compared as well and must be 0 unless a row names one.
template <class Operation>
void expectRoomSilenceStoreError(Operation operation, RoomSilenceCase expected, std::int64_t version = 0) {
    try {
        operation();
        // Reached only if the operation returns. The failure is recorded without stopping, so
        // later rows still run.
        ADD_FAILURE() << "no error";
    } catch (const RoomSilenceRecoveryStoreError& error) {
        EXPECT_EQ(error.kind(), expected) << error.what();
        EXPECT_EQ(error.foundVersion(), version) << error.what();
    }
}

TEST_F(RoomSilenceRecoveryStoreTests, SavedJournalsLoadEqualWithAndWithoutOwnership) {
    // A file that does not exist means no journal and is not an error.
    EXPECT_EQ(store.load(kRoomSilenceNow), std::nullopt);

    RoomSilenceRecoveryJournal owning = journalOwning("USB Audio Device");  // a space is allowed
    // The fraction has to survive the trip through text, so the number must be written with enough
    // digits to come back equal.
    owning.updatedAt = Date(799'999'990.123456);
    store.save(owning, kRoomSilenceNow);
    EXPECT_EQ(store.load(kRoomSilenceNow), owning);

    RoomSilenceRecoveryJournal cleared{1, "boot-1700000000-0", kRoomSilenceNow, std::nullopt};
    // Replaces the file from the first save. A journal without ownership is still stored as a
    // document, so it loads as a value and not as absence.
    store.save(cleared, kRoomSilenceNow);
    EXPECT_EQ(store.load(kRoomSilenceNow), cleared);
    // Pretty-printed with sorted keys, dates as numbers, no ownership as null.
    EXPECT_EQ(contents(), "{\n  \"bootIdentifier\" : \"boot-1700000000-0\",\n  \"ownership\" : null,\n"
                          "  \"schemaVersion\" : 1,\n  \"updatedAt\" : 800000000\n}");
}

TEST_F(RoomSilenceRecoveryStoreTests, ReadsISO8601DatesAndWritesThemBackAsNumbers) {
    writeRaw(document("\"2026-05-01T10:00:00Z\"",
                      R"({"acquiredAt": "2026-05-01T11:59:00+02:00", "deviceUID": "Speakers", "originalMuted": true})"));
    const Date updated = *Date::fromISO8601("2026-05-01T10:00:00Z");
    std::optional<RoomSilenceRecoveryJournal> journal = store.load(updated);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->updatedAt, updated);
    // 11:59:00 at +02:00 is 09:59:00 UTC, 60 s before 10:00:00Z, so the offset has been applied.
    EXPECT_EQ(journal->ownership->acquiredAt, updated - 60);
    EXPECT_TRUE(journal->ownership->originalMuted);

    store.save(*journal, updated);
    // Both dates held the year as text, so its absence shows that neither was written back in that
    // form.
    EXPECT_EQ(contents().find("2026"), std::string::npos);
    EXPECT_EQ(store.load(updated), journal);
}

TEST_F(RoomSilenceRecoveryStoreTests, RefusesDocumentsByTheirShapeValuesAndVersion) {
    // Leaves out the closing brace so that a row can append a fourth member and close the object
    // itself.
    const std::string ownershipOf3 = R"({"acquiredAt": 799999980, "deviceUID": "Speakers", "originalMuted": false)";
    struct Row {
        const char* name;
        std::string text;
        RoomSilenceCase expected;
        std::int64_t version = 0;
    };
    // Text that does not parse, a root that is not an object and a wrong set of members give
    // unexpectedFields. The right members with a bad value give malformed, as when the schema is
    // text instead of a number. Only the number 2 gives unsupportedSchema, together with the
    // version. In the acquiredAt row the update is at 799999979, one second before the acquisition
    // at 799999980.
    const std::vector<Row> rows = {
        {"not JSON", "{\"schemaVersion\": 1,", RoomSilenceCase::unexpectedFields},
        {"an array", "[]", RoomSilenceCase::unexpectedFields},
        {"an extra top-level key", document("799999990", "null", "1", "\"boot-1\"", ", \"note\": 1"), RoomSilenceCase::unexpectedFields},
        {"no ownership key", R"({"schemaVersion": 1, "bootIdentifier": "b", "updatedAt": 1})", RoomSilenceCase::unexpectedFields},
        {"a fourth ownership key", document("799999990", ownershipOf3 + ", \"volume\": 1}"), RoomSilenceCase::unexpectedFields},
        {"ownership of another type", document("799999990", "false"), RoomSilenceCase::unexpectedFields},
        {"another schema", document("799999990", "null", "2"), RoomSilenceCase::unsupportedSchema, 2},
        {"a text schema", document("799999990", "null", "\"1\""), RoomSilenceCase::malformed},
        {"a fractional ISO date", document("\"2026-05-01T10:00:00.5Z\""), RoomSilenceCase::malformed},
        {"a boolean date", document("true"), RoomSilenceCase::malformed},
        {"updatedAt 6 s ahead", document("800000006"), RoomSilenceCase::malformed},
        {"acquiredAt after updatedAt", document("799999979"), RoomSilenceCase::malformed},
        {"an empty boot identifier", document("799999990", "null", "1", "\"\""), RoomSilenceCase::malformed},
        {"a space in the boot identifier", document("799999990", "null", "1", "\"boot 1\""), RoomSilenceCase::malformed},
        {"a tab in the device UID",
         document("799999990", R"({"acquiredAt": 1, "deviceUID": "A\tB", "originalMuted": false})"), RoomSilenceCase::malformed},
        {"a non-ASCII device UID",
         document("799999990", R"({"acquiredAt": 1, "deviceUID": "Lautsprecher \u00e4", "originalMuted": false})"),
         RoomSilenceCase::malformed},
        {"a too long boot identifier", document("799999990", "null", "1", "\"" + std::string(81, 'b') + "\""), RoomSilenceCase::malformed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeRaw(row.text);
        expectRoomSilenceStoreError([&] { store.load(kRoomSilenceNow); }, row.expected, row.version);
    }
}

TEST_F(RoomSilenceRecoveryStoreTests, AcceptsTheEdgesOfItsDateAndSizeBounds) {
    // Five seconds ahead is the furthest an update may lie in the future; six is refused in the
    // test above. The acquisition may equal the update.
    writeRaw(document("800000005", R"({"acquiredAt": 800000005, "deviceUID": "Speakers", "originalMuted": false})"));
    EXPECT_TRUE(store.load(kRoomSilenceNow));

    std::string text = document();
    // Pads with spaces in front of the closing brace until the file is exactly 16,384 bytes, the
    // largest size load accepts. A document of 170 bytes, for instance, would get 16,214 spaces.
    text.insert(text.size() - 1, std::string(16384 - text.size(), ' '));
    writeRaw(text);
    EXPECT_TRUE(store.load(kRoomSilenceNow));

    writeRaw(text + " ");
    // One more space makes 16,385 bytes. Load names the size as the fault, while save below
    // reports the same file as notRegularFile.
    expectRoomSilenceStoreError([&] { store.load(kRoomSilenceNow); }, RoomSilenceCase::oversized);
    // Save refuses to replace an oversized file, without touching it.
    expectRoomSilenceStoreError([&] { store.save(journalOwning(), kRoomSilenceNow); }, RoomSilenceCase::notRegularFile);
    EXPECT_EQ(contents(), text + " ");
}

TEST_F(RoomSilenceRecoveryStoreTests, RefusesWhatIsNotASingleLinkRegularFile) {
    fs::create_directories(root / "Zolvat");
    // The target holds a valid document, so a refusal must come from the kind of file and not from
    // its content.
    std::ofstream(root / "target.json") << document();
    const std::vector<std::pair<const char*, std::function<void()>>> setups = {
        {"a symbolic link", [&] { fs::create_symlink(root / "target.json", file); }},
        {"a folder", [&] { fs::create_directory(file); }},
        {"a second hard link", [&] { fs::create_hard_link(root / "target.json", file); }},
    };
    for (const auto& [name, setup] : setups) {
        SCOPED_TRACE(name);
        // Clears what the previous row left. Removing a symbolic or hard link takes away only that
        // name and leaves the target in place.
        fs::remove_all(file);
        setup();
        expectRoomSilenceStoreError([&] { store.load(kRoomSilenceNow); }, RoomSilenceCase::notRegularFile);
        expectRoomSilenceStoreError([&] { store.save(journalOwning(), kRoomSilenceNow); }, RoomSilenceCase::notRegularFile);
        expectRoomSilenceStoreError([&] { store.quarantineJournal(); }, RoomSilenceCase::notRegularFile);
    }
    // Two of the setups lead to this file, so a save that followed a link would have changed it.
    EXPECT_EQ(stringFromBytes(Files::readFile(root / "target.json", 1 << 20)), document());
}

TEST_F(RoomSilenceRecoveryStoreTests, SaveRefusesInvalidJournalsWithoutWriting) {
    // A valid journal goes in first, so a refused save that wrote anyway would show as changed
    // contents.
    store.save(journalOwning(), kRoomSilenceNow);
    const std::string before = contents();

    RoomSilenceRecoveryJournal version2 = journalOwning();
    version2.schemaVersion = 2;
    expectRoomSilenceStoreError([&] { store.save(version2, kRoomSilenceNow); }, RoomSilenceCase::unsupportedSchema, 2);

    RoomSilenceRecoveryJournal future = journalOwning();
    // One second beyond the five allowed, so save applies the same future limit as load.
    future.updatedAt = kRoomSilenceNow + 6;
    expectRoomSilenceStoreError([&] { store.save(future, kRoomSilenceNow); }, RoomSilenceCase::malformed);

    RoomSilenceRecoveryJournal hugeUID = journalOwning(std::string(513, 'u'));
    expectRoomSilenceStoreError([&] { store.save(hugeUID, kRoomSilenceNow); }, RoomSilenceCase::malformed);
    EXPECT_EQ(contents(), before);
}

TEST_F(RoomSilenceRecoveryStoreTests, PlatformFailuresStayDistinctFromStoreErrors) {
    // A regular file takes the folder's name, so the folder cannot be created. That fault arrives
    // as a system error and not as one of the store's cases.
    std::ofstream(root / "Zolvat") << "a file where the folder belongs";
    EXPECT_THROW(store.save(journalOwning(), kRoomSilenceNow), std::system_error);
}

TEST_F(RoomSilenceRecoveryStoreTests, QuarantineMovesTheFileAsideUnderAnInvalidName) {
    // With no file to move, quarantine reports an error, whereas load treats the same absence as
    // no journal.
    expectRoomSilenceStoreError([&] { store.quarantineJournal(); }, RoomSilenceCase::notRegularFile);

    // Not a journal at all, yet quarantine moves it with its bytes unchanged.
    writeRaw("damaged");
    fs::path destination = store.quarantineJournal();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(destination.parent_path(), file.parent_path());
    // The new name keeps the original stem and adds "invalid-" and an upper-case UUID. The
    // repeated group in the pattern stands for its three middle blocks of four digits.
    EXPECT_TRUE(std::regex_match(destination.filename().string(),
                                 std::regex("room-silence-recovery\\.invalid-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.json")));
    EXPECT_EQ(stringFromBytes(Files::readFile(destination, 64)), "damaged");
}

TEST(RoomSilencePolicyTests, ClaimsOnlyAnUnmutedOutputAndRestoresOnlyItsOwnStandingMute) {
    // An output that is already muted is not claimed, so no ownership exists on which a later
    // restoration could act.
    EXPECT_EQ(RoomSilencePolicy::ownershipToAcquire("Speakers", true, kRoomSilenceNow), std::nullopt);
    EXPECT_EQ(RoomSilencePolicy::ownershipToAcquire("Speakers", false, kRoomSilenceNow),
              (RoomSilenceOwnership{"Speakers", false, kRoomSilenceNow}));

    const RoomSilenceOwnership owned{"Speakers", false, kRoomSilenceNow};
    // Restoring needs both conditions: the current output is the owned one, and it is still muted.
    // The value handed back is false, the muted state recorded in the ownership.
    EXPECT_EQ(RoomSilencePolicy::restorationDecision(owned, "Speakers", true), RoomSilenceRestorationDecision::restore(false));
    // A mute already lifted, or a different output, gives up the claim instead. The last check
    // shows that both together change nothing.
    EXPECT_EQ(RoomSilencePolicy::restorationDecision(owned, "Speakers", false), RoomSilenceRestorationDecision::relinquish());
    EXPECT_EQ(RoomSilencePolicy::restorationDecision(owned, "Headphones", true), RoomSilenceRestorationDecision::relinquish());
    EXPECT_EQ(RoomSilencePolicy::restorationDecision(owned, "Headphones", false), RoomSilenceRestorationDecision::relinquish());
}

}  // namespace
}  // namespace zolvat

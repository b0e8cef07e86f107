/*
 * Exercises a store that keeps one versioned value in a JSON file, running it against a real
 * temporary directory. The fixture derives the folder, the file and the store from one root; tests
 * then either save through the store or plant raw bytes and odd file states behind its back. Load,
 * save and quarantine are expected to refuse links, loose modes and foreign owners with a specific
 * error case, telling folder problems from file problems. Refusals must leave what is on disk as
 * it was.
 */
#include "core/records/VersionedCodableFileStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "base/Files.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using FileStoreCase = VersionedCodableFileStoreError::Case;
using Store = VersionedCodableFileStore<std::string>;
// Must equal the store's own limit, because the size test expects an archive of exactly this many
// bytes to save and one more byte to fail.
constexpr std::size_t kFileStoreMaximum = 1'048'576;

class VersionedCodableFileStoreTests : public ::testing::Test {
protected:
    // Members are initialised in declaration order and each path builds on the one before, so root
    // has to stay first and store last.
    testing::TemporaryDirectory root{"zolvat-versioned-store"};
    fs::path folder = root / "Zolvat" / "Preferences";
    fs::path file = folder / "lid-hooks.json";
    Store store{file};

    // Describes the entry itself rather than a link's target. The result is dereferenced
    // unchecked, so the path must exist.
    static mode_t modeOf(const fs::path& path) { return Files::linkStatus(path)->permissionBits; }
    static std::string contents(const fs::path& path) { return stringFromBytes(Files::readFile(path, 2 * kFileStoreMaximum)); }
    // Plants bytes without the store's encoding or checks. The mode is set afterwards because the
    // one the stream creates a file with depends on the umask.
    void writeRaw(const std::string& text, mode_t mode = 0600) {
        Files::createOwnerOnlyDirectories(folder);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    }
    // The archive of a value of `size` bytes' worth: the overhead is measured once.
    static std::string valueEncodingTo(std::size_t archiveBytes) {
        JSONObject envelope{{"schemaVersion", 1}, {"value", ""}};
        // Encodes the envelope around an empty string with the store's own write options, so the
        // result is the fixed cost in bytes. Each 'a' needs no escaping and adds exactly one byte.
        // The requested size must not be below the overhead, or the unsigned subtraction would
        // wrap.
        std::size_t overhead = writeJSON(JSONValue(envelope), Store::makeEncoder().writeOptions).size();
        return std::string(archiveBytes - overhead, 'a');
    }
};

// Compares the whole error, not just its case; the version matters only for unsupportedSchema. An
// exception of another type is not caught here and fails the test through GoogleTest.
template <class Operation>
void expectFileStoreError(Operation operation, FileStoreCase expected, std::int64_t version = 0) {
    try {
        operation();
        ADD_FAILURE() << "no error";
    } catch (const VersionedCodableFileStoreError& error) {
        EXPECT_EQ(error, expected == FileStoreCase::unsupportedSchema ? VersionedCodableFileStoreError::unsupportedSchema(version)
                                                             : VersionedCodableFileStoreError(expected))
            << error.what();
    }
}

TEST_F(VersionedCodableFileStoreTests, MissingFolderLoadsNothingAndSaveCreatesOwnerOnlyFolderAndFile) {
    EXPECT_EQ(store.load(), std::nullopt);
    // Loading must not create folders as a side effect.
    EXPECT_FALSE(fs::exists(root / "Zolvat"));

    store.save("first/value");
    EXPECT_EQ(modeOf(root / "Zolvat"), 0700);  // the intermediate folder too
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(store.load(), "first/value");
    EXPECT_EQ(contents(file), "{\n  \"schemaVersion\" : 1,\n  \"value\" : \"first\\/value\"\n}");

    store.save("second");
    EXPECT_EQ(store.load(), "second");
    // A single directory entry after two saves shows that no temporary file is left beside the
    // archive.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(VersionedCodableFileStoreTests, SizeBoundsOfLoadSaveAndQuarantine) {
    writeRaw("");
    // An empty file is reported with the same case as one over the limit, so archiveTooLarge
    // covers both ends of the size range.
    expectFileStoreError([&] { store.load(); }, FileStoreCase::archiveTooLarge);
    store.save("replaces the empty file");
    EXPECT_EQ(store.load(), "replaces the empty file");

    std::string largest = valueEncodingTo(kFileStoreMaximum);
    store.save(largest);
    EXPECT_EQ(fs::file_size(file), kFileStoreMaximum);
    EXPECT_EQ(store.load(), largest);

    expectFileStoreError([&] { store.save(largest + "a"); }, FileStoreCase::archiveTooLarge);
    EXPECT_EQ(store.load(), largest);

    std::ofstream(file, std::ios::app) << " ";  // one byte over, still valid JSON
    expectFileStoreError([&] { store.load(); }, FileStoreCase::archiveTooLarge);
    // The existing file is checked before it is replaced: even a tiny value cannot overwrite an
    // oversized archive, and here the case is invalidArchiveFile instead of archiveTooLarge.
    expectFileStoreError([&] { store.save("x"); }, FileStoreCase::invalidArchiveFile);
    expectFileStoreError([&] { store.quarantineUnreadableFile(); }, FileStoreCase::invalidArchiveFile);
    EXPECT_EQ(fs::file_size(file), kFileStoreMaximum + 1);
}

TEST_F(VersionedCodableFileStoreTests, LinksAnywhereInTheFolderPathAreRefused) {
    store.save("kept");
    fs::path elsewhere = root / "elsewhere";
    fs::create_symlink(root / "Zolvat", elsewhere);
    // The two lambdas create their links while the list is being built, so all three links exist
    // before the first pass of the loop.
    for (const fs::path& linked : {elsewhere / "Preferences" / "lid-hooks.json",  // a link above the folder
                                   [&] {
                                       fs::create_symlink(folder, root / "prefs");
                                       return root / "prefs" / "lid-hooks.json";  // the folder itself
                                   }(),
                                   [&] {
                                       fs::create_symlink(root / "nowhere", root / "dangling");
                                       return root / "dangling" / "Preferences" / "lid-hooks.json";  // a dangling link above
                                   }()}) {
        Store viaLink(linked);
        expectFileStoreError([&] { viaLink.load(); }, FileStoreCase::invalidStorageDirectory);
        expectFileStoreError([&] { viaLink.save("x"); }, FileStoreCase::invalidStorageDirectory);
        expectFileStoreError([&] { viaLink.quarantineUnreadableFile(); }, FileStoreCase::invalidStorageDirectory);
    }
    EXPECT_EQ(store.load(), "kept");
}

TEST_F(VersionedCodableFileStoreTests, LinkedOrSharedArchiveFilesAreRefused) {
    store.save("private");
    fs::path target = folder / "target.json";
    fs::rename(file, target);
    fs::create_symlink(target, file);
    // Round 0 meets the symbolic link made above and round 1 a hard link, which is a regular file
    // but shares its inode with target.json.
    for (int round = 0; round < 2; ++round) {
        expectFileStoreError([&] { store.load(); }, FileStoreCase::invalidArchiveFile);
        expectFileStoreError([&] { store.save("x"); }, FileStoreCase::invalidArchiveFile);
        expectFileStoreError([&] { store.quarantineUnreadableFile(); }, FileStoreCase::invalidArchiveFile);
        // Second round: a second hard link instead of a symbolic one.
        fs::remove(file);
        fs::create_hard_link(target, file);
    }
    // Dropping the extra name brings the target back to a single link, so the same bytes load
    // again and the refusals are shown to have changed nothing.
    fs::remove(file);
    EXPECT_EQ(Store(target).load(), "private");
}

TEST_F(VersionedCodableFileStoreTests, LoosePermissionsAreRefusedNotRepaired) {
    store.save("value");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    expectFileStoreError([&] { store.load(); }, FileStoreCase::invalidArchiveFile);
    expectFileStoreError([&] { store.save("x"); }, FileStoreCase::invalidArchiveFile);
    expectFileStoreError([&] { store.quarantineUnreadableFile(); }, FileStoreCase::invalidArchiveFile);

    // The file is made valid again first, so that the folder's mode is the sole reason for the
    // next refusals.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    expectFileStoreError([&] { store.load(); }, FileStoreCase::invalidStorageDirectory);
    expectFileStoreError([&] { store.save("x"); }, FileStoreCase::invalidStorageDirectory);
    EXPECT_EQ(modeOf(folder), 0755);
}

TEST_F(VersionedCodableFileStoreTests, ForeignOwnersAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    store.save("value");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    expectFileStoreError([&] { store.load(); }, FileStoreCase::invalidArchiveFile);
    expectFileStoreError([&] { store.quarantineUnreadableFile(); }, FileStoreCase::invalidArchiveFile);
    // Ownership of the file is restored so that the folder alone is at fault in the last check.
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    expectFileStoreError([&] { store.save("x"); }, FileStoreCase::invalidStorageDirectory);
}

TEST_F(VersionedCodableFileStoreTests, EnvelopeVersionsAndShapes) {
    struct Row {
        const char* document;
        FileStoreCase expected;
        std::int64_t version;
    };
    const Row rows[] = {
        {R"({"schemaVersion":2,"value":"v"})", FileStoreCase::unsupportedSchema, 2},
        {R"({"schemaVersion":0,"value":"v"})", FileStoreCase::unsupportedSchema, 0},
        {R"({"schemaVersion":-1,"value":"v"})", FileStoreCase::unsupportedSchema, -1},
        {R"({"value":"v"})", FileStoreCase::malformed, 0},
        {R"({"schemaVersion":"1","value":"v"})", FileStoreCase::malformed, 0},
        {R"({"schemaVersion":1})", FileStoreCase::malformed, 0},
        {R"({"schemaVersion":1,"value":7})", FileStoreCase::malformed, 0},
        // The value is decoded before the version is judged.
        {R"({"schemaVersion":2,"value":7})", FileStoreCase::malformed, 0},
        {R"({"schemaVersion":1,"value":"v")", FileStoreCase::malformed, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.document);
        writeRaw(row.document);
        expectFileStoreError([&] { store.load(); }, row.expected, row.version);
    }
    // Member order, extra whitespace and unknown members do not matter to decoding.
    writeRaw("{ \"value\" : \"v\", \"schemaVersion\" : 1, \"note\" : [1, 2] }\n");
    EXPECT_EQ(store.load(), "v");
}

TEST_F(VersionedCodableFileStoreTests, QuarantineMovesTheFileAsideOwnerOnly) {
    // No folder exists yet, so the folder check fails before the missing file is noticed; once the
    // folder is there, the same call reports invalidArchiveFile.
    expectFileStoreError([&] { store.quarantineUnreadableFile(); }, FileStoreCase::invalidStorageDirectory);
    // Mode 0400 grants nothing to group or others, so it is accepted for quarantine, and the moved
    // file is then expected to be 0600.
    writeRaw("not json", 0400);
    fs::path moved = store.quarantineUnreadableFile();

    EXPECT_EQ(moved.parent_path(), folder);
    EXPECT_TRUE(std::regex_match(moved.filename().string(),
                                 std::regex("lid-hooks\\.invalid-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.json")))
        << moved;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(modeOf(moved), 0600);
    EXPECT_EQ(contents(moved), "not json");

    expectFileStoreError([&] { store.quarantineUnreadableFile(); }, FileStoreCase::invalidArchiveFile);
    store.save("fresh");
    EXPECT_EQ(store.load(), "fresh");
}

}  // namespace
}  // namespace zolvat

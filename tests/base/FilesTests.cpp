/*
 * Runs the file layer against a real temporary folder that the fixture creates before a test and
 * deletes afterwards, so modes, links, owners and error numbers come from the operating system
 * itself. The tests set up a state with plain standard library and POSIX calls, call one
 * operation, then inspect the folder again through link status, bounded reads and an entry count.
 * Those helpers rest on the same layer, so a break in status or reading shows up in many tests at
 * once. The umask belongs to the whole process: the fixture records it at construction and puts it
 * back at teardown. Some tests give files to another user, which normally takes elevated rights.
 */
#include "base/Files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <vector>

#include "tests/support/FIFOFixtures.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;

// Gives a test its own empty root folder and small helpers over it. Paths in the tests hang below
// root, so teardown can remove everything in one call, and entryCount can prove that no temporary
// was left.
class FilesTests : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, and
        // root may be taken from the pattern once the call has succeeded.
        std::string pattern = (fs::temp_directory_path() / "zolvat-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        ::umask(savedMask);
        fs::remove_all(root);
    }

    // The umask stays changed until TearDown puts it back.
    void setUmask(mode_t mask) { ::umask(mask); }

    // The temporary stream closes at the end of the statement, so the text is on disk when this
    // returns. The mode of a new file follows the current umask, which is why tests that care
    // about it call chmod afterwards.
    static void writePlain(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    // Goes through the reader under test with a bound of 1 << 20 = 1048576 bytes, so it also
    // refuses a link as the last component; one test relies on that.
    static std::string read(const fs::path& path) { return stringFromBytes(Files::readFile(path, 1 << 20)); }
    // The path must exist, as the optional status is dereferenced unchecked. For a link this would
    // give the mode of the link itself, so callers name the target when they mean the target.
    static mode_t modeOf(const fs::path& path) { return Files::linkStatus(path)->permissionBits; }
    // Counts the direct entries of root, names with a leading dot included, without descending. A
    // test that stores one document expects 1; a forgotten temporary beside it would make it 2.
    std::size_t entryCount() const { return std::distance(fs::directory_iterator(root), fs::directory_iterator()); }

    fs::path root;
    // The umask can be read only by setting it, so the initializer sets a throwaway value, keeps
    // the one returned and restores it at once. It runs at construction, before SetUp or a test
    // can change the mask.
    mode_t savedMask = [] {
        mode_t mask = ::umask(022);
        ::umask(mask);
        return mask;
    }();
};

// Turns a thrown system error into its number so that a test can compare it with an errno
// constant. An action that succeeds gives 0, which fails a comparison with ENOENT and the like; an
// exception of another kind passes through and fails the test.
int errorCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

TEST_F(FilesTests, CreatesEveryMissingFolderOwnerOnlyAndLeavesExistingOnes) {
    setUmask(0);  // a permissive umask must not widen the folders
    fs::create_directory(root / "existing");
    ::chmod((root / "existing").c_str(), 0755);
    // With a umask of 0, folders made with the usual 0777 would stay open to everyone, so 0700
    // below shows that the mode is asked for explicitly on all three new levels, not just the
    // last.
    Files::createOwnerOnlyDirectories(root / "existing" / "a" / "b" / "c");
    EXPECT_EQ(modeOf(root / "existing"), 0755u);
    for (const auto& folder : {root / "existing" / "a", root / "existing" / "a" / "b", root / "existing" / "a" / "b" / "c"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;

    // mkdir applies the mask to the requested mode: 0700 without the bits of 0277 is 0500. Left
    // like that, x would lack the owner's write bit and an ordinary user could not create y in it,
    // so the mode has to be put right level by level.
    setUmask(0277);  // a restrictive umask must not leave the owner without access
    // Appending an empty component gives a path with a trailing slash, which must not count as one
    // more folder to create.
    Files::createOwnerOnlyDirectories(root / "x" / "y" / "");
    EXPECT_EQ(modeOf(root / "x"), 0700u);
    EXPECT_EQ(modeOf(root / "x" / "y"), 0700u);

    // Again on an existing chain is fine; a file in the way is not.
    EXPECT_NO_THROW(Files::createOwnerOnlyDirectories(root / "x" / "y"));
    writePlain(root / "file", "");
    // The regular file stands where a parent folder is needed, so the walk has to stop with
    // ENOTDIR and not replace it.
    EXPECT_EQ(errorCode([&] { Files::createOwnerOnlyDirectories(root / "file" / "z"); }), ENOTDIR);
}

TEST_F(FilesTests, CreatingFoldersRefusesALinkAnywhereOnThePath) {
    // A link planted at the data folder or at its parent, dangling or not, is never written through.
    fs::create_directories(root / "elsewhere" / "Zolvat");
    fs::create_directory_symlink(root / "elsewhere", root / "support");
    fs::create_directory_symlink(root / "elsewhere" / "Zolvat", root / "Zolvat");
    fs::create_directory_symlink(root / "missing", root / "dangling");
    // Covers a link as the parent, as the last component, in the middle of the path and as a
    // dangling last component. All four must end in ELOOP.
    for (const auto& folder : {root / "support" / "Zolvat", root / "Zolvat", root / "Zolvat" / "inner", root / "dangling"})
        EXPECT_EQ(errorCode([&] { Files::createOwnerOnlyDirectories(folder); }), ELOOP) << folder;
    // Refusing is not enough if something was made first: following the Zolvat link would have
    // created inner in elsewhere, and following the dangling one would have created missing.
    EXPECT_FALSE(fs::exists(root / "elsewhere" / "Zolvat" / "inner"));
    EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(FilesTests, RemovesOnlyOurOwnStaleTemporaryFiles) {
    // Taken before any file exists, this is the cutoff between leftovers of an earlier run and
    // temporaries still being written. Files are moved to either side of it further down.
    const auto processStart = std::chrono::system_clock::now();
    const std::string stale = ".telemetry-v1.json.tmp-0123456789abcdef";
    // What is not a stale temporary of ours: a document, near-miss names, a folder, a link.
    const std::vector<std::string> kept = {"telemetry-v1.json", ".telemetry-v1.json.tmp-0123456789ABCDEF",
                                           ".x.tmp-0123", "x.tmp-0123456789abcdef"};
    for (const auto& name : kept) writePlain(root / name, "x");
    writePlain(root / stale, "partial");
    fs::create_directory(root / ".folder.tmp-0123456789abcdef");
    fs::create_symlink(root / "telemetry-v1.json", root / ".link.tmp-0123456789abcdef");
    // Another user's file of the right name stays too.
    writePlain(root / ".theirs.tmp-0123456789abcdef", "x");
    // Giving a file to another user normally takes elevated rights; without them the assertion
    // ends the test here.
    ASSERT_EQ(::chown((root / ".theirs.tmp-0123456789abcdef").c_str(), 4242, 4242), 0);
    // Everything so far predates the process; a temporary written since does not.
    for (const auto& entry : fs::directory_iterator(root)) {
        // last_write_time follows links, so without the test for a link the document it points to
        // would be aged a second time. Five minutes puts the files clearly before processStart.
        if (!entry.is_symlink()) fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - std::chrono::minutes(5));
    }
    writePlain(root / ".fresh.json.tmp-fedcba9876543210", "under way");

    // Exactly one of the entries meets all the conditions: the name pattern, a regular file, our
    // ownership and a time before the cutoff. The fresh file fails on the time alone.
    EXPECT_EQ(Files::removeStaleTemporaryFiles(root, processStart), 1u);
    EXPECT_FALSE(fs::exists(root / stale));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(root / name)) << name;
    // symlink_status looks at the entry itself, so the link is checked as a link and not through
    // the document it names.
    for (const char* name : {".folder.tmp-0123456789abcdef", ".link.tmp-0123456789abcdef", ".theirs.tmp-0123456789abcdef",
                             ".fresh.json.tmp-fedcba9876543210"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(root / name))) << name;
    // A folder that does not exist holds nothing to remove, so the result is 0 and not an error.
    EXPECT_EQ(Files::removeStaleTemporaryFiles(root / "missing", processStart), 0u);
}

TEST_F(FilesTests, AStoredDocumentOverItsBoundIsMovedAsideNotRead) {
    // A missing document is reported as ENOENT and is not mistaken for an oversized one.
    EXPECT_EQ(errorCode([&] { Files::readStoredDocument(root / "telemetry-v1.json", 4); }), ENOENT);
    writePlain(root / "telemetry-v1.json", "1234");
    // The bound is inclusive: 4 bytes pass a bound of 4, while the 5 bytes written next are one
    // too many.
    EXPECT_EQ(stringFromBytes(Files::readStoredDocument(root / "telemetry-v1.json", 4)), "1234");
    writePlain(root / "telemetry-v1.json", "12345");
    try {
        Files::readStoredDocument(root / "telemetry-v1.json", 4);
        FAIL() << "expected DocumentTooLargeError";
    } catch (const Files::DocumentTooLargeError& error) {
        EXPECT_EQ(error.code().value(), EFBIG);
        // The error carries the new place of the document. Its full content must be there, in the
        // same folder, and the old name must be free again afterwards.
        EXPECT_EQ(read(error.quarantinedAt()), "12345");
        EXPECT_EQ(error.quarantinedAt().parent_path(), root);
    }
    EXPECT_FALSE(fs::exists(root / "telemetry-v1.json"));
}

TEST_F(FilesTests, StatusReportsTheEntryItself) {
    writePlain(root / "file", "12345");
    ::chmod((root / "file").c_str(), 0640);
    fs::create_symlink(root / "file", root / "link");
    fs::create_hard_link(root / "file", root / "second");

    auto file = Files::linkStatus(root / "file");
    // Stops the test if there is no status, as the lines below dereference it.
    ASSERT_TRUE(file);
    EXPECT_EQ(file->type, Files::FileType::regular);
    EXPECT_EQ(file->size, 5u);
    // The hard link made above is a second name for the same inode, so the count is 2; the
    // symbolic link is an inode of its own and adds nothing.
    EXPECT_EQ(file->linkCount, 2u);
    EXPECT_EQ(file->permissionBits, 0640u);
    // 0640 grants the group read access, which is enough for this to be true.
    EXPECT_TRUE(file->hasGroupOrOtherPermissions());
    EXPECT_EQ(file->ownerUserID, Files::effectiveUserID());
    EXPECT_EQ(Files::linkStatus(root / "link")->type, Files::FileType::symbolicLink);
    EXPECT_EQ(Files::linkStatus(root)->type, Files::FileType::directory);
    EXPECT_FALSE(Files::linkStatus(root / "missing"));
}

TEST_F(FilesTests, OpensAFolderOnlyWhenNoComponentIsALink) {
    fs::create_directories(root / "real" / "inner");
    fs::create_directory_symlink(root / "real", root / "link");
    writePlain(root / "file", "");
    // Runs the same expectations over two implementations through a function pointer, so the
    // component-by-component walk is tested even where the public function takes another way.
    for (auto open : {&Files::openDirectoryRefusingLinks, &Files::detail::openDirectoryWalkingWithoutLinks}) {
        Files::FileDescriptor fd = open(root / "real" / "inner");
        // Equal inode numbers show that the descriptor refers to the folder named by the path and
        // not to one of its parents.
        EXPECT_EQ(Files::descriptorStatus(fd.get(), "inner").inode, Files::linkStatus(root / "real" / "inner")->inode);
        // A link refused on the way reports ELOOP or, with O_DIRECTORY, ENOTDIR.
        for (const auto& linked : {root / "link" / "inner", root / "link"})
            EXPECT_THAT(errorCode([&] { open(linked); }), ::testing::AnyOf(ELOOP, ENOTDIR)) << linked;
        EXPECT_EQ(errorCode([&] { open(root / "file"); }), ENOTDIR);
    }
}

TEST_F(FilesTests, ReadingRefusesLinksAndHonoursTheBound) {
    writePlain(root / "file", "hello");
    fs::create_symlink(root / "file", root / "link");
    EXPECT_EQ(read(root / "file"), "hello");
    EXPECT_EQ(errorCode([&] { read(root / "link"); }), ELOOP);
    EXPECT_EQ(errorCode([&] { read(root / "missing"); }), ENOENT);
    EXPECT_EQ(stringFromBytes(Files::readFile(root / "file", 5)), "hello");
    // Five bytes pass a bound of 5 and fail one of 4 with EFBIG; the content is refused and not
    // cut short.
    EXPECT_EQ(errorCode([&] { Files::readFile(root / "file", 4); }), EFBIG);

    // The check sees the opened file and can refuse it before anything is read.
    bool checked = false;
    // The callback gets the status of the file and its own exception must reach the caller
    // unchanged. The flag proves that the exception came from a call that was really made.
    EXPECT_THROW(Files::readFile(root / "file", 100,
                                 [&](const Files::FileStatus& status) {
                                     checked = true;
                                     EXPECT_EQ(status.size, 5u);
                                     throw std::runtime_error("refused");
                                 }),
                 std::runtime_error);
    EXPECT_TRUE(checked);

    // A FIFO does not hang the open.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none here. The open has
    // to return first so that the callback can see the type and refuse it.
    EXPECT_THROW(Files::readFile(root / "fifo", 100,
                                 [](const Files::FileStatus& status) {
                                     if (status.type != Files::FileType::regular) throw std::runtime_error("not a file");
                                 }),
                 std::runtime_error);
}

TEST_F(FilesTests, OpensOnlyARegularFileForReadingAndNeverWaits) {
    writePlain(root / "file", "hello");
    fs::create_symlink(root / "file", root / "link");
    fs::create_directory(root / "folder");

    auto opened = Files::openRegularFileForReading(root / "file");
    ASSERT_TRUE(opened);
    // The status returned with the descriptor must describe the very file at the path, so a caller
    // can judge it without a second lookup by name.
    EXPECT_EQ(opened->status.inode, Files::linkStatus(root / "file")->inode);
    char buffer[8] = {};
    // Reading starts at the first byte: the buffer has room for 8 and the file gives 5, so opening
    // has consumed nothing.
    EXPECT_EQ(::read(opened->descriptor.get(), buffer, sizeof buffer), 5);
    // A missing file gives an empty result, while a link or a folder throws. Callers can treat
    // absence as ordinary and the other cases as errors.
    EXPECT_FALSE(Files::openRegularFileForReading(root / "missing"));
    EXPECT_EQ(errorCode([&] { Files::openRegularFileForReading(root / "link"); }), ELOOP);
    EXPECT_THROW(Files::openRegularFileForReading(root / "folder"), Files::NotRegularFileError);
    // Relative to an opened folder too, as the journals read.
    Files::FileDescriptor folder = Files::openDirectoryRefusingLinks(root);
    EXPECT_TRUE(Files::openRegularFileForReading(folder.get(), "file", root / "file"));

    // The refusal has to come without a writer on the FIFO, so the action runs under a helper
    // whose result tells whether it ended without waiting.
    EXPECT_TRUE(testing::endsWithoutWaitingOnFIFO(root / "fifo", [&] {
        EXPECT_THROW(Files::openRegularFileForReading(root / "fifo"), Files::NotRegularFileError);
    }));
}

TEST_F(FilesTests, RestrictsOnlyAnOwnFolderThatIsNoLink) {
    // Under this mask new folders get 0777 without 022, which is 0755, so most of the table below
    // needs no chmod.
    setUmask(022);
    fs::create_directories(root / "open");
    fs::create_directories(root / "private");
    ::chmod((root / "private").c_str(), 0700);
    fs::create_directories(root / "target");
    fs::create_directory_symlink(root / "target", root / "link");
    fs::create_directories(root / "others");
    ASSERT_EQ(::chown((root / "others").c_str(), Files::effectiveUserID() + 1, ::getegid()), 0);
    writePlain(root / "file", "");
    ::chmod((root / "file").c_str(), 0644);

    // Each row holds the name, the expected return value and the mode afterwards. The result is
    // true when the mode was changed, so a folder already at 0700 gives false. The order matters:
    // the link row comes before the target row, which can still report a change because the link
    // was not followed.
    const std::tuple<const char*, bool, mode_t> cases[] = {
        {"open", true, 0700},  {"private", false, 0700}, {"link", false, 0755},
        {"target", true, 0700}, {"others", false, 0755}, {"file", false, 0644},
    };
    for (const auto& [name, changed, mode] : cases) {
        EXPECT_EQ(Files::restrictDirectoryToOwner(root / name), changed) << name;
        // A link is never followed: its target keeps its mode until it is named itself.
        const fs::path checked = std::string(name) == "link" ? root / "target" : root / name;
        EXPECT_EQ(modeOf(checked), mode) << name;
    }
    // Nothing to restrict is not an error here either; the answer is false.
    EXPECT_FALSE(Files::restrictDirectoryToOwner(root / "missing"));
}

TEST_F(FilesTests, PreparesAnOwnerOnlyFileForALibraryThatWritesItself) {
    setUmask(0);
    // With a umask of 0 a file created with the usual 0666 would be readable by all, so 0600 has
    // to be requested at creation.
    Files::prepareOwnerOnlyFile(root / "default.store");
    EXPECT_EQ(modeOf(root / "default.store"), 0600u);
    EXPECT_EQ(Files::linkStatus(root / "default.store")->size, 0u);

    // A file an earlier run left readable is tightened and keeps its content.
    writePlain(root / "old.store", "kept");
    ::chmod((root / "old.store").c_str(), 0644);
    Files::prepareOwnerOnlyFile(root / "old.store");
    EXPECT_EQ(modeOf(root / "old.store"), 0600u);
    // Preparing must not truncate: an existing store is opened and tightened with its content left
    // in place.
    EXPECT_EQ(read(root / "old.store"), "kept");

    fs::create_symlink(root / "old.store", root / "link");
    EXPECT_EQ(errorCode([&] { Files::prepareOwnerOnlyFile(root / "link"); }), ELOOP);
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    EXPECT_THROW(Files::prepareOwnerOnlyFile(root / "fifo"), Files::NotRegularFileError);
    // Ownership is changed last because the steps above need old.store as our own file. From here
    // on the same call that succeeded before must give EPERM.
    ASSERT_EQ(::chown((root / "old.store").c_str(), Files::effectiveUserID() + 1, ::getegid()), 0);
    EXPECT_EQ(errorCode([&] { Files::prepareOwnerOnlyFile(root / "old.store"); }), EPERM);
}

TEST_F(FilesTests, AtomicWriteReplacesWithAnOwnerOnlyFile) {
    setUmask(0);
    writePlain(root / "store.json", "old");
    ::chmod((root / "store.json").c_str(), 0644);

    // The first pass replaces a file of mode 0644, the second the 0600 file left by the first.
    // Neither the old mode nor the umask of 0 may carry over to the new file.
    for (bool synchronize : {false, true}) {
        std::string text = synchronize ? "newer" : "new";
        Files::writeAtomically(root / "store.json", text, {.synchronize = synchronize});
        EXPECT_EQ(read(root / "store.json"), text);
        EXPECT_EQ(modeOf(root / "store.json"), 0600u);
        EXPECT_EQ(entryCount(), 1u);  // no temporary left behind
    }
    // Here there is no old file, the options are defaulted and the content is given as bytes, so
    // creating takes the same path as replacing.
    Files::writeAtomically(root / "fresh.json", Bytes{1, 2, 3});
    EXPECT_EQ(Files::readFile(root / "fresh.json", 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(modeOf(root / "fresh.json"), 0600u);
}

TEST_F(FilesTests, AtomicWriteReplacesALinkInsteadOfWritingThroughIt) {
    writePlain(root / "target", "outside");
    fs::create_symlink(root / "target", root / "store.json");
    // A rename replaces the directory entry, so the link itself gives way to a regular file.
    // Opening store.json for writing would have changed target instead.
    Files::writeAtomically(root / "store.json", std::string_view("inside"));
    EXPECT_EQ(read(root / "target"), "outside");
    EXPECT_EQ(Files::linkStatus(root / "store.json")->type, Files::FileType::regular);
}

TEST_F(FilesTests, ExclusiveAtomicWriteNeverReplaces) {
    const Files::AtomicWriteOptions exclusive{.replaceExisting = false};
    Files::writeAtomically(root / "item", std::string_view("first"), exclusive);
    EXPECT_EQ(read(root / "item"), "first");
    EXPECT_EQ(modeOf(root / "item"), 0600u);
    // The second write fails with EEXIST and must leave the first content as it was, where a plain
    // rename would have replaced it silently.
    EXPECT_EQ(errorCode([&] { Files::writeAtomically(root / "item", std::string_view("second"), exclusive); }), EEXIST);
    EXPECT_EQ(read(root / "item"), "first");
    EXPECT_EQ(entryCount(), 1u);  // the refused temporary is gone
}

TEST_F(FilesTests, FailedAtomicWriteKeepsTheOldStateAndRemovesTheTemporary) {
    // The rename cannot replace a non-empty folder: the folder stays and nothing else is left.
    fs::create_directories(root / "store.json" / "inner");
    // Any system error is accepted, as the test cares about the state left behind and not about
    // which number the rename reports.
    EXPECT_THROW(Files::writeAtomically(root / "store.json", std::string_view("new")), std::system_error);
    EXPECT_EQ(Files::linkStatus(root / "store.json")->type, Files::FileType::directory);
    EXPECT_EQ(entryCount(), 1u);

    // A missing folder fails at creation, naming the path.
    try {
        Files::writeAtomically(root / "missing" / "store.json", std::string_view("new"));
        FAIL() << "expected a failure";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        // The message must contain the path, because the error number alone does not tell the user
        // which folder is missing.
        EXPECT_NE(std::string(error.what()).find((root / "missing").string()), std::string::npos);
    }
}

TEST_F(FilesTests, ACheckBeforeReplacingSeesTheWholeFileAndCanKeepTheOldOne) {
    writePlain(root / "store.json", "old");
    std::string seen;
    Files::AtomicWriteOptions refusing;
    // The callback gets the path of the finished new file while the old one is still in place.
    // Reading it there shows the full text is written before the check, and throwing stops the
    // replacement.
    refusing.checkBeforeReplace = [&](const fs::path& written) {
        seen = read(written);
        throw std::runtime_error("refused");
    };
    EXPECT_THROW(Files::writeAtomically(root / "store.json", std::string_view("new"), refusing), std::runtime_error);
    EXPECT_EQ(seen, "new");
    EXPECT_EQ(read(root / "store.json"), "old");
    EXPECT_EQ(entryCount(), 1u);  // the refused temporary is gone

    Files::AtomicWriteOptions accepting;
    accepting.checkBeforeReplace = [&](const fs::path& written) { seen = read(written); };
    // seen still holds the text of the refused attempt, so finding newer in it shows that the
    // check ran again.
    Files::writeAtomically(root / "store.json", std::string_view("newer"), accepting);
    EXPECT_EQ(seen, "newer");
    EXPECT_EQ(read(root / "store.json"), "newer");
    EXPECT_EQ(entryCount(), 1u);
}

TEST_F(FilesTests, QuarantineMovesTheFileAsideUnderAFreshName) {
    writePlain(root / "automation-rules.json", "broken");
    ::chmod((root / "automation-rules.json").c_str(), 0600);
    fs::path moved = Files::quarantine(root / "automation-rules.json");

    EXPECT_EQ(moved.parent_path(), root);
    const std::string name = moved.filename().string();
    // The length is 25 for the stem with its marker, 36 for the fresh part and 5 for .json, 66 in
    // all. Asserting it first also keeps size() - 5 below from wrapping around.
    ASSERT_EQ(name.size(), std::string("automation-rules.invalid-").size() + 36 + 5) << name;
    EXPECT_EQ(name.rfind("automation-rules.invalid-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 5), ".json");
    EXPECT_FALSE(fs::exists(root / "automation-rules.json"));
    EXPECT_EQ(read(moved), "broken");
    EXPECT_EQ(modeOf(moved), 0600u);
    // Without an extension nothing follows the fresh part: 16 + 36 = 52 characters. No journal
    // file exists here, so the name is worked out without touching one.
    EXPECT_EQ(Files::quarantinePath(root / "journal").filename().string().size(), std::string("journal.invalid-").size() + 36);

    // The first call has moved the file away, so a second finds no source and says so.
    EXPECT_EQ(errorCode([&] { Files::quarantine(root / "automation-rules.json"); }), ENOENT);
    // Moving aside never replaces what is already there.
    writePlain(root / "a", "a");
    writePlain(root / "b", "b");
    EXPECT_EQ(errorCode([&] { Files::moveAside(root / "a", root / "b"); }), EEXIST);
    EXPECT_EQ(read(root / "b"), "b");
}

}  // namespace
}  // namespace zolvat

/*
 * Tests the journal store on a real folder: loading, replacing and removing one file by compare
 * and swap. The caller passes the journal it believes is stored, and a change goes through only if
 * that matches the file. Loading walks through checks in order, from configuration and folder to
 * the file's kind, owner, mode, links and size, and then the content through the codec. Tests
 * usually spoil one property at a time, and those about refused writes also look at the folder for
 * changed or leftover files.
 */
#include "core/fan/FanRecoveryJournalStore.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/fan/FanRecoveryJournalFixtures.hpp"
#include "tests/support/FIFOFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using testing_fan::kJournalNow;
using testing_fan::validJournal;
using JournalStoreCase = FanRecoveryJournalStoreError::Case;
using JournalStoreStage = FanRecoveryJournalStoreStage;

class FanRecoveryJournalStoreTests : public ::testing::Test {
protected:
    void SetUp() override {
        // Resolves links in the temporary path first, so that a link the store meets is one a test
        // put there on purpose.
        folder = fs::canonical(temporary.path()) / "Guardian";
        // The mode given here depends on the process's mask, hence the chmod to the 0700 the store
        // insists on.
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
    }

    // An empty folder argument means the fixture's folder. An empty name is passed on unchanged,
    // since one test needs it to be refused.
    FanRecoveryJournalStore store(std::string name = FanRecoveryJournalStore::defaultFileName(), fs::path at = {}) const {
        return FanRecoveryJournalStore(at.empty() ? folder : at, std::move(name), ::geteuid(), ::getegid());
    }
    fs::path file() const { return folder / FanRecoveryJournalStore::defaultFileName(); }

    void writeFile(const std::string& text, mode_t mode = 0600) const {
        // The stream is a temporary, so it is closed and flushed at the end of this statement.
        // Setting the mode afterwards gives the exact bits whatever the mask, and also resets a
        // file left by an earlier step.
        std::ofstream(file(), std::ios::binary) << text;
        ::chmod(file().c_str(), mode);
    }
    std::string readFile() const {
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Lists whatever is in the folder, so a working file left behind by the store would be noticed
    // too.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    }

    template <class Operation>
    static std::optional<FanRecoveryJournalStoreError> failure(Operation operation) {
        try {
            operation();
        } catch (const FanRecoveryJournalStoreError& error) {
            return error;
        }
        return std::nullopt;
    }

    testing::TemporaryDirectory temporary{"zolvat-fan-store"};
    fs::path folder;
};

TEST_F(FanRecoveryJournalStoreTests, ReplaceByCompareAndSwapThenLoadAndRemove) {
    auto s = store();
    // A missing file is a normal state and gives an empty result, not an error.
    EXPECT_EQ(s.load(kJournalNow), std::nullopt);

    FanRecoveryJournal first = validJournal();
    // An empty expected value claims that no journal exists yet. The same call is repeated below
    // once the file is there, and then it fails.
    s.replace(first, std::nullopt, kJournalNow);
    EXPECT_EQ(s.load(kJournalNow), first);
    EXPECT_EQ(readFile(), stringFromBytes(FanRecoveryJournalCodec::encode(first, kJournalNow)));
    struct stat status {};
    ASSERT_EQ(::stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    EXPECT_EQ(failure([&] { s.replace(first, std::nullopt, kJournalNow); })->kind(), JournalStoreCase::journalCompareAndSwapMismatch);

    FanRecoveryJournal second = first;
    second.phase = FanRecoveryJournalPhase::restorationPending;
    // A pending restoration needs at least one attempt to be valid. The clock passed from here on
    // moves forward by the same second as updatedAt.
    second.restorationAttemptCount = 1;
    second.updatedAt = kJournalNow + 1;
    s.replace(second, first, kJournalNow + 1);
    EXPECT_EQ(s.load(kJournalNow + 1), second);
    // The caller's view is stale now.
    EXPECT_EQ(failure([&] { s.replace(first, first, kJournalNow + 1); })->kind(), JournalStoreCase::journalCompareAndSwapMismatch);
    EXPECT_EQ(failure([&] { s.remove(first, kJournalNow + 1); })->kind(), JournalStoreCase::journalCompareAndSwapMismatch);

    s.remove(second, kJournalNow + 1);
    EXPECT_EQ(s.load(kJournalNow + 1), std::nullopt);
    // Removing a journal that is already gone is a mismatch, not a silent success.
    EXPECT_EQ(failure([&] { s.remove(second, kJournalNow + 1); })->kind(), JournalStoreCase::journalCompareAndSwapMismatch);
    EXPECT_TRUE(entries().empty());
}

TEST_F(FanRecoveryJournalStoreTests, AnInvalidJournalIsReportedAndNeverOverwritten) {
    // This parses as JSON but lacks the other fields, so the codec error inside the store error is
    // unexpectedFields.
    writeFile("{\"schemaVersion\":2}");
    auto s = store();
    auto loaded = failure([&] { s.load(kJournalNow); });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->kind(), JournalStoreCase::journalMalformed);
    EXPECT_EQ(loaded->codecError()->kind(), FanRecoveryJournalCodecError::Case::unexpectedFields);

    // Neither expectation can get past an unreadable file: claiming that nothing is stored and
    // claiming a particular journal both report the malformed content instead of a mismatch.
    for (const auto& expected : {std::optional<FanRecoveryJournal>(), std::optional(validJournal())}) {
        EXPECT_EQ(failure([&] { s.replace(validJournal(), expected, kJournalNow); })->kind(), JournalStoreCase::journalMalformed);
    }
    EXPECT_EQ(failure([&] { s.remove(validJournal(), kJournalNow); })->kind(), JournalStoreCase::journalMalformed);
    EXPECT_EQ(readFile(), "{\"schemaVersion\":2}");
    EXPECT_EQ(entries().size(), 1u);

    // A refused encoding touches nothing on disk.
    FanRecoveryJournal invalid = validJournal();
    invalid.fanIndices = {};
    // With the file gone, the empty expected value would match, so the refusal can only come from
    // encoding the new journal without fans.
    fs::remove(file());
    auto refused = failure([&] { s.replace(invalid, std::nullopt, kJournalNow); });
    EXPECT_EQ(refused, FanRecoveryJournalStoreError::journalMalformed(
                           FanRecoveryJournalCodecError::validation(FanRecoveryJournalValidationError::invalidFanSet)));
    EXPECT_TRUE(entries().empty());
}

TEST_F(FanRecoveryJournalStoreTests, FileChecks) {
    auto s = store();
    auto loadFailure = [&] { return failure([&] { s.load(kJournalNow); }); };
    std::string valid = stringFromBytes(FanRecoveryJournalCodec::encode(validJournal(), kJournalNow));

    // The content is valid, so the read bits for group and others are the sole fault.
    writeFile(valid, 0644);
    EXPECT_EQ(loadFailure()->kind(), JournalStoreCase::journalPermissionsMismatch);

    // One byte over the 16384 the codec accepts. The store reports this as its own case rather
    // than as a malformed journal.
    writeFile(std::string(16385, ' '));
    EXPECT_EQ(loadFailure()->kind(), JournalStoreCase::journalOversized);

    writeFile(valid);
    // The second name raises the file's link count to two. It is removed again so that the next
    // steps meet one fault each.
    fs::create_hard_link(file(), folder / "second");
    EXPECT_EQ(loadFailure()->kind(), JournalStoreCase::journalLinkCountMismatch);
    fs::remove(folder / "second");

    fs::remove(file());
    // The target doesn't exist. If the link were followed, it would look like a missing journal
    // and load would return nothing; an error is expected instead.
    fs::create_symlink(folder / "elsewhere", file());
    EXPECT_EQ(loadFailure(), FanRecoveryJournalStoreError::ioFailure(JournalStoreStage::openJournal));
    fs::remove(file());

    fs::create_directory(file());
    EXPECT_EQ(loadFailure()->kind(), JournalStoreCase::journalNotRegular);
    fs::remove(file());

    // A FIFO is refused at once, never waited on for a writer.
    EXPECT_TRUE(testing::endsWithoutWaitingOnFIFO(file(), [&] {
        EXPECT_EQ(loadFailure()->kind(), JournalStoreCase::journalNotRegular);
    }));
    fs::remove(file());

    writeFile(valid);
    // The user stays right and the group is off by one, so the group alone causes the refusal.
    ASSERT_EQ(::chown(file().c_str(), ::geteuid(), ::getegid() + 1), 0);
    EXPECT_EQ(loadFailure()->kind(), JournalStoreCase::journalOwnershipMismatch);
}

TEST_F(FanRecoveryJournalStoreTests, FolderAndConfigurationChecksComeFirst) {
    // The content would fail too, so getting a folder error shows that the folder is judged before
    // the file is read.
    writeFile("not even JSON");
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(failure([&] { store().load(kJournalNow); })->kind(), JournalStoreCase::directoryPermissionsMismatch);
    EXPECT_EQ(failure([&] { store().remove(validJournal(), kJournalNow); })->kind(), JournalStoreCase::directoryPermissionsMismatch);
    ::chmod(folder.c_str(), 0700);

    // Next to the default name, which contains hyphens, a digit and dots, fan_recovery.json shows
    // that an underscore is not accepted. The last name has a letter outside ASCII.
    for (const char* name : {"a/b", "fan_recovery.json", "..", ".", "", "x\xC3\xA9"}) {
        EXPECT_EQ(failure([&] { store(name).load(kJournalNow); })->kind(), JournalStoreCase::invalidConfiguration) << name;
    }
    EXPECT_EQ(failure([&] { store("j", "relative/path").load(kJournalNow); })->kind(), JournalStoreCase::invalidConfiguration);
    EXPECT_EQ(failure([&] { store("j", "/").load(kJournalNow); })->kind(), JournalStoreCase::invalidConfiguration);
    EXPECT_EQ(failure([&] { store("j", folder / "missing").load(kJournalNow); })->kind(), JournalStoreCase::directoryUnavailable);

    // The link leads to a folder that passes every check when named directly, so it is refused for
    // being a link.
    fs::create_directory_symlink(folder, folder.parent_path() / "link");
    EXPECT_EQ(failure([&] { store("j", folder.parent_path() / "link").load(kJournalNow); })->kind(),
              JournalStoreCase::directoryUnavailable);

    // Kept for the end because the folder is not given back to its owner afterwards.
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid() + 1, ::getegid()), 0);
    EXPECT_EQ(failure([&] { store().load(kJournalNow); })->kind(), JournalStoreCase::directoryOwnershipMismatch);
}

TEST(FanRecoveryJournalStoreDefaults, GuardianFolderAndFileName) {
    // The provisioner's defaults, /var/lib with zolvat and Guardian below it, lead to this same
    // folder. A change to one side has to be made on the other as well.
    EXPECT_EQ(FanRecoveryJournalStore::defaultDirectoryURL(), "/var/lib/zolvat/Guardian");
    EXPECT_EQ(FanRecoveryJournalStore::defaultFileName(), "fan-recovery-v1.json");
    EXPECT_EQ(toString(JournalStoreStage::verifyJournal), "verifyJournal");
}

}  // namespace
}  // namespace zolvat

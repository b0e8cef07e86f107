/*
 * Exercises the journal store on a real temporary folder: loading, replacing and removing its
 * single journal file. A change names the journal the caller believes is stored and goes through
 * only if that matches, so a writer with an outdated view is turned away. Folder, file kind,
 * permissions, size and content are checked too, and a refused file is left as it is. The
 * provisioner must have created the folder before the store is used, which SetUp takes care of.
 */
#include "core/brightness/DDCCIBrightnessRecoveryStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/Files.hpp"
#include "core/fan/FanRecoveryJournalProvisioner.hpp"
#include "tests/core/brightness/DDCCIBrightnessTestFixtures.hpp"
#include "tests/support/FIFOFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using DDCStoreCase = DDCCIBrightnessRecoveryStoreError::Case;
using DDCStoreStage = DDCCIBrightnessRecoveryStoreStage;
using testing::ddcEntry;
using testing::ddcJournal;
using testing::kDDCNow;

class DDCCIBrightnessRecoveryStoreTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory root{"zolvat-ddc-store"};
    DDCCIBrightnessRecoveryProvisioner provisioner{root.path(), {"Zolvat-DDC-Recovery"}, ::getuid(), ::getgid()};
    // Filled in by SetUp, because its folder path is the result of provision().
    DDCCIBrightnessRecoveryStore store;

    void SetUp() override {
        ::chmod(root.path().c_str(), 0700);
        store = DDCCIBrightnessRecoveryStore{provisioner.provision(), DDCCIBrightnessRecoveryStore::defaultFileName, ::getuid(), ::getgid()};
    }
    fs::path file() const { return store.directoryURL / store.fileName; }
    // Lists whatever lies in the folder, so that a temporary file left by a write would show up.
    std::vector<std::string> entriesInFolder() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(store.directoryURL)) names.push_back(e.path().filename());
        return names;
    }
};

// Compares the whole error, so the stage of an I/O failure and the codec error inside a malformed
// journal have to match as well.
void expectDDCStoreError(const std::function<void()>& operation, const DDCCIBrightnessRecoveryStoreError& expected) {
    try {
        operation();
        ADD_FAILURE() << "no error";
    } catch (const DDCCIBrightnessRecoveryStoreError& error) {
        EXPECT_EQ(error, expected) << error.what();
    }
}

TEST_F(DDCCIBrightnessRecoveryStoreTests, CompareAndSwapWritesAndRemovals) {
    EXPECT_EQ(fs::status(store.directoryURL).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(store.load(kDDCNow), std::nullopt);
    const auto first = ddcJournal();
    // Nothing is stored yet, so an expected journal can't match. Removal reports this too, instead
    // of treating a missing file as already removed.
    expectDDCStoreError([&] { store.write(first, first, kDDCNow); }, DDCCIBrightnessRecoveryStoreError(DDCStoreCase::compareAndSwapMismatch));
    expectDDCStoreError([&] { store.remove(first, kDDCNow); }, DDCCIBrightnessRecoveryStoreError(DDCStoreCase::compareAndSwapMismatch));
    // With neither a new nor an expected journal there is nothing to do, and this counts as a
    // wrong call rather than a mismatch.
    expectDDCStoreError([&] { store.replace(std::nullopt, std::nullopt, kDDCNow); }, DDCCIBrightnessRecoveryStoreError(DDCStoreCase::invalidConfiguration));

    // No expected journal means that none may be stored yet; this is how the first one is created.
    store.replace(first, std::nullopt, kDDCNow);
    EXPECT_EQ(store.load(kDDCNow), first);
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entriesInFolder(), std::vector<std::string>{store.fileName});  // no temporary left

    const auto second = ddcJournal({ddcEntry('a'), ddcEntry('b')});
    store.write(second, first, kDDCNow);
    // A writer that still believes in the first journal loses.
    expectDDCStoreError([&] { store.write(first, first, kDDCNow); }, DDCCIBrightnessRecoveryStoreError(DDCStoreCase::compareAndSwapMismatch));
    // Without a new journal, replace removes the stored one, provided that it is still second.
    store.replace(std::nullopt, second, kDDCNow);
    EXPECT_EQ(store.load(kDDCNow), std::nullopt);
}

TEST_F(DDCCIBrightnessRecoveryStoreTests, RefusedFilesStayInPlace) {
    store.write(ddcJournal(), std::nullopt, kDDCNow);
    ::chmod(file().c_str(), 0644);
    expectDDCStoreError([&] { store.load(kDDCNow); }, DDCCIBrightnessRecoveryStoreError(DDCStoreCase::journalPermissionsMismatch));
    // The expected journal equals the stored one, so the comparison would pass; the permissions
    // still stop the write.
    expectDDCStoreError([&] { store.write(ddcJournal(), ddcJournal(), kDDCNow); }, DDCCIBrightnessRecoveryStoreError(DDCStoreCase::journalPermissionsMismatch));
    ::chmod(file().c_str(), 0600);

    // The second link lies outside the store's folder and still makes opening fail: the journal
    // may have one name only, since it could be changed through another.
    fs::create_hard_link(file(), root / "second-link");
    expectDDCStoreError([&] { store.load(kDDCNow); }, DDCCIBrightnessRecoveryStoreError::ioFailure(DDCStoreStage::openJournal));
    fs::remove(root / "second-link");

    // The mode is set again below, so that the empty content and not the permissions is what gets
    // refused.
    testing::writeTextFile(file(), "");
    ::chmod(file().c_str(), 0600);
    expectDDCStoreError([&] { store.load(kDDCNow); }, DDCCIBrightnessRecoveryStoreError::journalMalformed(DDCCIBrightnessRecoveryCodecError::Case::malformed));
    // A write proves the stored journal before it compares; a removal compares the bytes first.
    expectDDCStoreError([&] { store.write(ddcJournal(), std::nullopt, kDDCNow); },
                     DDCCIBrightnessRecoveryStoreError::journalMalformed(DDCCIBrightnessRecoveryCodecError::Case::malformed));
    expectDDCStoreError([&] { store.remove(ddcJournal(), kDDCNow); }, DDCCIBrightnessRecoveryStoreError(DDCStoreCase::compareAndSwapMismatch));
    // Still empty: neither the refused write nor the refused removal has touched the file.
    EXPECT_EQ(fs::file_size(file()), 0u);
    // One byte over the limit is refused for its size. The 32768 bytes below are within it and
    // reach the codec, which finds no journal in them.
    testing::writeTextFile(file(), std::string(32769, ' '));
    expectDDCStoreError([&] { store.load(kDDCNow); }, DDCCIBrightnessRecoveryStoreError(DDCStoreCase::journalOversized));
    testing::writeTextFile(file(), std::string(32768, ' '));
    expectDDCStoreError([&] { store.load(kDDCNow); },
                     DDCCIBrightnessRecoveryStoreError::journalMalformed(DDCCIBrightnessRecoveryCodecError::Case::unexpectedFields));
    EXPECT_EQ(fs::file_size(file()), 32768u);

    fs::remove(file());
    // The target does not exist, yet the result is an error and not an empty load: a link in the
    // journal's place is not taken for a missing journal.
    fs::create_symlink(root / "elsewhere", file());
    expectDDCStoreError([&] { store.load(kDDCNow); }, DDCCIBrightnessRecoveryStoreError::ioFailure(DDCStoreStage::openJournal));

    // The journal is read at launch: a FIFO in its place is refused there, never waited on.
    fs::remove(file());
    EXPECT_TRUE(testing::endsWithoutWaitingOnFIFO(file(), [&] {
        expectDDCStoreError([&] { store.load(kDDCNow); }, DDCCIBrightnessRecoveryStoreError(DDCStoreCase::journalNotRegular));
    }));
}

TEST_F(DDCCIBrightnessRecoveryStoreTests, FolderAndConfigurationChecks) {
    ::chmod(store.directoryURL.c_str(), 0755);
    expectDDCStoreError([&] { store.load(kDDCNow); }, DDCCIBrightnessRecoveryStoreError(DDCStoreCase::directoryPermissionsMismatch));
    // The provisioner refuses an existing folder with wider permissions instead of tightening
    // them, and reports it with the error type of the fan recovery provisioner.
    EXPECT_THROW(provisioner.provision(), FanRecoveryJournalProvisioningError);
    ::chmod(store.directoryURL.c_str(), 0700);

    // The link leads to a folder that passes on its own, with mode 0700 again, so the refusal is
    // due to the link.
    fs::create_directory_symlink(store.directoryURL, root / "link");
    DDCCIBrightnessRecoveryStore linked = store;
    linked.directoryURL = root / "link";
    expectDDCStoreError([&] { linked.load(kDDCNow); }, DDCCIBrightnessRecoveryStoreError(DDCStoreCase::directoryUnavailable));

    // The name with a NUL needs its length given, since the literal would otherwise end after the
    // a. A name must be a single path component, so a slash, the parent folder and an empty name
    // are refused, as is one of 97 characters.
    for (std::string name : {std::string("a/b"), std::string("a\0b", 3), std::string(97, 'n'), std::string(".."), std::string()}) {
        DDCCIBrightnessRecoveryStore bad = store;
        bad.fileName = name;
        expectDDCStoreError([&] { bad.load(kDDCNow); }, DDCCIBrightnessRecoveryStoreError(DDCStoreCase::invalidConfiguration));
    }
}

}  // namespace
}  // namespace zolvat

/*
 * Runs the bootstrap on a temporary support folder and a file-backed keychain and checks the state
 * it reports for what it finds there. Inspection at launch creates the recovery folder but no key,
 * while preparing for control on a fresh installation creates the key too. Tests plant journals
 * through a separate store on the same folder, so they run an inspection first to have that folder
 * created.
 */
#include "core/brightness/DDCCIBrightnessRecoveryBootstrap.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/OwnerOnlyFileKeychain.hpp"
#include "tests/core/brightness/DDCCIBrightnessTestFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using Mode = DDCCIBrightnessRecoveryBootstrapMode;
using BootstrapState = DDCCIBrightnessRecoveryBootstrapState;
using testing::ddcEntry;
using testing::ddcJournal;
using testing::kDDCNow;

class DDCCIBrightnessRecoveryBootstrapTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory root{"zolvat-ddc-bootstrap"};
    fs::path support = root / "Application Support";
    platform::OwnerOnlyFileKeychain keychain{root / "Keychain"};
    // Optional so that SetUp can build it once the support folder exists. Declared last, it is
    // destroyed before the keychain and the directory.
    std::optional<DDCCIBrightnessRecoveryBootstrap> bootstrap;

    void SetUp() override {
        ::chmod(root.path().c_str(), 0700);
        fs::create_directory(support);
        ::chmod(support.c_str(), 0700);
        bootstrap.emplace(support, ::getuid(), ::getgid(), keychain);
    }
    DDCCIBrightnessRecoveryStore store() const {
        return {support / "Zolvat-DDC-Recovery", DDCCIBrightnessRecoveryStore::defaultFileName, ::getuid(), ::getgid()};
    }
    // A status of 0 means the item was found; the bytes themselves are ignored.
    bool keyStored() {
        std::optional<Bytes> data;
        return keychain.copyData(DDCCIBrightnessInstallationKeyStore::baseQuery(), data) == 0;
    }
};

TEST_F(DDCCIBrightnessRecoveryBootstrapTests, FreshInstallationInspectsWithoutTouchingTheKeychain) {
    auto outcome = bootstrap->run(Mode::launchInspection, kDDCNow);
    EXPECT_EQ(outcome.state, BootstrapState::of(BootstrapState::Case::availableNotPrepared));
    EXPECT_FALSE(outcome.environment);
    EXPECT_EQ(fs::status(support / "Zolvat-DDC-Recovery").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(keyStored());

    outcome = bootstrap->run(Mode::prepareForControl, kDDCNow);
    EXPECT_EQ(outcome.state, BootstrapState::of(BootstrapState::Case::ready));
    ASSERT_TRUE(outcome.environment);
    EXPECT_EQ(outcome.environment->installationKey.size(), 32u);
    // A zero in the last position yields no identity even with a key ready. The call after it
    // names neither a new nor an expected journal, which the store refuses.
    EXPECT_FALSE(outcome.environment->displayIdentity(1, 2, 0));
    EXPECT_THROW(outcome.environment->replaceJournal(std::nullopt, std::nullopt, kDDCNow), DDCCIBrightnessRecoveryStoreError);
}

TEST_F(DDCCIBrightnessRecoveryBootstrapTests, EvidenceNeedsTheKeyItWasWrittenUnder) {
    bootstrap->run(Mode::launchInspection, kDDCNow);
    const auto journal = ddcJournal({ddcEntry('a'), ddcEntry('b'), ddcEntry('c')});
    store().write(journal, std::nullopt, kDDCNow);
    // A journal without its key is reported, and no key is created: a new one would give the
    // displays other identities than those recorded.
    EXPECT_EQ(bootstrap->run(Mode::launchInspection, kDDCNow).state, BootstrapState::installationKeyUnavailable(true));
    EXPECT_FALSE(keyStored());

    keychain.add(DDCCIBrightnessInstallationKeyStore::baseQuery(), Bytes(32, 5), platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    // Once a key and a journal exist both modes give the same result, with the number of entries,
    // here 3, in the state.
    for (Mode mode : {Mode::launchInspection, Mode::prepareForControl}) {
        auto outcome = bootstrap->run(mode, kDDCNow);
        EXPECT_EQ(outcome.state, BootstrapState::recoveryPending(3));
        ASSERT_TRUE(outcome.environment);
        EXPECT_EQ(outcome.environment->journal, journal);
    }
    // The stored journal must be named as the expected one for the overwrite to pass. An empty
    // journal is still a file but leaves nothing pending, hence ready.
    store().write(ddcJournal({}), journal, kDDCNow);
    EXPECT_EQ(bootstrap->run(Mode::launchInspection, kDDCNow).state, BootstrapState::of(BootstrapState::Case::ready));
}

TEST_F(DDCCIBrightnessRecoveryBootstrapTests, UntrustedFilesAndFoldersAreReportedNotTouched) {
    bootstrap->run(Mode::launchInspection, kDDCNow);
    store().write(ddcJournal(), std::nullopt, kDDCNow);
    const fs::path file = store().directoryURL / store().fileName;
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(bootstrap->run(Mode::launchInspection, kDDCNow).state, BootstrapState::of(BootstrapState::Case::recoveryEvidenceUnsafe));
    EXPECT_TRUE(fs::exists(file));

    ::chmod(store().directoryURL.c_str(), 0755);
    // The file still has mode 0644 at this point, so the result also shows that the folder's
    // verdict comes before the file's.
    EXPECT_EQ(bootstrap->run(Mode::launchInspection, kDDCNow).state, BootstrapState::of(BootstrapState::Case::storageUnavailable));
}

}  // namespace
}  // namespace zolvat

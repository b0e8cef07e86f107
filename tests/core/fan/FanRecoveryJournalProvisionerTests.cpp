/*
 * Runs the provisioner on real folders below a fresh temporary anchor and checks both the error it
 * reports and what is left on disk. Each provisioner gets an anchor, a list of folder names to
 * create below it, and the user and group that should own them. The anchor and the components
 * follow different rules: an anchor may be readable by others, while a component must have exactly
 * mode 0700 within the permission bits. Refusals are also checked for side effects, since a
 * refused run must neither repair what it found nor create anything further down.
 */
#include "core/fan/FanRecoveryJournalProvisioner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/Files.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using ProvisioningCase = FanRecoveryJournalProvisioningError::Case;
using ProvisioningStage = FanRecoveryJournalProvisioningStage;

// The ownership tests depend on this differing from the effective user and group; if it were the
// same, their chown calls would produce no mismatch.
constexpr uid_t kOtherID = 65534;  // nobody / nogroup

class FanRecoveryJournalProvisionerTests : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so afterwards the string holds the name of
        // the folder that was made.
        std::string pattern = (fs::temp_directory_path() / "zolvat-provisioner-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The anchor's own path must be free of links.
        anchor = fs::canonical(pattern);
        // The mask belongs to the whole process, so the old one is kept for TearDown. With 022,
        // folders made by create_directory come out as 0755, which an anchor is allowed to have.
        savedMask = ::umask(022);
    }
    void TearDown() override {
        ::umask(savedMask);
        fs::remove_all(anchor);
    }

    // An empty path stands for the fixture's anchor. The expected owner and group are those of the
    // test process, which also own the folders the tests make.
    FanRecoveryJournalProvisioner provisioner(std::vector<std::string> components, fs::path at = {}) const {
        return FanRecoveryJournalProvisioner(at.empty() ? anchor : at, std::move(components), ::geteuid(), ::getegid());
    }

    // The error `provision` throws, or nothing.
    static std::optional<FanRecoveryJournalProvisioningError> failure(const FanRecoveryJournalProvisioner& p) {
        // Turning the throw into a value lets one comparison cover both outcomes: success is an
        // empty optional, and a refusal equals the expected error. Other exception types are not
        // caught.
        try {
            p.provision();
        } catch (const FanRecoveryJournalProvisioningError& error) {
            return error;
        }
        return std::nullopt;
    }
    static FanRecoveryJournalProvisioningError error(ProvisioningCase kind) { return FanRecoveryJournalProvisioningError(kind); }

    static Files::FileStatus status(const fs::path& path) { return *Files::linkStatus(path); }

    static void requireRoot() {
        if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    }

    fs::path anchor;
    mode_t savedMask = 022;
};

TEST_F(FanRecoveryJournalProvisionerTests, RefusesABadConfigurationBeforeTouchingAnything) {
    struct Case_ {
        std::string anchorPath;
        std::vector<std::string> components;
    };
    const std::string valid = "placeholder";  // replaced by the real anchor below
    // Several entries sit just past a limit that the next test meets exactly: five components
    // against four, and a name of 65 characters against 64. Names that differ merely in letter
    // case are refused as a pair.
    const Case_ cases[] = {
        {"relative/path", {"Zolvat"}},
        {"/", {"Zolvat"}},
        {valid, {}},
        {valid, {"a", "b", "c", "d", "e"}},
        {valid, {""}},
        {valid, {std::string(65, 'a')}},
        {valid, {"."}},
        {valid, {".."}},
        {valid, {"a_b"}},
        {valid, {"a.b"}},
        {valid, {"a b"}},
        {valid, {"caf\u00E9"}},
        {valid, {"Zolvat", "a/b"}},
        {valid, {"Guardian", "guardian"}},
    };
    for (const auto& c : cases) {
        fs::path at = c.anchorPath == valid ? anchor : fs::path(c.anchorPath);
        FanRecoveryJournalProvisioner p(at, c.components, ::geteuid(), ::getegid());
        EXPECT_EQ(failure(p), error(ProvisioningCase::invalidConfiguration)) << ::testing::PrintToString(c.components);
    }
    // The list {"Zolvat", "a/b"} has a usable first name, so an empty anchor shows that the whole
    // list is judged before the first folder is made.
    EXPECT_TRUE(fs::is_empty(anchor));
}

TEST_F(FanRecoveryJournalProvisionerTests, CreatesAnOwnerOnlyChainAndVerifiesItAgain) {
    const std::vector<std::string> components{"Zolvat", std::string(64, 'G'), "c-1", "D"};
    // The two masks probe opposite mistakes. Mask 0 removes nothing, so any extra bit requested at
    // creation would show. Mask 0277 would cut a requested 0700 down to 0500, so finding 0700
    // means the mode doesn't depend on the mask.
    for (mode_t mask : {mode_t(0), mode_t(0277)}) {
        ::umask(mask);
        const fs::path chainRoot = anchor / (mask == 0 ? "open" : "tight");
        // Under mask 0 this folder starts as 0777 and under 0277 as 0500. The chmod that follows
        // is needed in both rounds, as the first would be refused as an anchor and the second
        // lacks the owner's write bit.
        fs::create_directory(chainRoot);
        ::chmod(chainRoot.c_str(), 0755);
        auto p = provisioner(components, chainRoot);
        ASSERT_EQ(failure(p), std::nullopt);

        fs::path folder = chainRoot;
        std::vector<Files::FileStatus> made;
        for (const auto& component : components) {
            folder /= component;
            Files::FileStatus s = status(folder);
            EXPECT_EQ(s.type, Files::FileType::directory);
            EXPECT_EQ(s.permissionBits, 0700u) << folder;
            EXPECT_EQ(s.ownerUserID, ::geteuid());
            EXPECT_EQ(s.groupID, ::getegid());
            // Kept so that the second run can be compared with the first, folder by folder.
            made.push_back(s);
        }
        // Again: nothing is made or changed.
        EXPECT_EQ(failure(p), std::nullopt);
        folder = chainRoot;
        for (std::size_t i = 0; i < components.size(); ++i) {
            folder /= components[i];
            EXPECT_EQ(status(folder), made[i]);
        }
    }
}

TEST_F(FanRecoveryJournalProvisionerTests, JudgesTheAnchor) {
    fs::create_directories(anchor / "real");
    fs::create_directory_symlink(anchor / "real", anchor / "link");
    EXPECT_EQ(failure(provisioner({"Zolvat"}, anchor / "link")), error(ProvisioningCase::anchorUnavailable));
    // With "." at the end, the link is no longer the last part of the path, so a check of the last
    // part alone would see the real folder behind it.
    EXPECT_EQ(failure(provisioner({"Zolvat"}, anchor / "link" / ".")), error(ProvisioningCase::anchorUnavailable));
    EXPECT_EQ(failure(provisioner({"Zolvat"}, anchor / "missing")), error(ProvisioningCase::anchorUnavailable));
    // Had either link been followed, the new folder would have appeared here.
    EXPECT_FALSE(fs::exists(anchor / "real" / "Zolvat"));

    // 0775 lets the group write, 0757 lets others write and 0722 lets both; any one of these is
    // enough for a refusal.
    for (mode_t loose : {mode_t(0775), mode_t(0757), mode_t(0722)}) {
        ::chmod((anchor / "real").c_str(), loose);
        EXPECT_EQ(failure(provisioner({"Zolvat"}, anchor / "real")), error(ProvisioningCase::anchorPermissionsUnsafe)) << std::oct << loose;
    }
    EXPECT_FALSE(fs::exists(anchor / "real" / "Zolvat"));
    // Read and search bits, and the anchor's group, are not judged.
    ::chmod((anchor / "real").c_str(), 0755);
    EXPECT_EQ(failure(provisioner({"Zolvat"}, anchor / "real")), std::nullopt);
}

TEST_F(FanRecoveryJournalProvisionerTests, AnchorOwnershipIsJudgedButNotItsGroup) {
    requireRoot();
    fs::create_directory(anchor / "a");
    // The user stays right and the group alone is foreign, which is accepted for an anchor. The
    // second half swaps the two and is refused.
    ASSERT_EQ(::chown((anchor / "a").c_str(), ::geteuid(), kOtherID), 0);
    EXPECT_EQ(failure(provisioner({"Zolvat"}, anchor / "a")), std::nullopt);

    fs::create_directory(anchor / "b");
    ASSERT_EQ(::chown((anchor / "b").c_str(), kOtherID, ::getegid()), 0);
    EXPECT_EQ(failure(provisioner({"Zolvat"}, anchor / "b")), error(ProvisioningCase::anchorOwnershipMismatch));
}

TEST_F(FanRecoveryJournalProvisionerTests, GivesNewFoldersTheExpectedOwnerAndGroup) {
    requireRoot();
    // The anchor has to belong to the expected owner as well, or the run would stop with
    // anchorOwnershipMismatch. Since the process runs under a different user, new folders must be
    // handed over explicitly to end up with these IDs.
    ASSERT_EQ(::chown(anchor.c_str(), kOtherID, kOtherID), 0);
    FanRecoveryJournalProvisioner p(anchor, {"Zolvat", "Guardian"}, kOtherID, kOtherID);
    ASSERT_EQ(failure(p), std::nullopt);
    for (const auto& folder : {anchor / "Zolvat", anchor / "Zolvat" / "Guardian"}) {
        EXPECT_EQ(status(folder).ownerUserID, kOtherID);
        EXPECT_EQ(status(folder).groupID, kOtherID);
        EXPECT_EQ(status(folder).permissionBits, 0700u);
    }
}

TEST_F(FanRecoveryJournalProvisionerTests, ReportsExistingComponentsWithoutRepairingThem) {
    const fs::path zolvat = anchor / "Zolvat";
    fs::create_directory(zolvat);

    ::chmod(zolvat.c_str(), 0755);
    // The same 0755 that passes for an anchor is refused for a component.
    EXPECT_EQ(failure(provisioner({"Zolvat"})), error(ProvisioningCase::componentPermissionsMismatch));
    EXPECT_EQ(status(zolvat).permissionBits, 0755u);
    ::chmod(zolvat.c_str(), 0700 | S_ISVTX);  // bits outside 0777 are not judged
    EXPECT_EQ(failure(provisioner({"Zolvat"})), std::nullopt);
    ::chmod(zolvat.c_str(), 0700);

    fs::create_directory(anchor / "good");
    ::chmod((anchor / "good").c_str(), 0700);
    // The target is a folder with the right mode and owner, so the link itself is the sole ground
    // for refusal. Both the link and the plain file below fail while being opened, before
    // permissions are looked at.
    fs::create_directory_symlink(anchor / "good", anchor / "Link");
    EXPECT_EQ(failure(provisioner({"Link"})), FanRecoveryJournalProvisioningError::ioFailure(ProvisioningStage::openComponent));
    std::ofstream(anchor / "File") << "x";
    EXPECT_EQ(failure(provisioner({"File"})), FanRecoveryJournalProvisioningError::ioFailure(ProvisioningStage::openComponent));

    // Nothing is made below a refused component, and nothing above it is undone.
    fs::create_directory(zolvat / "Blocked");
    ::chmod((zolvat / "Blocked").c_str(), 0750);
    // The first component passes, the second fails for its group bits (0750), and the third must
    // then never be reached.
    EXPECT_EQ(failure(provisioner({"Zolvat", "Blocked", "Inner"})), error(ProvisioningCase::componentPermissionsMismatch));
    EXPECT_FALSE(fs::exists(zolvat / "Blocked" / "Inner"));
    EXPECT_EQ(status(zolvat).permissionBits, 0700u);
}

TEST_F(FanRecoveryJournalProvisionerTests, ComponentOwnerAndGroupMustMatch) {
    requireRoot();
    struct Owner {
        uid_t uid;
        gid_t gid;
    };
    // One round has a wrong user with the right group, the other the reverse, so each ID is shown
    // to matter by itself. The mode is set to 0700 in both, which rules out a permissions error.
    for (Owner owner : {Owner{kOtherID, ::getegid()}, Owner{::geteuid(), kOtherID}}) {
        const fs::path folder = anchor / "Zolvat";
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        ASSERT_EQ(::chown(folder.c_str(), owner.uid, owner.gid), 0);
        EXPECT_EQ(failure(provisioner({"Zolvat", "Guardian"})), error(ProvisioningCase::componentOwnershipMismatch));
        EXPECT_FALSE(fs::exists(folder / "Guardian"));
        fs::remove_all(folder);
    }
}

TEST_F(FanRecoveryJournalProvisionerTests, GuardianDefaultsAndStageNames) {
    EXPECT_EQ(FanRecoveryJournalProvisioner::defaultAnchorURL(), fs::path("/var/lib"));
    EXPECT_EQ(FanRecoveryJournalProvisioner::defaultComponents(), (std::vector<std::string>{"zolvat", "Guardian"}));
    // Walks the stages by number from 0, so a stage takes part in the round trip just when its
    // value is not above synchronizeParent.
    for (int i = 0; i <= static_cast<int>(ProvisioningStage::synchronizeParent); ++i) {
        auto stage = static_cast<ProvisioningStage>(i);
        EXPECT_EQ(fromString<ProvisioningStage>(toString(stage)), stage);
    }
    EXPECT_EQ(toString(ProvisioningStage::synchronizeParent), "synchronizeParent");
    // Names are matched with regard to case.
    EXPECT_EQ(fromString<ProvisioningStage>("SynchronizeParent"), std::nullopt);
    EXPECT_STREQ(FanRecoveryJournalProvisioningError::ioFailure(ProvisioningStage::setOwnership).what(), "ioFailure(setOwnership)");
}

}  // namespace
}  // namespace zolvat

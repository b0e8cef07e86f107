/*
 * Checks how the bundle's desktop entry is rewritten for the place the application runs from, and
 * how it is installed for the user. The first test looks at the text alone; the others install
 * from a made-up bundle in a temporary folder and inspect files, modes and links. They expect
 * install to return true when it wrote an entry, false when the bundle has none, and to throw when
 * the target folder is a link.
 */
#include "platform/ApplicationDesktopEntry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <system_error>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::platform {
namespace {

namespace fs = std::filesystem;

// Two groups with an Exec line each, naming programs from different bundle folders, one with
// arguments. TryExec is there to show that only Exec keys are rewritten.
constexpr const char* kBundled =
    "[Desktop Entry]\n"
    "Name=Zolvat\n"
    "Exec=Zolvat\n"
    "TryExec=Zolvat\n"
    "\n"
    "[Desktop Action KeepAwake]\n"
    "Exec=zolvat-intent run \"Start Zolvat Mission\"\n";

// Uses lstat so that a link is not followed to its target's mode. A missing path gives 0, which
// fails the comparisons with 0700 and 0600.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Zolvat is found under Contents/MacOS and zolvat-intent under Contents/Resources. The path is
// quoted as a whole with its inner quotes escaped, since it holds a space and quotes, while the
// arguments after the program stay as they were.
TEST(ApplicationDesktopEntryTests, EachExecLineNamesItsProgramInTheRunningBundle) {
    EXPECT_EQ(ApplicationDesktopEntry::installedText(kBundled, "/opt/My \"Apps\"/Zolvat.app"),
              "[Desktop Entry]\n"
              "Name=Zolvat\n"
              "Exec=\"/opt/My \\\"Apps\\\"/Zolvat.app/Contents/MacOS/Zolvat\"\n"
              "TryExec=Zolvat\n"
              "\n"
              "[Desktop Action KeepAwake]\n"
              "Exec=\"/opt/My \\\"Apps\\\"/Zolvat.app/Contents/Resources/zolvat-intent\" run \"Start Zolvat Mission\"\n");
}

class ApplicationDesktopEntryInstallTests : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bundle / "Contents" / "Resources");
        testing::writeTextFile(bundle / "Contents" / "Resources" / "Zolvat.desktop", kBundled);
    }
    // Declared first because the two paths below are built from it, and members are initialised in
    // this order.
    testing::TemporaryDirectory folder;
    const fs::path bundle = folder / "Zolvat.app";
    // Left uncreated by SetUp, so install has to make it, and tests that need it in another form
    // can put that there first.
    const fs::path applications = folder / "data" / "applications";
};

TEST_F(ApplicationDesktopEntryInstallTests, WritesAnOwnerOnlyEntryAndReplacesALinkInsteadOfFollowingIt) {
    ASSERT_TRUE(ApplicationDesktopEntry::install(bundle, applications));
    const fs::path entry = applications / "com.mervadon.zolvat.desktop";
    EXPECT_EQ(testing::readTextFile(entry), ApplicationDesktopEntry::installedText(kBundled, bundle));
    EXPECT_EQ(modeOf(applications), 0700u);
    EXPECT_EQ(modeOf(entry), 0600u);

    const fs::path elsewhere = folder / "elsewhere.desktop";
    testing::writeTextFile(elsewhere, "kept");
    // The real entry must go first, as a link cannot be created over an existing name.
    fs::remove(entry);
    fs::create_symlink(elsewhere, entry);
    ASSERT_TRUE(ApplicationDesktopEntry::install(bundle, applications));
    EXPECT_FALSE(fs::is_symlink(entry));
    EXPECT_EQ(testing::readTextFile(elsewhere), "kept");
}

TEST_F(ApplicationDesktopEntryInstallTests, PutsTheBundlesIconOwnerOnlyIntoTheIconThemeBesideTheEntry) {
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    testing::writeTextFile(bundle / "Contents" / "Resources" / ApplicationDesktopEntry::kIconFileName, svg);
    ASSERT_TRUE(ApplicationDesktopEntry::install(bundle, applications));
    // The icon theme is a sibling of the applications folder: data/applications leads to
    // data/icons.
    const fs::path icons = folder / "data" / "icons" / "hicolor" / "scalable" / "apps";
    EXPECT_EQ(ApplicationDesktopEntry::iconDirectory(applications), icons);
    EXPECT_EQ(testing::readTextFile(icons / ApplicationDesktopEntry::kIconFileName), svg);
    EXPECT_EQ(modeOf(icons / ApplicationDesktopEntry::kIconFileName), 0600u);
    // Walks up through apps, scalable, hicolor and icons, stopping before data: each folder made
    // on the way must be owner-only, not just the last.
    for (fs::path made = icons; made != folder / "data"; made = made.parent_path()) EXPECT_EQ(modeOf(made), 0700u) << made;
}

TEST_F(ApplicationDesktopEntryInstallTests, RefusesAnApplicationsFolderThatIsALink) {
    const fs::path target = folder / "target";
    fs::create_directories(target);
    // Only the parent is created, so that the name applications is free for the link.
    fs::create_directories(applications.parent_path());
    fs::create_directory_symlink(target, applications);
    EXPECT_THROW(ApplicationDesktopEntry::install(bundle, applications), std::system_error);
    // Throwing is not enough: nothing may have been written through the link before the refusal.
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(ApplicationDesktopEntryInstallTests, ABundleWithoutAnEntryInstallsNone) {
    fs::remove(bundle / "Contents" / "Resources" / "Zolvat.desktop");
    EXPECT_FALSE(ApplicationDesktopEntry::install(bundle, applications));
    EXPECT_FALSE(fs::exists(applications / "com.mervadon.zolvat.desktop"));
}

// An upgrade from a release that installed "Zolvat.desktop": the entry moves to the application's
// id, and launchers list it once.
TEST_F(ApplicationDesktopEntryInstallTests, TheFormerReleasesEntryMovesToTheApplicationsId) {
    fs::create_directories(applications);
    testing::writeTextFile(applications / "Zolvat.desktop", "[Desktop Entry]\nName=Zolvat\n");
    // A neighbour with another name shows that the clean-up removes the former entry alone.
    testing::writeTextFile(applications / "other.desktop", "kept");
    ASSERT_TRUE(ApplicationDesktopEntry::install(bundle, applications));
    EXPECT_FALSE(fs::exists(applications / "Zolvat.desktop"));
    EXPECT_EQ(testing::readTextFile(applications / "com.mervadon.zolvat.desktop"),
              ApplicationDesktopEntry::installedText(kBundled, bundle));
    EXPECT_EQ(testing::readTextFile(applications / "other.desktop"), "kept");
}

}  // namespace
}  // namespace zolvat::platform

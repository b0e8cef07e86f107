// The built application bundle carries its information property list and the launchd property lists
// of both daemons, and each passes the check the application runs before installing the suite.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/hardware/HardwareHelperManager.hpp"
#include "app/intents/QuickActions.hpp"
#include "app/intents/ZolvatShortcuts.hpp"
#include "base/Files.hpp"
#include "core/fan/FanGuardianBundleManifestValidator.hpp"
#include "core/helper/HardwareHelperBundleManifestValidator.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "platform/PropertyList.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

// Reads the built bundle's files from disk, without starting the application, and holds them
// against the constants, validators and shortcut tables of the application's code. The property
// lists are parsed or handed to their validators as text; the desktop entry's action lines are
// rebuilt from the shortcuts and compared with the file. Both tests find the bundle by going up
// three levels from the executable's path set at build time, so moving the executable within the
// bundle breaks them.
TEST(BundleLayoutTests, TheBundleCarriesValidPropertyLists) {
    const std::filesystem::path bundle =
        std::filesystem::path(ZOLVAT_BUNDLED_APPLICATION).parent_path().parent_path().parent_path();
    auto read = [](const std::filesystem::path& path) {
        Bytes bytes = Files::readFile(path, HardwareSuiteLayout::maximumPropertyListSize);
        return std::string(bytes.begin(), bytes.end());
    };
    auto information = platform::parsePropertyList(read(bundle / "Contents" / "Info.plist"));
    // Stops the test here, since the next line dereferences both the parsed list and its
    // dictionary.
    ASSERT_TRUE(information && information->dictionary());
    const auto* build = information->dictionary()->at("CFBundleVersion").string();
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(*build, "1");

    const auto daemons = bundle / HardwareSuiteLayout::launchDaemonsFolder;
    using namespace PrivilegedServiceSigningIdentity;
    // The helper's identity goes in twice, as the second and the last argument; the guardian's
    // check below keeps the same order with its own values.
    EXPECT_EQ(HardwareHelperBundleManifestValidator::validate(
                  read(daemons / HardwareSuiteLayout::helperPropertyList), helper, HardwareSuiteLayout::helperExecutable,
                  PrivilegedServiceIPCIdentity::helperMachService, teamIdentifier, helper),
              HardwareHelperBundleManifestValidation::valid);
    EXPECT_EQ(FanGuardianBundleManifestValidator::validate(
                  read(daemons / HardwareSuiteLayout::guardianPropertyList), guardian, HardwareSuiteLayout::guardianExecutable,
                  PrivilegedServiceIPCIdentity::guardianMachService, teamIdentifier, guardian),
              FanGuardianBundleManifestValidation::valid);
}

// Launchers offer the application's shortcuts, in order, each running its intent through the tool
// in its launcher mode; the entry names the icon the bundle carries.
TEST(BundleLayoutTests, TheDesktopEntryOffersTheAppShortcutsAsActions) {
    const std::filesystem::path bundle =
        std::filesystem::path(ZOLVAT_BUNDLED_APPLICATION).parent_path().parent_path().parent_path();
    const std::string entry = testing::readTextFile(bundle / "Contents" / "Resources" / "Zolvat.desktop");
    ASSERT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    // The newlines on both sides make this match a whole line: TryExec=Zolvat or Exec=Zolvat with
    // an argument would not pass.
    EXPECT_NE(entry.find("\nExec=Zolvat\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=com.mervadon.zolvat\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(bundle / "Contents" / "Resources" / "com.mervadon.zolvat.svg"));

    std::string actions = "Actions=";
    std::string sections;
    for (const AppShortcut& shortcut : ZolvatShortcuts::appShortcuts()) {
        std::string identifier;
        // An action's identifier is its short title without spaces, so "Set Timer" would give
        // SetTimer.
        for (char c : shortcut.shortTitle) {
            if (c != ' ') identifier += c;
        }
        // The intent is a variant, and this compiles only while each of its alternatives has a
        // kTitle.
        const char* intent = std::visit([](const auto& value) { return value.kTitle; }, shortcut.intent);
        actions += identifier + ";";
        sections += "\n[Desktop Action " + identifier + "]\nName=" + shortcut.shortTitle +
                    "\nExec=zolvat-intent launch \"" + intent + "\"\n";
    }
    // The whole line is compared, so an added, missing or reordered action fails, as does a
    // missing last semicolon.
    EXPECT_NE(entry.find("\n" + actions + "\n"), std::string::npos) << entry;
    // The sections must close the file, in the shortcuts' order, with nothing between or after
    // them.
    EXPECT_TRUE(entry.ends_with(sections)) << entry;
    // The application runs its quick actions itself by these names.
    std::string quickActions = "Actions=";
    for (const char* name : QuickActions::actionNames) quickActions += std::string(name) + ";";
    EXPECT_EQ(quickActions, actions);
}

}  // namespace
}  // namespace zolvat

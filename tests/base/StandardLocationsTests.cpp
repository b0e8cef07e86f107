/*
 * Checks how the standard folders follow from HOME, the XDG variables and TMPDIR, and how binary
 * data is kept in UserDefaults. ScopedEnvironment sets a variable for a test, with nullptr for one
 * that should be unset. The folder functions are called anew after each change, so they must read
 * the environment at every call.
 */
#include "base/StandardLocations.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/UserDefaults.hpp"
#include "base/UserDefaultsData.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using testing::ScopedEnvironment;

TEST(StandardLocationsTests, ApplicationSupportFollowsXDGDataHomeOnlyWhenAbsolute) {
    ScopedEnvironment home("HOME", "/home/tester");
    {
        ScopedEnvironment data("XDG_DATA_HOME", "/data/tester");
        EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/data/tester"));
    }
    {
        // A relative value is ignored as if the variable were unset, and the default below HOME
        // applies.
        ScopedEnvironment data("XDG_DATA_HOME", "relative/path");
        EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/home/tester/.local/share"));
    }
    ScopedEnvironment data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/home/tester/.local/share"));
}

TEST(StandardLocationsTests, ApplicationSupportNamesTheRealFolderBehindLinksAbove) {
    testing::TemporaryDirectory root;
    // The temporary folder may itself lie behind a link; resolving it first keeps the expected
    // paths comparable.
    const auto real = std::filesystem::canonical(root.path());
    std::filesystem::create_directories(real / "home" / "user");
    std::filesystem::create_directories(real / "other-disk" / "local");
    std::filesystem::create_directory_symlink(real / "home" / "user", real / "linked-home");
    // HOME now passes through two links: linked-home leads to home/user, and .local inside it
    // leads to other-disk/local.
    std::filesystem::create_directory_symlink(real / "other-disk" / "local", real / "home" / "user" / ".local");

    ScopedEnvironment data("XDG_DATA_HOME", nullptr);
    ScopedEnvironment home("HOME", (real / "linked-home").c_str());
    // "share" does not exist yet; what does is resolved, the rest stays as named.
    EXPECT_EQ(applicationSupportDirectory(), real / "other-disk" / "local" / "share");
    // Here the whole path exists and its last part is itself a link, which is resolved as well.
    ScopedEnvironment linkedData("XDG_DATA_HOME", (real / "linked-home" / ".local").c_str());
    EXPECT_EQ(applicationSupportDirectory(), real / "other-disk" / "local");

    // The settings' folder too, since the writers refuse a link anywhere on their path.
    ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
    // The .config folder does not exist yet, so only linked-home is replaced, by home/user.
    EXPECT_EQ(configurationDirectory(), real / "home" / "user" / ".config");
    EXPECT_EQ(UserDefaults::defaultPath(), real / "home" / "user" / ".config" / "zolvat" / "defaults.json");
}

TEST(StandardLocationsTests, TemporaryDirectoryFallsBackToTmp) {
    {
        ScopedEnvironment tmp("TMPDIR", "/var/tmp/x");
        EXPECT_EQ(temporaryDirectory(), std::filesystem::path("/var/tmp/x"));
    }
    ScopedEnvironment tmp("TMPDIR", nullptr);
    // With no TMPDIR, the fixed /tmp is used.
    EXPECT_EQ(temporaryDirectory(), std::filesystem::path("/tmp"));
}

TEST(UserDefaultsDataTests, DataStaysApartFromTexts) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    auto folder = std::filesystem::temp_directory_path() / ("defaults-data-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        UserDefaults defaults(folder / "defaults.json");
        setData(defaults, "saved", bytesFromString("[1,2]"));
        defaults.set("text", "WzEsMl0=");
        EXPECT_EQ(dataForKey(defaults, "saved"), bytesFromString("[1,2]"));
        // An entry stored as plain text is not handed out as data; it gives nullopt, just like a
        // missing key.
        EXPECT_EQ(dataForKey(defaults, "text"), std::nullopt);
        EXPECT_EQ(dataForKey(defaults, "missing"), std::nullopt);
    }
    // A second object on the same path has to find what the first one, gone by now, left in the
    // file.
    UserDefaults reread(folder / "defaults.json");
    EXPECT_EQ(dataForKey(reread, "saved"), bytesFromString("[1,2]"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zolvat

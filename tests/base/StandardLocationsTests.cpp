#include "base/StandardLocations.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/UserDefaults.hpp"
#include "base/UserDefaultsData.hpp"

namespace zolvat {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(StandardLocationsTests, ApplicationSupportFollowsXDGDataHomeOnlyWhenAbsolute) {
    ScopedEnvironment home("HOME", "/home/tester");
    {
        ScopedEnvironment data("XDG_DATA_HOME", "/data/tester");
        EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/data/tester"));
    }
    {
        ScopedEnvironment data("XDG_DATA_HOME", "relative/path");
        EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/home/tester/.local/share"));
    }
    ScopedEnvironment data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/home/tester/.local/share"));
}

TEST(StandardLocationsTests, TemporaryDirectoryFallsBackToTmp) {
    {
        ScopedEnvironment tmp("TMPDIR", "/var/tmp/x");
        EXPECT_EQ(temporaryDirectory(), std::filesystem::path("/var/tmp/x"));
    }
    ScopedEnvironment tmp("TMPDIR", nullptr);
    EXPECT_EQ(temporaryDirectory(), std::filesystem::path("/tmp"));
}

TEST(UserDefaultsDataTests, DataStaysApartFromTexts) {
    auto folder = std::filesystem::temp_directory_path() / ("defaults-data-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        UserDefaults defaults(folder / "defaults.json");
        setData(defaults, "saved", bytesFromString("[1,2]"));
        defaults.set("text", "WzEsMl0=");
        EXPECT_EQ(dataForKey(defaults, "saved"), bytesFromString("[1,2]"));
        EXPECT_EQ(dataForKey(defaults, "text"), std::nullopt);
        EXPECT_EQ(dataForKey(defaults, "missing"), std::nullopt);
    }
    UserDefaults reread(folder / "defaults.json");
    EXPECT_EQ(dataForKey(reread, "saved"), bytesFromString("[1,2]"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zolvat

#include "base/UserDefaults.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zolvat {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zolvat-defaults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        file = root / "config" / "zolvat" / "defaults.json";
    }
    void TearDown() override { fs::remove_all(root); }

    void writeFile(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    fs::path root;
    fs::path file;
};

TEST_F(UserDefaultsTest, ReadsEachTypeByThePlatformRules) {
    writeFile(R"({"yes": true, "no": false, "int": 42, "negative": -7, "double": 2.9, "negativeDouble": -2.9,
                 "huge": 1e300, "text": "on", "zero": 0, "one": 1, "list": [1], "object": {"a": 1}, "null": null})");
    UserDefaults defaults(file);

    struct Case {
        const char* key;
        bool boolean;
        std::int64_t integer;
        double number;
        std::optional<std::string> string;
    };
    const std::vector<Case> cases = {
        {"missing", false, 0, 0, std::nullopt},
        {"yes", true, 1, 1, std::nullopt},
        {"no", false, 0, 0, std::nullopt},
        {"int", false, 42, 42, std::nullopt},
        {"one", false, 1, 1, std::nullopt},  // a number is not a boolean
        {"zero", false, 0, 0, std::nullopt},
        {"negative", false, -7, -7, std::nullopt},
        {"double", false, 2, 2.9, std::nullopt},
        {"negativeDouble", false, -2, -2.9, std::nullopt},
        {"huge", false, std::numeric_limits<std::int64_t>::max(), 1e300, std::nullopt},
        {"text", false, 0, 0, "on"},
        {"list", false, 0, 0, std::nullopt},
        {"object", false, 0, 0, std::nullopt},
        {"null", false, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(defaults.boolForKey(c.key), c.boolean);
        EXPECT_EQ(defaults.integerForKey(c.key), c.integer);
        EXPECT_EQ(defaults.doubleForKey(c.key), c.number);
        EXPECT_EQ(defaults.stringForKey(c.key), c.string);
    }

    EXPECT_EQ(defaults.objectForKey("missing"), std::nullopt);
    EXPECT_TRUE(defaults.objectForKey("yes")->isBool());
    EXPECT_TRUE(defaults.objectForKey("one")->isInteger());
    EXPECT_EQ(defaults.objectForKey("object"), JSONValue(JSONObject{{"a", 1}}));
}

TEST_F(UserDefaultsTest, WritesPersistOwnerOnlyAndNullRemoves) {
    {
        UserDefaults defaults(file);
        defaults.set("launchAtLogin", true);
        defaults.set("url", "http://host/path");
        defaults.set("threshold", 20);
        defaults.set("stale", 1.5);
        defaults.removeObject("stale");
        defaults.set("threshold", 25);
        defaults.set("url", nullptr);
        EXPECT_EQ(defaults.failureMessage(), std::nullopt);
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    UserDefaults reopened(file);
    EXPECT_TRUE(reopened.boolForKey("launchAtLogin"));
    EXPECT_EQ(reopened.integerForKey("threshold"), 25);
    EXPECT_EQ(reopened.objectForKey("stale"), std::nullopt);
    EXPECT_EQ(reopened.objectForKey("url"), std::nullopt);
}

TEST_F(UserDefaultsTest, UnreadableFilesReadAsEmpty) {
    for (const std::string text : {"", "not json", "[1, 2]", "{\"a\": tru"}) {
        SCOPED_TRACE(text);
        writeFile(text);
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.objectForKey("a"), std::nullopt);
        defaults.set("a", 1);  // a bad file is replaced by the next write
        EXPECT_EQ(UserDefaults(file).integerForKey("a"), 1);
    }
    fs::remove(file);
    fs::create_directory(file);  // a folder where the file should be
    EXPECT_EQ(UserDefaults(file).objectForKey("a"), std::nullopt);
}

TEST_F(UserDefaultsTest, FailedSaveKeepsTheValueAndReportsWithoutThrowing) {
    writeFile("{}");
    const fs::path blocked = file / "defaults.json";  // its parent is a file
    UserDefaults defaults(blocked);
    defaults.set("a", 3);
    EXPECT_EQ(defaults.integerForKey("a"), 3);
    EXPECT_TRUE(defaults.failureMessage().has_value());
}

TEST(UserDefaultsPathTest, FollowsXDGConfigHomeElseHome) {
    const char* savedXDG = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::optional<std::string> xdg = savedXDG ? std::optional<std::string>(savedXDG) : std::nullopt;
    const std::optional<std::string> home = savedHome ? std::optional<std::string>(savedHome) : std::nullopt;

    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    EXPECT_EQ(UserDefaults::defaultPath(), "/xdg/config/zolvat/defaults.json");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(UserDefaults::defaultPath(), "/home/someone/.config/zolvat/defaults.json");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserDefaults::defaultPath(), "/home/someone/.config/zolvat/defaults.json");

    xdg ? ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace zolvat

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

// A damaged file is moved aside, never replaced unseen; the members before the damage are kept
// and saved anew. The next opening finds a healthy file.
TEST_F(UserDefaultsTest, ADamagedFileIsPreservedAndWhatCanBeReadOfItIsKept) {
    struct Case {
        std::string text;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"not json", {}},
        {"[1, 2]", {}},
        {"{\"a\": tru", {}},
        {"{\n  \"autoActivateOnLidClose\" : true,\n  \"batteryThresholdPercent\" : 40,\n  \"energyProfile\" : \"sus",
         {"autoActivateOnLidClose", "batteryThresholdPercent"}},
        {"{\"a\": 1, \"b\": \"x,y\", \"c\": {\"d\": [1, 2]}, \"e\": [3,", {"a", "b", "c"}},
        {"{\"a\": 1, \"b\": 2", {"a", "b"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        fs::remove_all(file.parent_path());
        writeFile(test.text);
        UserDefaults defaults(file);
        ASSERT_TRUE(defaults.recovery());
        const UserDefaultsRecovery& recovery = *defaults.recovery();
        EXPECT_EQ(recovery.outcome, UserDefaultsRecovery::Outcome::preserved);
        EXPECT_EQ(recovery.keptValueCount, test.kept.size());
        EXPECT_FALSE(recovery.reason.empty());
        ASSERT_TRUE(fs::exists(recovery.preservedAt));
        EXPECT_EQ(recovery.preservedAt.parent_path(), file.parent_path());
        EXPECT_TRUE(recovery.preservedAt.filename().string().starts_with("defaults.invalid-"));
        std::ifstream preserved(recovery.preservedAt);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(preserved), {}), test.text);

        UserDefaults reopened(file);
        EXPECT_FALSE(reopened.recovery());
        for (const std::string& key : test.kept) EXPECT_TRUE(reopened.objectForKey(key)) << key;
        if (test.kept.size() == 2 && test.kept[0] == "autoActivateOnLidClose") {
            EXPECT_TRUE(reopened.boolForKey("autoActivateOnLidClose"));
            EXPECT_EQ(reopened.integerForKey("batteryThresholdPercent"), 40);
        }
        defaults.set("z", 1);
        EXPECT_EQ(UserDefaults(file).integerForKey("z"), 1);
    }
}

// What could not be read is not known to be damaged: it stays, and no write replaces it.
TEST_F(UserDefaultsTest, AFileThatCannotBeReadIsLeftInPlaceAndNeverReplaced) {
    fs::create_directories(file);  // a folder where the file should be
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.recovery());
    EXPECT_EQ(defaults.recovery()->outcome, UserDefaultsRecovery::Outcome::leftInPlace);
    defaults.set("a", 1);
    EXPECT_EQ(defaults.objectForKey("a"), std::nullopt);
    ASSERT_TRUE(defaults.saveFailure());
    EXPECT_EQ(defaults.saveFailure()->key, "a");
    EXPECT_TRUE(fs::is_directory(file));
}

// A write that cannot be saved leaves the stored value to be read, as a relaunch would find it,
// and tells the observers once; the next save that succeeds clears the failure.
TEST_F(UserDefaultsTest, AFailedSaveKeepsTheStoredValueAndSaysWhichKey) {
    writeFile("{\"a\": 1}");
    UserDefaults defaults(file);
    std::vector<std::string> told;
    auto observation = defaults.observeChanges([&](std::string_view key) { told.emplace_back(key); });
    // Make the folder unwritable in a way that holds for root too: a file in place of the temporary's folder.
    const fs::path moved = root / "moved";
    fs::rename(file.parent_path(), moved);
    std::ofstream(file.parent_path()) << "not a folder";

    defaults.set("a", 2);
    defaults.set("b", true);
    defaults.removeObject("a");
    EXPECT_EQ(defaults.integerForKey("a"), 1);
    EXPECT_EQ(defaults.objectForKey("b"), std::nullopt);
    ASSERT_TRUE(defaults.saveFailure());
    EXPECT_EQ(defaults.saveFailure()->key, "a");
    EXPECT_FALSE(defaults.saveFailure()->message.empty());
    EXPECT_EQ(told, (std::vector<std::string>(3, std::string(UserDefaults::saveFailureKey))));

    fs::remove(file.parent_path());
    fs::rename(moved, file.parent_path());
    defaults.set("b", true);
    EXPECT_EQ(defaults.saveFailure(), std::nullopt);
    EXPECT_TRUE(UserDefaults(file).boolForKey("b"));
    EXPECT_EQ(told.back(), "b");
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

/*
 * Checks a key-value settings store kept in one JSON file: how values of each type are read, how
 * writes reach the disk, and what becomes of a file that is damaged, linked, unreadable or
 * impossible to save. The fixture gives a test its own temporary root and a settings path two
 * folders below it, which does not exist until a test or the store creates it. Tests usually
 * prepare the path, open a store on it, change values, then open a second store on the same path,
 * so that what they compare comes from disk and not from the first store's memory. The path test
 * stands apart and works on environment variables alone.
 */
#include "base/UserDefaults.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zolvat {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of a
    // std::string, and root is taken from that buffer afterwards. The fatal assertion makes the
    // framework skip the test body if no folder could be made.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zolvat-defaults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // Neither "config" nor "zolvat" is created here, so a test that starts by writing through
        // the store also checks that the store makes its own folders.
        file = root / "config" / "zolvat" / "defaults.json";
    }
    void TearDown() override { fs::remove_all(root); }

    // Replaces the whole file. The stream is a temporary that is flushed and closed at the end of
    // its statement, so a store opened on the next line sees the full text.
    void writeFile(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    fs::path root;
    fs::path file;
};

// Asks four typed getters for the same key, so a row states how one stored value looks through
// each of them. A value of an unsuitable type gives false, 0 or no string, just as a missing key
// does.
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
    // The conversions are not symmetrical: true reads as the number 1, but the number 1 does not
    // read as true. Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, and 1e300 is
    // held at the largest 64-bit integer instead of overflowing. Numbers are not turned into
    // strings.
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

    // The typed getters cannot tell a missing key from a stored false or 0; objectForKey can,
    // because it returns an empty optional, and it keeps the stored type.
    EXPECT_EQ(defaults.objectForKey("missing"), std::nullopt);
    EXPECT_TRUE(defaults.objectForKey("yes")->isBool());
    EXPECT_TRUE(defaults.objectForKey("one")->isInteger());
    EXPECT_EQ(defaults.objectForKey("object"), JSONValue(JSONObject{{"a", 1}}));
}

TEST_F(UserDefaultsTest, WritesPersistOwnerOnlyAndNullRemoves) {
    {
        // The inner scope destroys this store before the file is inspected and reopened, so the
        // later checks depend on what was saved.
        UserDefaults defaults(file);
        defaults.set("launchAtLogin", true);
        defaults.set("url", "http://host/path");
        defaults.set("threshold", 20);
        defaults.set("stale", 1.5);
        defaults.removeObject("stale");
        // A second write to the same key replaces the first, so 25 and not 20 must come back.
        // Setting nullptr on the next line has the same effect as removeObject.
        defaults.set("threshold", 25);
        defaults.set("url", nullptr);
        EXPECT_EQ(defaults.failureMessage(), std::nullopt);
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file-type bits and leaves the permissions: a regular file's 0100600
    // becomes 0600. The folder must be 0700, and here the store created it, since this test never
    // calls writeFile.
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
        // Keys of members that were recognised but whose values could not be read, in the order
        // they stand in the text. A text cut off between members, such as the one ending after
        // "b": 2, loses nothing and leaves this empty.
        std::vector<std::string> setAside = {};
    };
    const std::vector<Case> cases{
        {"", {}},
        {"not json", {}},
        {"[1, 2]", {}},
        {"{\"a\": tru", {}, {"a"}},
        {"{\n  \"autoActivateOnLidClose\" : true,\n  \"batteryThresholdPercent\" : 40,\n  \"energyProfile\" : \"sus",
         {"autoActivateOnLidClose", "batteryThresholdPercent"},
         {"energyProfile"}},
        {"{\"a\": 1, \"b\": \"x,y\", \"c\": {\"d\": [1, 2]}, \"e\": [3,", {"a", "b", "c"}, {"e"}},
        {"{\"a\": 1, \"b\": 2", {"a", "b"}},
        // One slip costs only its own member, wherever it is.
        {"{\"a\": 1, \"autoActivateOnLidClose\": False, \"c\": {\"d\": [1, 2]}, \"e\": \"x\"}", {"a", "c", "e"},
         {"autoActivateOnLidClose"}},
        {"{\"a\": tru, \"b\": 2, \"c\": [1,, 2], \"d\": null}", {"b", "d"}, {"a", "c"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        // Clears the copy set aside by the previous case along with its settings file, so the
        // cases do not see each other's leftovers.
        fs::remove_all(file.parent_path());
        writeFile(test.text);
        UserDefaults defaults(file);
        ASSERT_TRUE(defaults.recovery());
        const UserDefaultsRecovery& recovery = *defaults.recovery();
        EXPECT_EQ(recovery.outcome, UserDefaultsRecovery::Outcome::preserved);
        // Counts the members that survived: for the text with "a": tru and [1,, 2] these are b and
        // d, so 2, while a and c are listed as set aside.
        EXPECT_EQ(recovery.keptValueCount, test.kept.size());
        EXPECT_EQ(recovery.setAsideKeys, test.setAside);
        EXPECT_EQ(recovery.file, file);
        EXPECT_FALSE(recovery.reason.empty());
        ASSERT_TRUE(fs::exists(recovery.preservedAt));
        EXPECT_EQ(recovery.preservedAt.parent_path(), file.parent_path());
        EXPECT_TRUE(recovery.preservedAt.filename().string().starts_with("defaults.invalid-"));
        std::ifstream preserved(recovery.preservedAt);
        // The copy must hold the original text byte for byte, including the parts that could not
        // be parsed.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(preserved), {}), test.text);

        // Nothing has been set yet, so a healthy file here shows that opening the damaged one
        // already saved the kept members.
        UserDefaults reopened(file);
        EXPECT_FALSE(reopened.recovery());
        // This tests presence, not truth. The stored null under "d" counts as kept and must come
        // back as a filled optional, although setting nullptr through the store removes a key.
        for (const std::string& key : test.kept) EXPECT_TRUE(reopened.objectForKey(key)) << key;
        // Picks out the one case with real setting names; the other cases that keep two members
        // start with "a" or "b".
        if (test.kept.size() == 2 && test.kept[0] == "autoActivateOnLidClose") {
            EXPECT_TRUE(reopened.boolForKey("autoActivateOnLidClose"));
            EXPECT_EQ(reopened.integerForKey("batteryThresholdPercent"), 40);
        }
        // The store that did the recovery must go on saving to the original path, not to the copy
        // it set aside.
        defaults.set("z", 1);
        EXPECT_EQ(UserDefaults(file).integerForKey("z"), 1);
    }
}

// The settings behind a link of the user's, as dotfile tools keep them, are read and written
// through it; the link stays a link.
TEST_F(UserDefaultsTest, ReadsAndWritesThroughALinkToTheUsersOwnFile) {
    const fs::path kept = root / "dotfiles" / "zolvat.json";
    fs::create_directories(kept.parent_path());
    std::ofstream(kept) << R"({"autoActivateOnLidClose": false, "batteryThresholdPercent": 40})";
    fs::create_directories(file.parent_path());
    fs::create_symlink(kept, file);

    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.recovery());
    // A missing key also reads as false, so presence is checked first; without this the next line
    // would pass on an empty store.
    ASSERT_TRUE(defaults.objectForKey("autoActivateOnLidClose"));
    EXPECT_FALSE(defaults.boolForKey("autoActivateOnLidClose"));
    EXPECT_EQ(defaults.integerForKey("batteryThresholdPercent"), 40);

    EXPECT_EQ(defaults.set("energyProfile", "sustain"), UserDefaultsWrite::saved);
    // Replacing the path itself by a rename would turn the link into a regular file and leave the
    // user's own file stale. These checks cover both ends: the link is unchanged and its target
    // holds the new value.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), kept);
    EXPECT_EQ(UserDefaults(kept).stringForKey("energyProfile"), "sustain");
    EXPECT_EQ(UserDefaults(file).integerForKey("batteryThresholdPercent"), 40);
}

// What cannot be read is not known to be damaged: it stays, no write replaces it, the reason and
// the file are named, and a change acts for the run while it is said to be unsaved.
TEST_F(UserDefaultsTest, AFileThatCannotBeReadIsLeftInPlaceAndChangesActForTheRun) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> make;  // false: this machine cannot build the case
        // A part of the expected reason, matched by substring, so the rest of the wording may
        // vary.
        const char* reason;
    };
    const std::vector<Case> cases{
        {"a folder", [](const fs::path& at) { return fs::create_directories(at); }, "it is a folder"},
        {"a FIFO", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0600) == 0; }, "it is not a regular file"},
        {"a dangling link",
         [this](const fs::path& at) {
             fs::create_symlink(root / "unmounted" / "zolvat.json", at);
             return true;
         },
         "which does not exist"},
        {"over the size bound",
         [](const fs::path& at) {
             std::ofstream(at) << "{}";
             fs::resize_file(at, 64 * 1024 * 1024);  // sparse: the bound is checked before reading
             return true;
         },
         "larger than a settings file can be"},
        {"another user's file",
         [](const fs::path& at) {
             std::ofstream(at) << R"({"autoActivateOnLidClose": false})";
             // Giving a file to another user normally needs root, so an ordinary account gets
             // false here and the case is reported as one that could not be built.
             return ::chown(at.c_str(), 4242, 4242) == 0;
         },
         "it belongs to another user"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        if (!test.make(file)) {
            // A non-fatal failure, so the remaining cases still run while the test as a whole
            // fails.
            ADD_FAILURE() << "could not build the case here";
            continue;
        }
        // symlink_status looks at the link itself. A call that follows links would report the
        // dangling one as not found.
        const auto before = fs::symlink_status(file);
        UserDefaults defaults(file);
        ASSERT_TRUE(defaults.recovery());
        EXPECT_EQ(defaults.recovery()->outcome, UserDefaultsRecovery::Outcome::leftInPlace);
        EXPECT_NE(defaults.recovery()->reason.find(test.reason), std::string::npos) << defaults.recovery()->reason;
        EXPECT_EQ(defaults.recovery()->file, file);
        // The file of the other user does contain this key, so an empty result shows that none of
        // its content was taken over.
        EXPECT_EQ(defaults.objectForKey("autoActivateOnLidClose"), std::nullopt);

        EXPECT_EQ(defaults.set("batteryThresholdPercent", 40), UserDefaultsWrite::keptForThisRun);
        EXPECT_EQ(defaults.integerForKey("batteryThresholdPercent"), 40);
        ASSERT_TRUE(defaults.saveFailure());
        EXPECT_EQ(defaults.saveFailure()->key, "batteryThresholdPercent");
        EXPECT_EQ(defaults.saveFailure()->outcome, UserDefaultsWrite::keptForThisRun);
        EXPECT_EQ(fs::symlink_status(file).type(), before.type());
        // The folder must hold the original entry and nothing else: no copy set aside and no
        // temporary file left from the refused save.
        std::vector<fs::path> entries(fs::directory_iterator(file.parent_path()), fs::directory_iterator{});
        EXPECT_EQ(entries, std::vector<fs::path>{file});
    }
}

// A write that cannot be saved leaves the stored value to be read, as a relaunch would find it,
// and tells the observers once; the next save that succeeds clears the failure.
TEST_F(UserDefaultsTest, AFailedSaveKeepsTheStoredValueAndSaysWhichKey) {
    writeFile("{\"a\": 1}");
    UserDefaults defaults(file);
    std::vector<std::string> told;
    // The key is copied into a string because the view need not outlive the callback.
    auto observation = defaults.observeChanges([&](std::string_view key) { told.emplace_back(key); });
    // Make the folder unwritable in a way that holds for root too: a file in place of the temporary's folder.
    const fs::path moved = root / "moved";
    fs::rename(file.parent_path(), moved);
    std::ofstream(file.parent_path()) << "not a folder";

    EXPECT_EQ(defaults.set("a", 2), UserDefaultsWrite::notSaved);
    EXPECT_EQ(defaults.set("b", true), UserDefaultsWrite::notSaved);
    EXPECT_EQ(defaults.removeObject("a"), UserDefaultsWrite::notSaved);
    // Values written together are saved together or not at all.
    EXPECT_EQ(defaults.set({{"b", JSONValue(true)}, {"a", JSONValue()}}), UserDefaultsWrite::notSaved);
    EXPECT_EQ(defaults.integerForKey("a"), 1);
    EXPECT_EQ(defaults.objectForKey("b"), std::nullopt);
    ASSERT_TRUE(defaults.saveFailure());
    // The single removal just before concerned "a", so "b" must come from the last call, where it
    // is the first of the two keys written together.
    EXPECT_EQ(defaults.saveFailure()->key, "b");
    EXPECT_EQ(defaults.saveFailure()->outcome, UserDefaultsWrite::notSaved);
    EXPECT_FALSE(defaults.saveFailure()->message.empty());
    // Four refused calls give four notices, so the call with two keys counts once. Observers
    // receive the failure key and not the setting's own name, since no setting changed.
    EXPECT_EQ(told, (std::vector<std::string>(4, std::string(UserDefaults::saveFailureKey))));

    fs::remove(file.parent_path());
    fs::rename(moved, file.parent_path());
    defaults.set("b", true);
    EXPECT_EQ(defaults.saveFailure(), std::nullopt);
    EXPECT_TRUE(UserDefaults(file).boolForKey("b"));
    // After a successful save the last notice names the changed setting itself.
    EXPECT_EQ(told.back(), "b");
}

TEST(UserDefaultsPathTest, FollowsXDGConfigHomeElseHome) {
    const char* savedXDG = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copied at once, because the setenv calls below may invalidate the pointers getenv returned.
    const std::optional<std::string> xdg = savedXDG ? std::optional<std::string>(savedXDG) : std::nullopt;
    const std::optional<std::string> home = savedHome ? std::optional<std::string>(savedHome) : std::nullopt;

    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    EXPECT_EQ(UserDefaults::defaultPath(), "/xdg/config/zolvat/defaults.json");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative XDG_CONFIG_HOME is ignored, giving the same path as when it is unset.
    EXPECT_EQ(UserDefaults::defaultPath(), "/home/someone/.config/zolvat/defaults.json");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserDefaults::defaultPath(), "/home/someone/.config/zolvat/defaults.json");

    // An unset variable is unset again, not left empty. The checks above are non-fatal, so a
    // mismatch does not skip this restoration.
    xdg ? ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace zolvat

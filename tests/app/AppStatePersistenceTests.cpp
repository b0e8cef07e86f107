/*
 * Tests how AppState loads, migrates, saves and guards the rules and hooks lists. The tests
 * prepare the preferences folder or the older defaults keys, build a state over them, then check
 * the lists, the files left behind and the issues reported. Building a second state over the same
 * folder and defaults stands for a relaunch. Folder permissions matter throughout: the state
 * refuses to save into a folder that others may read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/AppState.hpp"
#include "base/UserDefaultsData.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using Domain = AutomationPersistenceDomain;
using PersistenceFailure = AutomationPersistenceFailure;

// The older form: a bare array without the schema wrapper that the file has. The id is fixed so
// that a test can check that it survives the move.
const char* kRulesArray =
    R"([{"id":"8C1F6B1E-3A52-4C8B-9E0D-6F7A1B2C3D4E","name":"Render","type":"App-Based","isEnabled":true,)"
    R"("configuration":{"app":{"_0":{"bundleIdentifiers":["com.example.render"],"appNames":["Render"]}}}}])";

LidHook makeHook(const std::string& name) {
    return LidHook{UUID::random(), name, LidEvent::lidClose, {HookAction::Shortcut{name}}, true};
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the folder to 0700 and the file to 0600, the modes the state itself uses, so that a refusal
// comes from what the test wrote and not from its permissions. The stream is a temporary, closed
// at the end of its statement, so the text is on disk before the mode changes.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    fs::permissions(path.parent_path(), fs::perms::owner_all);
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

class AppStatePersistenceTests : public ::testing::Test {
protected:
    // Declared first because the paths and the defaults below are built from it; it is also
    // destroyed after them.
    testing::TemporaryDirectory folder;
    fs::path preferences = folder.path() / "Zolvat" / "Preferences";
    fs::path rulesFile = preferences / "automation-rules.json";
    fs::path hooksFile = preferences / "lid-hooks.json";
    ManualClock clock;
    UserDefaults defaults{folder.path() / "defaults.json"};

    std::unique_ptr<AppState> makeState() { return std::make_unique<AppState>(clock, defaults, preferences); }

    std::vector<fs::path> quarantinedFiles() const {
        std::vector<fs::path> out;
        // Iterating a missing folder would throw, so it counts as holding no quarantined files.
        if (!fs::exists(preferences)) return out;
        for (const auto& entry : fs::directory_iterator(preferences)) {
            if (entry.path().filename().string().find(".invalid-") != std::string::npos) out.push_back(entry.path());
        }
        return out;
    }
};

TEST_F(AppStatePersistenceTests, AFirstLaunchCreatesNothing) {
    auto state = makeState();
    EXPECT_TRUE(state->rules.value().empty());
    EXPECT_TRUE(state->hooks.value().empty());
    EXPECT_TRUE(state->automationPersistenceIssues.value().empty());
    // Looks at the parent of the preferences folder, so loading may create neither level.
    EXPECT_FALSE(fs::exists(folder.path() / "Zolvat"));
}

TEST_F(AppStatePersistenceTests, CarriesTheOlderListOverOnceAndThenReadsTheFile) {
    setData(defaults, "savedRules", bytesFromString(kRulesArray));
    {
        auto state = makeState();
        ASSERT_EQ(state->rules.value().size(), 1u);
        EXPECT_EQ(state->rules.value()[0].name, "Render");
        // With the key gone, the second state below can get the rule only from the file.
        EXPECT_FALSE(defaults.objectForKey("savedRules"));
        EXPECT_NE(readText(rulesFile).find("\"schemaVersion\" : 1"), std::string::npos) << readText(rulesFile);
        struct stat info {};
        ASSERT_EQ(::stat(rulesFile.c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: owner only, for the file
        // and the folder.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat((folder.path() / "Zolvat").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    auto again = makeState();
    ASSERT_EQ(again->rules.value().size(), 1u);
    EXPECT_EQ(again->rules.value()[0].id.uuidString(), "8C1F6B1E-3A52-4C8B-9E0D-6F7A1B2C3D4E");
}

TEST_F(AppStatePersistenceTests, AnExistingFileWinsOverTheOlderKey) {
    // The assignment saves at once, and the temporary state is gone when the statement ends. The
    // file then holds one hook and the older key an empty list, so a count of one shows which was
    // read.
    makeState()->hooks = std::vector<LidHook>{makeHook("Lock")};
    setData(defaults, "savedHooks", bytesFromString("[]"));
    auto state = makeState();
    ASSERT_EQ(state->hooks.value().size(), 1u);
    EXPECT_TRUE(dataForKey(defaults, "savedHooks"));
}

TEST_F(AppStatePersistenceTests, OlderValuesThatAreNotDataReadAsAbsent) {
    // Stored as a string, not as data. The same text as data would be a valid empty list, so only
    // the stored type makes it ignored; it is neither moved nor reported.
    defaults.set("savedRules", "[]");
    auto state = makeState();
    EXPECT_TRUE(state->automationPersistenceIssues.value().empty());
    EXPECT_EQ(defaults.stringForKey("savedRules"), "[]");
    EXPECT_FALSE(fs::exists(rulesFile));
}

TEST_F(AppStatePersistenceTests, AnEmptyOlderListIsWrittenAndItsKeyRemoved) {
    // An empty list is still a value to carry over, unlike an absent key, which leaves no file.
    setData(defaults, "savedRules", bytesFromString("[]"));
    auto state = makeState();
    EXPECT_TRUE(fs::exists(rulesFile));
    EXPECT_FALSE(defaults.objectForKey("savedRules"));
}

TEST_F(AppStatePersistenceTests, AnUnsupportedSchemaIsMovedAsideAndReported) {
    // The JSON is well formed, so the version number alone causes the refusal.
    writeText(rulesFile, R"({"schemaVersion": 2, "value": []})");
    auto state = makeState();
    EXPECT_TRUE(state->rules.value().empty());
    EXPECT_FALSE(fs::exists(rulesFile));
    EXPECT_EQ(quarantinedFiles().size(), 1u);
    auto issue = state->persistenceIssue(Domain::rules);
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->failure, PersistenceFailure::quarantined);
    EXPECT_EQ(issue->technicalDetail, "unsupportedSchema(2)");
    EXPECT_EQ(issue->message(),
              "Saved data for automation rules could not be restored. The unreadable data was quarantined and this "
              "list started empty.");
}

// Just over its bound the file is neither read nor touched: the rules start empty and the user is
// told so, as for any store that cannot be restored.
TEST_F(AppStatePersistenceTests, AFileOverItsBoundIsReportedAndLeftInPlace) {
    std::string document = R"({"schemaVersion": 1, "value": []})";
    // Trailing spaces keep the JSON valid, so only the size can be at fault: 1,048,577 bytes is
    // one more than 1024 × 1024.
    writeText(rulesFile, document + std::string(1'048'577 - document.size(), ' '));
    auto state = makeState();
    EXPECT_TRUE(state->rules.value().empty());
    EXPECT_EQ(fs::file_size(rulesFile), 1'048'577u);
    auto issue = state->persistenceIssue(Domain::rules);
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->failure, PersistenceFailure::quarantineFailed);
    EXPECT_EQ(issue->message(),
              "Saved data for automation rules could not be restored or quarantined. The original data was "
              "preserved; no replacement will be written.");
}

TEST_F(AppStatePersistenceTests, UndecodableOlderDataIsKeptUnderAQuarantineKey) {
    Bytes garbage = bytesFromString("not json");
    setData(defaults, "savedHooks", garbage);
    auto state = makeState();
    EXPECT_TRUE(state->hooks.value().empty());
    EXPECT_FALSE(defaults.objectForKey("savedHooks"));
    // Unreadable data does not become a file; it stays in the defaults under a new key.
    EXPECT_FALSE(fs::exists(hooksFile));
    // The bytes now sit under "savedHooks.invalid.<UUID>".
    auto stored = JSONValue(parseJSON(readText(folder.path() / "defaults.json")));
    // The new key ends in a random UUID, so the test has to search the stored keys. The prefix is
    // 19 characters long, and what follows it must parse as a UUID.
    int copies = 0;
    for (const auto& [key, value] : stored.asObject()) {
        if (key.starts_with("savedHooks.invalid.") && UUID::fromString(key.substr(19))) {
            EXPECT_EQ(dataForKey(defaults, key), garbage);
            ++copies;
        }
    }
    EXPECT_EQ(copies, 1);
    auto issue = state->persistenceIssue(Domain::hooks);
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->failure, PersistenceFailure::quarantined);
    EXPECT_EQ(issue->message(),
              "Saved data for lid hooks could not be restored. The unreadable data was quarantined and this list "
              "started empty.");
}

TEST_F(AppStatePersistenceTests, ALinkedFileStaysAndEveryChangeIsThenUndone) {
    fs::path target = folder.path() / "elsewhere.json";
    // The target is a valid document, so the link itself is what the state refuses.
    writeText(target, R"({"schemaVersion": 1, "value": []})");
    fs::create_directories(preferences);
    fs::permissions(preferences, fs::perms::owner_all);
    fs::create_symlink(target, hooksFile);

    auto state = makeState();
    ASSERT_TRUE(state->persistenceIssue(Domain::hooks));
    EXPECT_EQ(state->persistenceIssue(Domain::hooks)->failure, PersistenceFailure::quarantineFailed);
    EXPECT_EQ(state->persistenceIssue(Domain::hooks)->message(),
              "Saved data for lid hooks could not be restored or quarantined. The original data was preserved; no "
              "replacement will be written.");

    std::vector<std::size_t> seen;
    // Notes the list's size at each notification; after the refused save the last one must be 0
    // again.
    state->hooks.observe([&](const auto&, const auto& now) { seen.push_back(now.size()); });
    state->hooks.modify([](std::vector<LidHook>& hooks) { hooks.push_back(makeHook("Lock")); });
    EXPECT_TRUE(state->hooks.value().empty());
    EXPECT_EQ(seen.back(), 0u);  // observers saw the undo as well
    EXPECT_TRUE(fs::is_symlink(hooksFile));
    auto issue = state->persistenceIssue(Domain::hooks);
    ASSERT_TRUE(issue);
    // The failed save has replaced the quarantine failure reported at load.
    EXPECT_EQ(issue->failure, PersistenceFailure::saveFailed);
    EXPECT_EQ(issue->message(), "Changes to lid hooks could not be saved. The last durable version was restored.");

    // The other list saves normally.
    state->rules = std::vector<AutomationRule>{AutomationRule{UUID::random(), "Backup", RuleType::app, true, {}}};
    EXPECT_EQ(state->rules.value().size(), 1u);
    EXPECT_TRUE(fs::exists(rulesFile));
    EXPECT_FALSE(state->persistenceIssue(Domain::rules));
}

TEST_F(AppStatePersistenceTests, ASuccessfulSaveClearsOnlyASaveFailure) {
    auto state = makeState();
    state->rules = std::vector<AutomationRule>{AutomationRule{UUID::random(), "One", RuleType::app, true, {}}};
    // The owner can still write here, so the file system would allow the save. It is the state's
    // own check that refuses a folder the group can read.
    fs::permissions(preferences, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    state->rules.modify([](auto& rules) { rules.push_back(AutomationRule{UUID::random(), "Two", RuleType::app, true, {}}); });
    // The second rule was undone, leaving the one last saved, which the rename below relies on.
    EXPECT_EQ(state->rules.value().size(), 1u);
    ASSERT_TRUE(state->persistenceIssue(Domain::rules));
    EXPECT_EQ(state->persistenceIssue(Domain::rules)->technicalDetail, "invalidStorageDirectory");

    fs::permissions(preferences, fs::perms::owner_all);
    state->rules.modify([](auto& rules) { rules[0].name = "Renamed"; });
    EXPECT_FALSE(state->persistenceIssue(Domain::rules));
    EXPECT_EQ(makeState()->rules.value()[0].name, "Renamed");

    // A quarantine issue outlives later saves.
    writeText(hooksFile, "{");
    auto reloaded = makeState();
    ASSERT_TRUE(reloaded->persistenceIssue(Domain::hooks));
    // Quarantine moved the bad file away, so this save has a free path. Had it failed, the issue
    // would now read saveFailed.
    reloaded->hooks = std::vector<LidHook>{makeHook("Lock")};
    ASSERT_TRUE(reloaded->persistenceIssue(Domain::hooks));
    EXPECT_EQ(reloaded->persistenceIssue(Domain::hooks)->failure, PersistenceFailure::quarantined);
    EXPECT_EQ(reloaded->persistenceIssue(Domain::hooks)->technicalDetail, "malformed");
}

TEST_F(AppStatePersistenceTests, IssuesAreKeptOnePerListAndDismissedPerList) {
    writeText(rulesFile, "");
    // A bare array is what the older key holds; in the file, without the schema wrapper, it is
    // refused.
    writeText(hooksFile, "[]");
    auto state = makeState();
    ASSERT_EQ(state->automationPersistenceIssues.value().size(), 2u);
    EXPECT_EQ(state->persistenceIssue(Domain::rules)->technicalDetail, "archiveTooLarge");

    fs::permissions(preferences, fs::perms::owner_all | fs::perms::others_read);
    // The list was already empty, yet assigning an equal value still tries to save, and so fails.
    state->rules = std::vector<AutomationRule>{};
    fs::permissions(preferences, fs::perms::owner_all);
    ASSERT_EQ(state->automationPersistenceIssues.value().size(), 2u);
    // The rules issue was replaced, not added to, and the new one stands last.
    EXPECT_EQ(state->automationPersistenceIssues.value()[0].domain, Domain::hooks);
    EXPECT_EQ(state->automationPersistenceIssues.value()[1].failure, PersistenceFailure::saveFailed);

    int notifications = 0;
    state->automationPersistenceIssues.observe([&](const auto&, const auto&) { ++notifications; });
    state->clearPersistenceIssues(Domain::rules);
    state->clearPersistenceIssues(Domain::rules);
    // The second call has nothing left to remove but notifies all the same.
    EXPECT_EQ(notifications, 2);
    EXPECT_FALSE(state->persistenceIssue(Domain::rules));
    EXPECT_TRUE(state->persistenceIssue(Domain::hooks));
}

}  // namespace
}  // namespace zolvat

// The real Zolvat as an ordinary user on a fresh install: the first launch makes its data folder
// owner-only, a rule the user adds starts a mission at once and the archive keeps it, and the
// next launch reads that archive and goes on writing it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/AppState.hpp"
#include "base/Clock.hpp"
#include "base/Coding.hpp"
#include "base/UserDefaults.hpp"
#include "core/missions/MissionArchive.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FolderForOtherUsers.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// An ordinary user: "nobody" where the tests run as root, else whoever runs them.
struct OrdinaryUser {
    uid_t userID;
    gid_t groupID;
    bool isSwitchedTo;
};

OrdinaryUser ordinaryUser() {
    if (::geteuid() == 0) return {65534, 65534, true};
    return {::geteuid(), ::getegid(), false};
}

// A daily window around the present hour, every day: the rule holds the moment the app looks.
AutomationRule freshRuleHoldingNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    ScheduleRuleConfig window{(local.tm_hour + 23) % 24, 0, (local.tm_hour + 2) % 24, 0,
                              std::set<Weekday>(kAllWeekdays.begin(), kAllWeekdays.end())};
    return AutomationRule{UUID::random(), "Overnight render", RuleType::schedule, true, RuleConfiguration{window}};
}

// The archive as the app wrote it, read without the store's owner check (the test is not its owner).
std::optional<MissionRuntime> archivedRuntime(const fs::path& file) {
    try {
        return decodeJSON<MissionArchive>(testing::readTextFile(file), CodingOptions{DateCodingStrategy::iso8601}).runtime;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class ZolvatFreshInstallTests : public ::testing::Test {
protected:
    void SetUp() override {
        // The user passes through the test's own folder to a home of its own.
        for (const fs::path& folder : {home, temporary}) {
            fs::create_directory(folder);
            ASSERT_EQ(::chown(folder.c_str(), user.userID, user.groupID), 0);
            fs::permissions(folder, fs::perms::owner_all);
        }
        program = testing::bundledApplication();
        if (user.isSwitchedTo) {
            // A bundle of copies with their detached signatures: the copy's code identity is the same.
            using Signature = testing::FolderForOtherUsers::Signature;
            root.copyProgram(testing::bundledMCPTool(), "Zolvat.app/Contents/Resources/zolvat-mcp", Signature::copied);
            program = root.copyProgram(program, "Zolvat.app/Contents/MacOS/Zolvat", Signature::copied);
        }
    }

    testing::ChildProcess launch() const {
        std::map<std::string, std::string> environment{{"HOME", home.string()},
                                                       {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                                                       {"XDG_CONFIG_HOME", (home / ".config").string()},
                                                       {"TMPDIR", temporary.string()}};
        // The simulated Mac holds the mission awake where the test machine has no logind; what is
        // tested here is what the program leaves in the user's folders.
        if (!user.isSwitchedTo) return testing::ChildProcess(program, {"--simulated-mac"}, environment);
        return testing::ChildProcess("/usr/bin/setpriv",
                                     {"--reuid=" + std::to_string(user.userID), "--regid=" + std::to_string(user.groupID),
                                      "--clear-groups", "--", program.string(), "--simulated-mac"},
                                     environment);
    }

    static void terminate(testing::ChildProcess& application) {
        ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
        auto ended = application.finish();
        EXPECT_EQ(ended.exitStatus, 0) << ended.error;
        // Standard error names the signal and its sender, and nothing else.
        EXPECT_EQ(ended.error, "Zolvat: quitting on SIGTERM from process " + std::to_string(::getpid()) + "\n");
    }

    // Saved as the rule editor saves it, through the rules' own store, and handed to the user.
    void addRule(const AutomationRule& rule) const {
        testing::TemporaryDirectory scratch{"zolvat-editor"};
        UserDefaults defaults(scratch / "defaults.json");
        AppState state(SystemClock::shared(), defaults, data / "Preferences");
        state.rules = std::vector<AutomationRule>{rule};
        for (const fs::path& path : {data / "Preferences", data / "Preferences" / AppState::kRulesFileName}) {
            ASSERT_EQ(::chown(path.c_str(), user.userID, user.groupID), 0) << path;
        }
    }

    // Every folder from the data folder down is 700, every file 600, and all of it the user's.
    void expectOwnerOnlyDataFolder() const {
        auto expectOwnerOnly = [&](const fs::path& path) {
            struct stat info {};
            ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
            EXPECT_EQ(info.st_uid, user.userID) << path;
            if (S_ISDIR(info.st_mode)) {
                EXPECT_EQ(info.st_mode & 07777, 0700u) << path;
            } else {
                EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
                EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
            }
        };
        expectOwnerOnly(data);
        for (const auto& entry : fs::recursive_directory_iterator(data)) expectOwnerOnly(entry.path());
    }

    const OrdinaryUser user = ordinaryUser();
    testing::FolderForOtherUsers root{"zolvat-fresh-install"};
    const fs::path home = root / "home";
    const fs::path temporary = root / "tmp";
    const fs::path data = home / ".local" / "share" / "Zolvat";
    const fs::path archive = data / "mission-runtime.json";
    fs::path program;
};

TEST_F(ZolvatFreshInstallTests, KeepsTheMissionARuleStartsAndReadsItAtTheNextLaunch) {
    // First launch from an empty home: the app makes its own data folder.
    {
        testing::ChildProcess application = launch();
        ASSERT_TRUE(waitUntil([&] { return fs::exists(data / "support-events.json"); }));
        terminate(application);
    }
    ASSERT_TRUE(fs::exists(data / "default.store"));
    expectOwnerOnlyDataFolder();

    // The user adds a rule that holds now; the next launch starts its mission at once.
    const AutomationRule rule = freshRuleHoldingNow();
    addRule(rule);
    {
        testing::ChildProcess application = launch();
        ASSERT_TRUE(waitUntil([&] {
            auto runtime = archivedRuntime(archive);
            return runtime && runtime->activeMission();
        }));
        terminate(application);
    }
    expectOwnerOnlyDataFolder();
    std::optional<MissionRuntime> kept = archivedRuntime(archive);
    ASSERT_TRUE(kept && kept->activeMission());
    EXPECT_EQ(kept->activeMission()->origin, MissionOrigin::automation);
    EXPECT_EQ(kept->activeMission()->name, rule.name);
    const UUID missionID = kept->activeMission()->id;

    // The app shows no state from outside. A launch that could not read the archive blocks every
    // write to it, and one that found it damaged moves it aside and starts afresh; this one reads
    // it, renews the same mission's lease and writes the archive anew.
    const ino_t written = inodeOf(archive);
    {
        testing::ChildProcess application = launch();
        EXPECT_TRUE(waitUntil([&] { return inodeOf(archive) != written; }));
        terminate(application);
    }
    kept = archivedRuntime(archive);
    ASSERT_TRUE(kept && kept->activeMission());
    EXPECT_EQ(kept->activeMission()->id, missionID);
    for (const auto& entry : fs::directory_iterator(data)) {
        EXPECT_EQ(entry.path().filename().string().find(".invalid-"), std::string::npos) << entry.path();
    }
    expectOwnerOnlyDataFolder();
}

}  // namespace
}  // namespace zolvat

// The real application, headless on the simulated Mac, reached through the real zolvat-intent on
// a session bus of the test's own.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "app/AppState.hpp"
#include "app/intents/IntentRequestHandler.hpp"
#include "app/intents/QueryIntents.hpp"
#include "base/Clock.hpp"
#include "base/UserDefaults.hpp"

#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FolderForOtherUsers.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;

constexpr int kRefused = 1;
constexpr int kNotRunning = 69;

class IntentToolTests : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.path().string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    }
    std::unique_ptr<testing::ChildProcess> launch() const {
        return std::make_unique<testing::ChildProcess>(
            testing::bundledApplication(), std::vector<std::string>{"--simulated-mac", "--headless"}, environment());
    }
    testing::ChildProcess::Result intent(const std::vector<std::string>& arguments) const {
        return testing::ChildProcess(testing::bundledIntentTool(), arguments, environment()).finish();
    }
    // The connection that owns the application's name, by process.
    std::string nameOwnerProcess() const {
        return bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.GetConnectionUnixProcessID", {"com.mervadon.zolvat"});
    }
    static void terminate(testing::ChildProcess& application) {
        ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
        auto ended = application.finish();
        EXPECT_EQ(ended.exitStatus, 0) << ended.error;
    }

    testing::TemporaryDirectory home{"zolvat-home"};
    testing::PrivateMessageBus bus{testing::PrivateMessageBus::Admits::anyUser};
};

// Asked the moment its name is on the bus, the application answers from the rules it has stored:
// it takes no question before it has evaluated them.
TEST_F(IntentToolTests, AQuestionAskedAtOnceAfterStartIsAnsweredFromTheStoredRules) {
    {
        // Two schedules that between them hold at every minute of every day.
        UserDefaults scratch(home / "scratch-defaults.json");
        AppState stored(SystemClock::shared(), scratch, home / "data" / "Zolvat" / "Preferences");
        const std::set<Weekday> everyDay(kAllWeekdays.begin(), kAllWeekdays.end());
        stored.rules = std::vector<AutomationRule>{
            {UUID::random(), "Day", RuleType::schedule, true, {ScheduleRuleConfig{0, 0, 23, 59, everyDay}}},
            {UUID::random(), "Night", RuleType::schedule, true, {ScheduleRuleConfig{12, 0, 11, 59, everyDay}}},
        };
    }
    auto application = launch();
    ASSERT_TRUE(bus.waitForOwner("com.mervadon.zolvat")) << application->finish().error;
    auto answered = intent({"launch", GetActiveRules::kTitle});
    EXPECT_EQ(answered.exitStatus, 0) << answered.error;
    EXPECT_TRUE(answered.output.starts_with("Active rules: ")) << answered.output;
    terminate(*application);
}

TEST_F(IntentToolTests, ScriptsListRunAndAreRefusedWithTheIntentsOwnTexts) {
    auto notRunning = intent({"list"});
    EXPECT_EQ(notRunning.exitStatus, kNotRunning);
    EXPECT_EQ(notRunning.error, "zolvat-intent: Zolvat is not running.\n");

    auto application = launch();
    ASSERT_TRUE(bus.waitForOwner("com.mervadon.zolvat")) << application->finish().error;

    auto listed = intent({"list"});
    ASSERT_EQ(listed.exitStatus, 0) << listed.error;
    EXPECT_NE(listed.output.find("Start Zolvat Mission\n    durationMinutes=<integer>  Duration in Minutes\n"),
              std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("    profile=<Energy Profile>  Energy Profile (required)  one of: quiet, balanced, "
                                 "sustain, performance\n"),
              std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Get Active Mission\n    answers a list of Mission\n"
                                 "    Mission (identifier id: UUID)\n"
                                 "        name=<text>  Name\n"
                                 "        state=<text>  State\n"
                                 "        origin=<text>  Origin\n"
                                 "        startedAt=<date>  Started At (optional)\n"
                                 "        leaseExpiresAt=<date>  Lease Expires At (optional)\n"),
              std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("        durationSeconds=<number, seconds>  Duration in Seconds\n"), std::string::npos);
    EXPECT_NE(listed.output.find("Force Sleep\n    Releases all of Zolvat's sleep prevention, so the computer sleeps "
                                 "normally. It does not put it to sleep.\n"),
              std::string::npos) << listed.output;

    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string output;
        std::string error;
    };
    const std::vector<Case> cases{
        {{"run", "Start Zolvat Mission", "durationMinutes=60"}, 0, "Mission started for 60 minutes.\n", ""},
        {{"run", "Get Active Mission"}, 0, "Mission Manual mission is Running.\n", ""},
        {{"run", "Stop Zolvat Mission"}, 0, "Zolvat mission stopped. Your Mac can sleep normally.\n", ""},
        {{"run", "Get Active Mission"}, 0, "No mission is active.\n", ""},
        // Refused by the intent, by the controller behind it, and before it for a missing parameter.
        {{"run", "Send Mission Signal", "signalIdentifier=render", "signalValue=done"}, kRefused, "",
         "No armed Mission Sentinel is waiting for a signal.\n"},
        // The intent's own dialog, then what the controller said.
        {{"run", "Start Zolvat Mission", "durationMinutes=1441"}, kRefused, "",
         "Zolvat could not start the mission safely.\n"
         "That duration is out of range. Choose a duration between 1 minute and 24 hours.\n"},
        {{"run", "Set Awake Timer"}, kRefused, "", "Please provide a value for Minutes.\n"},
        {{"run", "Set Awake Timer", "minutes=soon"}, kRefused, "", "Minutes must be a whole number.\n"},
        {{"run", "Set Energy Profile", "profile=turbo"}, kRefused, "",
         "That energy profile is no longer available. No setting changed.\n"},
        {{"run", "Set Energy Profile", "profile=economy"}, 0, "Energy profile set to Sustain.\n", ""},
        {{"run", "Enable Automation Rule", "ruleName=night"}, kRefused, "", "No rule found matching 'night'.\n"},
        {{"run", "Start Mission"}, kRefused, "", "Zolvat has no intent named \"Start Mission\".\n"},
        // A long name is named back by its beginning only; one beyond the bound is refused unread.
        {{"run", "Start Mission" + std::string(200, 'y')}, kRefused, "",
         "Zolvat has no intent named \"Start Mission" + std::string(27, 'y') + "…\".\n"},
        {{"run", std::string(300, 'x')}, kRefused, "", "The intent's name or parameters are too long.\n"},
        {{"run", "Set Awake Timer", "minutes=" + std::string(5000, '1')}, kRefused, "",
         "The intent's name or parameters are too long.\n"},
    };
    for (const Case& c : cases) {
        auto result = intent(c.arguments);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.arguments[1];
        EXPECT_EQ(result.output, c.output) << c.arguments[1];
        EXPECT_EQ(result.error, c.error) << c.arguments[1];
    }

    // One of the application's own quick actions, activated as the desktop activates them, runs
    // its shortcut's intent in the application.
    bus.call("com.mervadon.zolvat", "/com/mervadon/zolvat", "org.freedesktop.Application.ActivateAction",
             {"'KeepAwake'", "@av []", "@a{sv} {}"});
    EXPECT_EQ(intent({"run", "Get Active Mission"}).output, "Mission Manual mission is Running.\n");
    // A script calling the interface itself gets the snippet's fields beside the dialog.
    const std::string stopped = bus.call("com.mervadon.zolvat", "/com/mervadon/zolvat",
                                         "com.mervadon.zolvat.Intents.RunIntent", {"'Stop Zolvat Mission'", "@a{ss} {}"});
    EXPECT_EQ(stopped, R"(('Zolvat mission stopped. Your Mac can sleep normally.', 'null', )"
                       R"('{"view":"ActionConfirmationSnippet","title":"Mission stopped",)"
                       R"("detail":"Zolvat released its sleep-prevention assertion.","symbol":"stop.circle"}'))"
                       "\n");

    terminate(*application);
}

TEST_F(IntentToolTests, AnotherUsersCallIsTurnedAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    auto application = launch();
    ASSERT_TRUE(bus.waitForOwner("com.mervadon.zolvat")) << application->finish().error;

    // The tool checks nothing of its own identity.
    testing::FolderForOtherUsers shared{"zolvat-tool"};
    const fs::path tool =
        shared.copyProgram(testing::bundledIntentTool(), "zolvat-intent", testing::FolderForOtherUsers::Signature::left);
    auto refused = testing::ChildProcess("/usr/bin/setpriv",
                                         {"--reuid=65534", "--regid=65534", "--clear-groups", "--", tool.string(), "run",
                                          "Start Zolvat Mission"},
                                         environment())
                       .finish();
    EXPECT_EQ(refused.exitStatus, kRefused);
    EXPECT_EQ(refused.error, "zolvat-intent: Only the user running Zolvat may call it.\n");
    EXPECT_EQ(intent({"run", "Get Active Mission"}).output, "No mission is active.\n");

    terminate(*application);
}

TEST_F(IntentToolTests, ASecondStartHandsOverToTheRunningApplicationAndExits) {
    auto first = launch();
    ASSERT_TRUE(bus.waitForOwner("com.mervadon.zolvat")) << first->finish().error;
    const std::string owner = nameOwnerProcess();

    // The second start exits 0 only once the first has answered its request to come forward.
    auto second = launch()->finish();
    EXPECT_EQ(second.exitStatus, 0) << second.error;
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(nameOwnerProcess(), owner);
    EXPECT_EQ(owner, "(uint32 " + std::to_string(first->pid()) + ",)\n");

    // The running one installed its desktop entry, naming the programs of its bundle.
    const std::string entry = testing::readTextFile(home / "data" / "applications" / "com.mervadon.zolvat.desktop");
    EXPECT_NE(entry.find("Exec=\"" + testing::bundledApplication().string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"" + testing::bundledIntentTool().string() + "\" launch \"Start Zolvat Mission\"\n"),
              std::string::npos)
        << entry;

    terminate(*first);
}

// The desktop entry's quick actions, as a launcher runs them: each Exec line of the installed
// entry against the real application, headless on the real platform, whose answers reach the
// desktop's notification server (dbusmock's).
class QuickActionTests : public ::testing::Test {
protected:
    QuickActionTests() { logind.mock("AddProperty", {"org.freedesktop.login1.Manager", "LidClosed", "<false>"}); }

    std::map<std::string, std::string> environment() const {
        return testing::realPlatformEnvironment(home.path(), home / "data", systemBus.address(), sessionBus.address());
    }
    // The actions' Exec lines of the entry, by action, each split into its words as a launcher
    // does: a quoted word keeps its spaces, and a backslash keeps the character after it.
    static std::map<std::string, std::vector<std::string>> actionCommands(const std::string& entry) {
        std::map<std::string, std::vector<std::string>> commands;
        std::istringstream lines(entry);
        std::string action;
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("[Desktop Action ")) action = line.substr(16, line.size() - 17);
            if (action.empty() || !line.starts_with("Exec=")) continue;
            std::vector<std::string> words(1);
            bool quoted = false;
            for (std::size_t i = 5; i < line.size(); ++i) {
                if (line[i] == '"') quoted = !quoted;
                else if (line[i] == '\\' && quoted && i + 1 < line.size()) words.back() += line[++i];
                else if (line[i] == ' ' && !quoted) words.emplace_back();
                else words.back() += line[i];
            }
            commands[action] = words;
        }
        return commands;
    }
    // The icon, title, body and the rest of the latest notification, as the server got them.
    std::string lastNotification() const {
        const std::string calls = notifications.mock("GetMethodCalls", {"Notify"});
        const std::string sender = "<'Zolvat'>, <uint32 ";
        const auto at = calls.rfind(sender);
        if (at == std::string::npos) return {};
        const auto icon = calls.find(">, ", at + sender.size());
        return icon == std::string::npos ? std::string() : calls.substr(icon + 3);
    }

    testing::TemporaryDirectory home{"zolvat-home"};
    testing::PrivateMessageBus systemBus;
    testing::PrivateMessageBus sessionBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    testing::DBusMockService notifications{sessionBus, testing::DBusMockService::notificationDaemon};
};

// A Secret Service that owns its name and never answers (a keyring stuck in its start-up): the
// real platform passes it over at start, answers intents and ends at SIGTERM.
TEST_F(QuickActionTests, ASecretServiceThatNeverAnswersHoldsNeitherTheIntentsNorTheEnd) {
    testing::DBusMockService silent(sessionBus, testing::DBusMockService::bareObject(
                                                    "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                    "org.freedesktop.Secret.Service", false));
    silent.mock("AddMethod",
                {"org.freedesktop.Secret.Service", "OpenSession", "sv", "vo", "__import__(\"time\").sleep(3600)"});
    testing::ChildProcess application(testing::bundledApplication(), {"--headless"}, environment());
    ASSERT_TRUE(sessionBus.waitForOwner("com.mervadon.zolvat")) << application.finish().error;
    auto answered = testing::ChildProcess(testing::bundledIntentTool(), {"run", GetClamshellStatus::kTitle}, environment()).finish();
    EXPECT_EQ(answered.exitStatus, 0) << answered.error;
    EXPECT_FALSE(answered.output.empty());
    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    auto ended = application.finish();
    EXPECT_EQ(ended.exitStatus, 0) << ended.error;
}

TEST_F(QuickActionTests, ActionsAndIntentsRunFromALauncherNotifyTheirAnswerAndSnippet) {
    testing::ChildProcess application(testing::bundledApplication(), {"--headless"}, environment());
    ASSERT_TRUE(sessionBus.waitForOwner("com.mervadon.zolvat")) << application.finish().error;

    // The entry and its icon beside it, owner-only, and the entry is valid. The application writes
    // them once it owns its name, the icon first.
    const fs::path entry = home / "data" / "applications" / "com.mervadon.zolvat.desktop";
    const fs::path icon = home / "data" / "icons" / "hicolor" / "scalable" / "apps" / "com.mervadon.zolvat.svg";
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(entry); }));
    ASSERT_TRUE(fs::exists(icon));
    EXPECT_EQ(fs::status(icon).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto validated = testing::ChildProcess("/usr/bin/desktop-file-validate", {entry.string()}).finish();
    EXPECT_EQ(validated.exitStatus, 0) << validated.output << validated.error;
    const std::string text = testing::readTextFile(entry);
    EXPECT_NE(text.find("\nIcon=com.mervadon.zolvat\n"), std::string::npos) << text;

    // Each answer is notified under its intent's title: the dialog, then the snippet's texts a line
    // each, with the snippet's symbol as the theme's icon; an answer without a snippet shows the
    // application's icon.
    struct Case {
        std::vector<std::string> command;  // an action of the entry by its name, or the tool's words
        std::string answer;                // what the tool prints; empty for a cancelled run
        std::string title;
        std::string snippetLines;  // the body after the dialog, as the server reads it
        std::string icon;
    };
    const std::vector<Case> cases{
        {{"KeepAwake"}, "Mission started until you stop it.", "Start Zolvat Mission",
         R"(\nMission started\nThe rolling safety lease renews only while Zolvat remains healthy.)",
         "media-playback-start-symbolic"},
        {{"MissionStatus"}, " is Running, started by ", "Get Mission Status", R"(\nManual mission\nRunning\nAwake for )",
         "find-location-symbolic"},
        {{"StopKeepingAwake"}, "Zolvat mission stopped.", "Stop Zolvat Mission",
         R"(\nMission stopped\nZolvat released its sleep-prevention assertion.)", "media-playback-stop-symbolic"},
        {{"launch", "Get Mission Status"}, "No mission is active. The latest mission, ", "Get Mission Status",
         R"(\nNo active mission\nManual mission\nAborted)", "emblem-ok-symbolic"},
        {{"launch", "Get Computer Temperature"}, "thermal state is: ", "Get Computer Temperature", R"(\nThermal safety\n)",
         "temperature-symbolic"},
        {{"launch", "Force Sleep"}, "Sleep prevention released.", "Force Sleep",
         R"(\nEmergency stop complete\nAll Zolvat sleep prevention was released.)", "dialog-error-symbolic"},
        // An answer without a snippet carries the application's own icon.
        {{"launch", "Get Energy Profile"}, "The current energy profile is ", "Get Energy Profile", "",
         "com.mervadon.zolvat"},
        // Headless, nobody can be asked for the minutes or the signal: the run is cancelled.
        {{"SetTimer"}, "", "", "", ""},
        {{"SendMissionSignal"}, "", "", "", ""},
    };
    const auto commands = actionCommands(text);
    ASSERT_EQ(commands.size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.back());
        std::vector<std::string> command = c.command;
        if (command.size() == 1) {
            command = commands.at(c.command.front());
            ASSERT_GE(command.size(), 2u);
            EXPECT_EQ(command[1], "launch");
        } else {
            command.insert(command.begin(), testing::bundledIntentTool().string());
        }
        auto ran = testing::ChildProcess(command[0], {command.begin() + 1, command.end()}, environment()).finish();
        EXPECT_EQ(ran.exitStatus, 0) << ran.error;
        if (c.answer.empty()) {
            EXPECT_EQ(ran.output, std::string(IntentRequestHandler::kCancelledText) + "\n");
            continue;
        }
        ASSERT_NE(ran.output.find(c.answer), std::string::npos) << ran.output;
        const std::string dialog = ran.output.substr(0, ran.output.size() - 1);
        const std::string notification = lastNotification();
        const std::string titled = "<'" + c.title + "'>, <";
        const auto at = notification.find(titled);
        ASSERT_NE(at, std::string::npos) << notification;
        EXPECT_EQ(notification.substr(0, at), "<'" + c.icon + "'>, ") << notification;
        // The server's text quotes the body with " where it holds a '.
        const char quote = notification[at + titled.size()];
        const std::string body = notification.substr(at + titled.size() + 1);
        EXPECT_TRUE(body.starts_with(dialog + c.snippetLines)) << notification;
        if (c.snippetLines.empty()) EXPECT_EQ(body[dialog.size()], quote) << notification;
    }

    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    auto ended = application.finish();
    EXPECT_EQ(ended.exitStatus, 0) << ended.error;
}


}  // namespace
}  // namespace zolvat

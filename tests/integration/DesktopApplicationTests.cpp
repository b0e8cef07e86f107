// The real Zolvat program on a virtual X display, once beside an X tray and once without one:
// the status icon (or a second start of the program) opens the menu-bar window, or the menu-bar
// content opens as a window of its own; the Quit item ends the program through its termination
// routine.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "app/ZolvatApp.hpp"
#include "app/support/SupportLogRecorder.hpp"
#include "base/UserDefaults.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;

// How long a program is given to show, answer or end: a bound for one that never does, not a pace.
// A sanitizer build's first drawing of its windows (each symbol looked up in the icon theme) took
// over two minutes on a machine running the tests at twice its cores.
constexpr std::chrono::seconds kProgramBound{300};

// Whether something shows on the display can only be seen from outside; this polls for it.
bool waitUntilShown(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kProgramBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// A window as the display's tree lists it: its identifier, title, size and place on the screen.
struct ShownWindow {
    std::string identifier;
    std::string title;
    int width = 0, height = 0, x = 0, y = 0;
    int depth = 0;  // how deep in the tree; the tray's icons sit inside the tray's panel
};

class DesktopApplicationTests : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/trayer"}) {
            ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: scripts/setup.sh installs it";
        }
        // The server takes a display number no other server holds (test runs of other programs start
        // theirs at the same time) and prints it once it accepts connections.
        server = std::make_unique<testing::ChildProcess>(
            "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        ASSERT_TRUE(server->waitForOutputLines(1, std::chrono::seconds(120))) << server->finish().error;
        display = std::stoi(server->outputSoFar());
        fs::create_directories(home / "data");
        fs::permissions(home / "data", fs::perms::owner_all, fs::perm_options::replace);
        // A returning person: a first start's onboarding sheet takes the keyboard focus whenever it
        // appears, which on a loaded machine can be after the window a test works in (closing the
        // tray's pop-up, or taking the key meant for the window's Quit).
        UserDefaults(home / "config" / "zolvat" / "defaults.json").set(ZolvatApp::kOnboardingCompletedKey, JSONValue(true));
    }
    void TearDown() override {
        // Each ends on its own, the server last: a server killed before it removed its lock file
        // and socket leaves its display number taken.
        for (auto* process : {&application, &tray, &server}) {
            if (!*process) continue;
            ::kill((*process)->pid(), SIGTERM);
            (*process)->finish(std::chrono::seconds(20));
            process->reset();
        }
    }

    std::string name() const { return ":" + std::to_string(display); }
    std::map<std::string, std::string> environment() const {
        return {{"DISPLAY", name()},
                {"HOME", home.path().string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"QT_QPA_PLATFORM", "xcb"},
                // No status-icon host on the bus: the status icon goes to the X tray.
                {"DBUS_SESSION_BUS_ADDRESS", sessionBus}};
    }
    std::string run(const std::string& program, const std::vector<std::string>& arguments) const {
        testing::ChildProcess tool(program, arguments, environment());
        return tool.finish(std::chrono::seconds(20)).output;
    }
    std::vector<ShownWindow> windows() const {
        std::vector<ShownWindow> found;
        static const std::regex line(R"re(^(\s*)(0x[0-9a-f]+) "([^"]*)".*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)re");
        std::istringstream tree(run("/usr/bin/xwininfo", {"-root", "-tree"}));
        for (std::string text; std::getline(tree, text);) {
            std::smatch match;
            if (!std::regex_match(text, match, line)) continue;
            found.push_back({match[2], match[3], std::stoi(match[4]), std::stoi(match[5]), std::stoi(match[6]),
                             std::stoi(match[7]), static_cast<int>(match[1].length())});
        }
        return found;
    }
    // The visible window titled "Zolvat" that is 360 points wide: the menu-bar window.
    std::optional<std::string> menuBarWindow() const {
        std::istringstream shown(run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Zolvat$"}));
        for (std::string identifier; std::getline(shown, identifier);) {
            const std::string geometry = run("/usr/bin/xdotool", {"getwindowgeometry", identifier});
            if (geometry.find("Geometry: 360x") != std::string::npos) return identifier;
        }
        return std::nullopt;
    }
    void startTray() {
        auto launch = [&] {
            tray = std::make_unique<testing::ChildProcess>(
                "/usr/bin/trayer",
                std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200", "--height", "32"},
                environment());
        };
        launch();
        ASSERT_TRUE(waitUntilShown([&] {
            for (const auto& window : windows()) {
                if (window.title == "panel") return true;
            }
            // On a loaded machine the tray now and then ends before its panel shows: started again.
            if (tray->hasEnded()) {
                std::cerr << "the tray ended early: " << tray->finish().error << "\n";
                launch();
            }
            return false;
        })) << "the tray showed no panel";
    }
    // The status icon: a small "Zolvat" window embedded in the tray's panel.
    std::optional<ShownWindow> waitForStatusIcon() const {
        std::optional<ShownWindow> icon;
        waitUntilShown([&] {
            for (const auto& window : windows()) {
                if (window.title == "Zolvat" && window.depth > 5 && window.width <= 64 && window.height <= 64) icon = window;
            }
            return icon.has_value();
        });
        return icon;
    }
    void startApplication() {
        application = std::make_unique<testing::ChildProcess>(testing::bundledApplication(), std::vector<std::string>{},
                                                              environment());
    }
    // Presses the window's Quit item by its shortcut and checks the clean end. The key goes to the
    // window that holds the X focus, but on a loaded machine the toolkit may not yet have taken in
    // the focus change when it arrives, and then the window does not take the key as its own: the
    // key is pressed again until the window goes (terminating closes it; a second Quit while the
    // program ends changes nothing).
    void quitThrough(const std::string& window) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            run("/usr/bin/xdotool", {"windowfocus", "--sync", window});
            run("/usr/bin/xdotool", {"key", "ctrl+q"});
            if (testing::waitUntil([&] { return application->hasEnded() || menuBarWindow() != window; },
                                   std::chrono::seconds(10))) {
                break;
            }
        }
        expectCleanEnd();
    }
    void expectCleanEnd() {
        auto ended = application->finish(kProgramBound);
        application.reset();
        EXPECT_EQ(ended.exitStatus, 0) << ended.error;
        SupportLogRecorder log(home / "data" / "Zolvat" / "support-events.json");
        const auto& events = log.log.value().events;
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().code, SupportEventCode::appStopped);
    }

    int display = 0;
    std::string sessionBus = "unix:path=/nonexistent";
    testing::TemporaryDirectory home{"zolvat-desktop"};
    std::unique_ptr<testing::ChildProcess> server;
    std::unique_ptr<testing::ChildProcess> tray;
    std::unique_ptr<testing::ChildProcess> application;
};

TEST_F(DesktopApplicationTests, TheTrayIconOpensTheMenuBarWindowAndQuitEndsTheProgram) {
    ASSERT_NO_FATAL_FAILURE(startTray());
    startApplication();
    std::optional<ShownWindow> icon = waitForStatusIcon();
    ASSERT_TRUE(icon) << "no status icon in the tray";
    EXPECT_FALSE(menuBarWindow()) << "the menu-bar window waits for the icon";

    // On a loaded machine a click can reach the tray's panel before the icon is placed in it, and
    // is lost: the icon is clicked again until the window shows.
    std::optional<std::string> opened;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        run("/usr/bin/xdotool", {"mousemove", std::to_string(icon->x + icon->width / 2),
                                 std::to_string(icon->y + icon->height / 2), "click", "1"});
        testing::waitUntil([&] { return (opened = menuBarWindow()).has_value(); }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(opened) << "the icon opened no menu-bar window";
    quitThrough(*opened);
}

TEST_F(DesktopApplicationTests, ASecondStartBringsTheRunningOnesMenuBarWindowForward) {
    testing::PrivateMessageBus bus;
    sessionBus = bus.address();
    ASSERT_NO_FATAL_FAILURE(startTray());
    startApplication();
    ASSERT_TRUE(waitForStatusIcon()) << "no status icon in the tray";
    EXPECT_FALSE(menuBarWindow()) << "the menu-bar window waits for the icon";

    auto second = testing::ChildProcess(testing::bundledApplication(), {}, environment()).finish();
    EXPECT_EQ(second.exitStatus, 0) << second.error;
    std::optional<std::string> opened;
    ASSERT_TRUE(waitUntilShown([&] { return (opened = menuBarWindow()).has_value(); })) << "the hand-over showed no window";
    // Ended by SIGTERM: the window the tray's hand-over shows is a pop-up that the window manager's
    // focus change can close before a key reaches it. Quit's shortcut is the next test's subject.
    ::kill(application->pid(), SIGTERM);
    expectCleanEnd();
}

TEST_F(DesktopApplicationTests, WithoutATrayTheMenuBarContentOpensAsAWindowAndQuitEndsTheProgram) {
    startApplication();
    std::optional<std::string> fallback;
    ASSERT_TRUE(waitUntilShown([&] { return (fallback = menuBarWindow()).has_value(); })) << "no window shows the menu-bar content";
    quitThrough(*fallback);
}

TEST_F(DesktopApplicationTests, AQuickActionsMissingParameterIsAskedForInTheApplicationsOwnWindow) {
    testing::PrivateMessageBus bus;
    sessionBus = bus.address();
    testing::DBusMockService notifications{bus, testing::DBusMockService::notificationDaemon};
    startApplication();
    ASSERT_TRUE(waitUntilShown([&] { return menuBarWindow().has_value(); })) << "the application showed no window";

    // The launcher's run waits while the application asks; the test answers as a person would.
    testing::ChildProcess launcher(testing::bundledIntentTool(), {"launch", "Set Awake Timer"}, environment());
    std::string dialog;
    ASSERT_TRUE(waitUntilShown([&] {
        std::istringstream shown(run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Set Awake Timer$"}));
        return static_cast<bool>(std::getline(shown, dialog));
    })) << "no window asked for the minutes";
    run("/usr/bin/xdotool", {"windowfocus", "--sync", dialog});
    // Zero is outside the intent's range: OK stays disabled and Return asks nothing of the intent.
    run("/usr/bin/xdotool", {"type", "--delay", "100", "0"});
    run("/usr/bin/xdotool", {"key", "Return"});
    EXPECT_FALSE(launcher.hasEnded());
    run("/usr/bin/xdotool", {"key", "BackSpace"});
    run("/usr/bin/xdotool", {"type", "--delay", "100", "5"});
    run("/usr/bin/xdotool", {"key", "Return"});
    auto answered = launcher.finish(kProgramBound);
    EXPECT_EQ(answered.exitStatus, 0) << answered.error;
    // The value typed reached the intent, whose answer the desktop's notification server shows: the
    // mission for 5 minutes, or its refusal where this machine's logind cannot hold one.
    const std::string answer = answered.output.substr(0, answered.output.find('\n'));
    EXPECT_TRUE(answer == "Mission started for 5 minutes." || answer == "Zolvat could not start the timed mission safely.")
        << answered.output;
    EXPECT_NE(notifications.mock("GetMethodCalls", {"Notify"}).find(answer), std::string::npos);

    ::kill(application->pid(), SIGTERM);
    expectCleanEnd();
}

}  // namespace
}  // namespace zolvat

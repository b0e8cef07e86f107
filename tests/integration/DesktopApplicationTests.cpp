// The real Zolvat program on a virtual X display, once beside an X tray and once without one:
// the status icon (or a second start of the program) opens the menu-bar window, or the menu-bar
// content opens as a window of its own; the Quit item ends the program through its termination
// routine. With the panel's backlight behind logind, the brightness slider of the menu-bar window and
// of the cockpit is dragged by the X server's pointer.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "app/ZolvatApp.hpp"
#include "app/support/SupportLogRecorder.hpp"
#include "base/UserDefaults.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/BacklightFixture.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/GlobalShortcutsPortal.hpp"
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


// The desktop's accessibility bus, where assistive technology reads what the program's windows
// show: each control's role, its spoken name and its place on the screen. The program joins it
// as it would in a desktop session with a screen reader on.
class AccessibilityTree {
public:
    // The bus is started beside the session bus `environment` names.
    explicit AccessibilityTree(const std::map<std::string, std::string>& environment) {
        // Its bus daemon and registry outlive any pipe they would inherit: they get none.
        launcher_ = std::make_unique<testing::ChildProcess>(
            "/bin/sh",
            std::vector<std::string>{"-c", "exec /usr/libexec/at-spi-bus-launcher --launch-immediately </dev/null >/dev/null 2>&1"},
            environment);
        const auto session = environment.at("DBUS_SESSION_BUS_ADDRESS");
        testing::waitUntil([&] {
            const std::string reply = gdbus(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress");
            std::smatch match;
            if (!std::regex_search(reply, match, std::regex(R"(\('([^']+)',\))"))) return false;
            address_ = match[1];
            return true;
        });
    }
    ~AccessibilityTree() {
        if (!launcher_) return;
        ::kill(launcher_->pid(), SIGTERM);
        launcher_->finish(std::chrono::seconds(20));
    }
    bool isRunning() const { return !address_.empty(); }

    struct Accessible {
        std::string role;
        std::string name;
        int x = 0, y = 0, width = 0, height = 0;
        int centreX() const { return x + width / 2; }
        int centreY() const { return y + height / 2; }
    };
    // The accessibles of `role` ("push button", "slider") named `name` in the program's windows.
    std::vector<Accessible> find(const std::string& role, const std::string& name) const {
        std::vector<Accessible> found;
        std::vector<std::pair<std::string, std::string>> pending = children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root");
        while (!pending.empty()) {
            const auto [destination, path] = pending.back();
            pending.pop_back();
            const std::string roleName = call(destination, path, "org.a11y.atspi.Accessible.GetRoleName");
            if (roleName == "('" + role + "',)" && accessibleName(destination, path) == name) {
                const std::string extents = call(destination, path, "org.a11y.atspi.Component.GetExtents", {"0"});
                std::smatch match;
                if (std::regex_search(extents, match, std::regex(R"(\((-?\d+), (-?\d+), (\d+), (\d+)\))"))) {
                    found.push_back({role, name, std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4])});
                }
            }
            for (auto& child : children(destination, path)) pending.push_back(std::move(child));
        }
        return found;
    }

    // The one accessible of `role` named `name`, once it shows.
    std::optional<Accessible> awaitOne(const std::string& role, const std::string& name) const {
        std::optional<Accessible> found;
        testing::waitUntil([&] {
            const auto all = find(role, name);
            if (!all.empty()) found = all.front();
            return found.has_value();
        });
        return found;
    }
    // The controls a person reaches by Tab that the tree holds, and those without a name: each as
    // its role and the names of the accessibles above it.
    struct Controls {
        int shown = 0;
        std::vector<std::string> unnamed;
    };
    Controls focusableControls() const {
        // The states' first word: focusable is bit 11 and showing bit 25 (AtspiStateType).
        constexpr std::uint64_t kFocusable = 1u << 11, kShowing = 1u << 25;
        Controls controls;
        struct Pending {
            std::string destination, path, trail;
        };
        std::vector<Pending> pending;
        for (auto& [destination, path] : children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")) {
            pending.push_back({destination, path, ""});
        }
        while (!pending.empty()) {
            const Pending at = pending.back();
            pending.pop_back();
            const std::string name = accessibleName(at.destination, at.path);
            const std::string state = call(at.destination, at.path, "org.a11y.atspi.Accessible.GetState");
            std::smatch match;
            const std::uint64_t states =
                std::regex_search(state, match, std::regex(R"(\[uint32 (\d+))")) ? std::stoull(match[1]) : 0;
            if ((states & kFocusable) && (states & kShowing)) {
                ++controls.shown;
                if (name.empty()) {
                    controls.unnamed.push_back(call(at.destination, at.path, "org.a11y.atspi.Accessible.GetRoleName") + " in " + at.trail);
                }
            }
            for (auto& [destination, path] : children(at.destination, at.path)) {
                pending.push_back({destination, path, at.trail + "/" + name});
            }
        }
        return controls;
    }

private:
    static std::string gdbus(const std::string& address, const std::string& destination, const std::string& path,
                             const std::string& method, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> command{"call", "--address", address, "--dest", destination, "--object-path", path, "--method", method};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::string reply = testing::ChildProcess("/usr/bin/gdbus", command).finish(std::chrono::seconds(20)).output;
        while (!reply.empty() && reply.back() == '\n') reply.pop_back();
        return reply;
    }
    std::string call(const std::string& destination, const std::string& path, const std::string& method,
                     const std::vector<std::string>& arguments = {}) const {
        return gdbus(address_, destination, path, method, arguments);
    }
    std::string accessibleName(const std::string& destination, const std::string& path) const {
        const std::string reply = call(destination, path, "org.freedesktop.DBus.Properties.Get", {"org.a11y.atspi.Accessible", "Name"});
        std::smatch match;
        // A name holding an apostrophe is printed between double quotes.
        if (!std::regex_search(reply, match, std::regex(R"re(<'(.*)'>|<"(.*)">)re"))) return std::string();
        return match[1].matched ? std::string(match[1]) : std::string(match[2]);
    }
    std::vector<std::pair<std::string, std::string>> children(const std::string& destination, const std::string& path) const {
        const std::string reply = call(destination, path, "org.a11y.atspi.Accessible.GetChildren");
        std::vector<std::pair<std::string, std::string>> found;
        static const std::regex child(R"(\('([^']*)', (?:objectpath )?'([^']*)'\))");
        for (auto match = std::sregex_iterator(reply.begin(), reply.end(), child); match != std::sregex_iterator(); ++match) {
            found.emplace_back((*match)[1], (*match)[2]);
        }
        return found;
    }

    std::unique_ptr<testing::ChildProcess> launcher_;
    std::string address_;
};

// Whether this machine lets a test give a program a sysfs of its own: a mount namespace of an
// unprivileged user namespace, where the test's folder stands for /sys/class.
bool mountNamespacesAvailable() {
    testing::ChildProcess probe("/usr/bin/unshare", {"--user", "--map-current-user", "--mount", "--keep-caps", "/bin/sh", "-c",
                                                     "mount -t tmpfs tmpfs /sys/class"});
    return probe.finish(std::chrono::seconds(20)).exitStatus == 0;
}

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
            // A process already finished has no pid left to signal (-1 would reach every process).
            if (!*process || (*process)->pid() <= 0) continue;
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
    // With a runtime folder of the program's own, where the accessibility bus puts its socket.
    std::map<std::string, std::string> environmentWithRuntimeFolder() const {
        std::map<std::string, std::string> variables = environment();
        variables["XDG_RUNTIME_DIR"] = (home / "runtime").string();
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        return variables;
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
    // The application with `classFolder` as its /sys/class/backlight, its other classes empty; the
    // process is the application's once its sysfs is made.
    void startApplicationWithBacklight(const fs::path& classFolder, std::map<std::string, std::string> extra) {
        std::map<std::string, std::string> variables = environment();
        for (auto& [name, value] : extra) variables[name] = value;
        application = std::make_unique<testing::ChildProcess>(
            "/usr/bin/unshare",
            std::vector<std::string>{"--user", "--map-current-user", "--mount", "--keep-caps", "/bin/sh", "-c",
                                     "mount -t tmpfs tmpfs /sys/class && mkdir /sys/class/backlight && "
                                     "mount --bind \"$0\" /sys/class/backlight && exec \"$1\"",
                                     classFolder.string(), testing::bundledApplication().string()},
            variables);
    }
    std::string xdotool(const std::vector<std::string>& arguments) const { return run("/usr/bin/xdotool", arguments); }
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

// The desktop's global shortcut, bound through its portal once the person confirmed it, opens the
// menu-bar window from the tray's icon, as a click on the icon does.
TEST_F(DesktopApplicationTests, TheDesktopsGlobalShortcutOpensTheMenuBarWindow) {
    testing::PrivateMessageBus bus;
    sessionBus = bus.address();
    testing::GlobalShortcutsPortal portal(bus);
    ASSERT_NO_FATAL_FAILURE(startTray());
    startApplication();
    ASSERT_TRUE(waitForStatusIcon()) << "no status icon in the tray";
    ASSERT_TRUE(waitUntilShown([&] { return portal.calls("CreateSession") != portal.kNoCalls; })) << "no shortcut was asked for";
    portal.grantSession();
    ASSERT_TRUE(waitUntilShown([&] { return portal.calls("BindShortcuts") != portal.kNoCalls; }));
    EXPECT_NE(portal.calls("BindShortcuts").find("'open-window'"), std::string::npos) << portal.calls("BindShortcuts");
    portal.respond(portal.kBindRequest, 0, "{}");
    EXPECT_FALSE(menuBarWindow()) << "the menu-bar window waits for the icon or the shortcut";

    portal.press(portal.kSession, "open-window");
    EXPECT_TRUE(waitUntilShown([&] { return menuBarWindow().has_value(); })) << "the shortcut opened no menu-bar window";
    ::kill(application->pid(), SIGTERM);
    expectCleanEnd();
}

// The display going away under the program (its X server ending, as at a logout) ends it as a
// quit does: the termination routine runs before the toolkit would end the process, and the
// exit is clean.
TEST_F(DesktopApplicationTests, TheDisplayGoingAwayEndsTheProgramAsAQuitDoes) {
    startApplication();
    ASSERT_TRUE(waitUntilShown([&] { return menuBarWindow().has_value(); })) << "no window shows the menu-bar content";
    // The window may show before the controller has started; a display gone before then ends a
    // program that has recorded nothing yet, as a quit would.
    ASSERT_TRUE(testing::waitUntil([&] {
        SupportLogRecorder log(home / "data" / "Zolvat" / "support-events.json");
        const auto& events = log.log.value().events;
        return !events.empty() && events.back().code == SupportEventCode::appStarted;
    })) << "the program never recorded its start";
    ::kill(server->pid(), SIGTERM);
    server->finish(std::chrono::seconds(20));
    server.reset();
    expectCleanEnd();
}

// An agent's tool keeps its next call's connection open while its agent thinks: Quit does not wait
// for it.
TEST_F(DesktopApplicationTests, QuitEndsTheProgramWhileAnAgentHasASessionOpen) {
    ASSERT_TRUE(testing::waitUntilTheBundleHasSettled());
    startApplication();
    std::optional<std::string> fallback;
    ASSERT_TRUE(waitUntilShown([&] { return (fallback = menuBarWindow()).has_value(); })) << "no window shows the menu-bar content";
    // The window may show before the bridge listens.
    const fs::path socket = ZolvatMCPUnixSocketLocation::socketURL(home / "data");
    ASSERT_TRUE(testing::waitUntil([&] { return testing::socketEndsListed(socket) >= 1; }));
    testing::ChildProcess tool(testing::bundledMCPTool(), {}, environment());
    tool.writeInput(testing::MCPAgentLines::initialize + testing::MCPAgentLines::initialized +
                    testing::MCPAgentLines::statusCalls(2, 1));
    ASSERT_TRUE(tool.waitForOutputLines(2));
    ASSERT_TRUE(testing::waitUntil([&] { return testing::socketEndsListed(socket) >= 2; }));

    quitThrough(*fallback);
    EXPECT_EQ(tool.finish().exitStatus, 0);
}

TEST_F(DesktopApplicationTests, AQuickActionsMissingParameterIsAskedForInTheApplicationsOwnWindow) {
    testing::PrivateMessageBus bus;
    sessionBus = bus.address();
    testing::DBusMockService notifications{bus, testing::DBusMockService::notificationDaemon};
    startApplication();
    ASSERT_TRUE(waitUntilShown([&] { return menuBarWindow().has_value(); })) << "the application showed no window";

    // The launcher's run waits while the application asks; the test answers as a person would.
    testing::ChildProcess launcher(testing::bundledIntentTool(), {"launch", "Set Awake Timer"}, environment());
    // The window that asks for the minutes, focused once shown; none when none is shown.
    auto minutesWindow = [&] {
        std::string dialog;
        if (!waitUntilShown([&] {
                std::istringstream shown(run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Set Awake Timer$"}));
                return static_cast<bool>(std::getline(shown, dialog));
            })) {
            return false;
        }
        run("/usr/bin/xdotool", {"windowfocus", "--sync", dialog});
        return true;
    };
    ASSERT_TRUE(minutesWindow()) << "no window asked for the minutes";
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

    // The desktop's action interface (gapplication action com.mervadon.zolvat SetTimer) asks in the
    // same window, with its field and OK, and the answer is notified as the launcher's is.
    notifications.mock("ClearCalls");
    bus.call("com.mervadon.zolvat", "/com/mervadon/zolvat", "org.freedesktop.Application.ActivateAction",
             {"'SetTimer'", "@av []", "@a{sv} {}"});
    ASSERT_TRUE(minutesWindow()) << "the desktop's action asked for no minutes";
    run("/usr/bin/xdotool", {"type", "--delay", "100", "7"});
    run("/usr/bin/xdotool", {"key", "Return"});
    ASSERT_TRUE(testing::waitUntil([&] {
        const std::string calls = notifications.mock("GetMethodCalls", {"Notify"});
        return calls.find("Mission started for 7 minutes.") != std::string::npos ||
               calls.find("Zolvat could not start the timed mission safely.") != std::string::npos;
    })) << notifications.mock("GetMethodCalls", {"Notify"});

    ::kill(application->pid(), SIGTERM);
    expectCleanEnd();
}


// The real program with the panel's backlight behind logind, dragged by the X server's own pointer:
// the brightness slider of the menu-bar window (shown as a window without a tray) and of the
// cockpit, found where the accessibility bus says they are, is pressed, moved and released, and the
// panel keeps its level until the release and takes the released one then.
TEST_F(DesktopApplicationTests, TheBrightnessSliderOfBothTwinsIsDraggedAndThePanelTakesTheReleasedLevel) {
    ASSERT_TRUE(fs::exists("/usr/libexec/at-spi-bus-launcher")) << "the accessibility bus is missing: scripts/setup.sh installs it";
    if (!mountNamespacesAvailable()) GTEST_SKIP() << "this machine gives a test no mount namespace for a sysfs of its own";
    testing::PrivateMessageBus bus;
    sessionBus = bus.address();
    testing::BacklightFixture backlight;
    backlight.setLevels(100, 40);
    std::map<std::string, std::string> variables = environmentWithRuntimeFolder();
    AccessibilityTree accessibility(variables);
    ASSERT_TRUE(accessibility.isRunning()) << "the accessibility bus did not start";
    startApplicationWithBacklight(backlight.classFolder(), {{"XDG_RUNTIME_DIR", variables["XDG_RUNTIME_DIR"]},
                                                            {"DBUS_SYSTEM_BUS_ADDRESS", backlight.systemBus().address()},
                                                            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    std::optional<std::string> menuBar;
    ASSERT_TRUE(waitUntilShown([&] { return (menuBar = menuBarWindow()).has_value(); })) << "no window shows the menu-bar content";

    auto only = [&](const std::string& role, const std::string& name) { return accessibility.awaitOne(role, name); };
    const auto test = only("push button", "Test brightness control");
    ASSERT_TRUE(test) << "the menu-bar window offers no brightness test";
    // Without a window manager the window shown last lies on top: the cockpit, at the same place.
    xdotool({"windowraise", *menuBar});
    xdotool({"mousemove", std::to_string(test->centreX()), std::to_string(test->centreY()), "click", "1"});

    struct Twin {
        const char* name;
        double to;
    } twins[] = {{"menu-bar window", 0.75}, {"cockpit", 0.30}};
    std::vector<AccessibilityTree::Accessible> dragged;
    for (const Twin& twin : twins) {
        SCOPED_TRACE(twin.name);
        if (dragged.size() == 1) {
            std::istringstream shown(xdotool({"search", "--onlyvisible", "--name", "^Zolvat Cockpit$"}));
            std::string cockpit;
            ASSERT_TRUE(std::getline(shown, cockpit)) << "no cockpit shows";
            xdotool({"windowraise", cockpit});
            const auto energy = only("list item", "Energy");
            ASSERT_TRUE(energy) << "the cockpit offers no Energy section";
            xdotool({"mousemove", std::to_string(energy->centreX()), std::to_string(energy->centreY()), "click", "1"});
        }
        // This twin's slider: the one not dragged yet, brought into view by the wheel as a person
        // scrolls to it.
        std::optional<AccessibilityTree::Accessible> slider;
        auto findSlider = [&] {
            slider.reset();
            for (const auto& found : accessibility.find("slider", "Display 1 brightness")) {
                const bool met = std::any_of(dragged.begin(), dragged.end(), [&](const auto& before) { return before.x == found.x; });
                if (!met && found.width > 0) slider = found;
            }
            return slider.has_value();
        };
        ASSERT_TRUE(testing::waitUntil(findSlider, kProgramBound)) << "no brightness slider shows";
        constexpr int kShownBottom = 640;
        for (int turn = 0; turn < 20 && slider->y + slider->height > kShownBottom; ++turn) {
            xdotool({"mousemove", std::to_string(slider->centreX()), "400", "click", "--repeat", "5", "5"});
            ASSERT_TRUE(findSlider());
        }
        ASSERT_LE(slider->y + slider->height, kShownBottom) << "the slider did not come into view";
        // The thumb sits at the panel's level, half a thumb inside the track's ends; the track starts at
        // the first level, the lowest lit one.
        constexpr int kThumbHalf = 7;
        constexpr double kLowestLit = 0.01;
        auto at = [&](double value) {
            const double fraction = (value - kLowestLit) / (1 - kLowestLit);
            return slider->x + kThumbHalf + static_cast<int>(std::lround(fraction * (slider->width - 2 * kThumbHalf)));
        };
        const std::int64_t before = backlight.level();
        const int y = slider->centreY();
        xdotool({"mousemove", std::to_string(at(static_cast<double>(before) / 100)), std::to_string(y), "mousedown", "1"});
        constexpr int kMoves = 6;
        for (int move = 1; move <= kMoves; ++move) {
            const double fraction = static_cast<double>(before) / 100 + (twin.to - static_cast<double>(before) / 100) * move / kMoves;
            xdotool({"mousemove", std::to_string(at(fraction)), std::to_string(y)});
            EXPECT_EQ(backlight.level(), before) << "written before the release";
        }
        xdotool({"mouseup", "1"});
        const auto expected = std::llround(twin.to * 100);
        EXPECT_TRUE(testing::waitUntil([&] { return std::llabs(backlight.level() - expected) <= 1; }, kProgramBound))
            << "the panel shows " << backlight.level() << ", not the released " << expected;
        dragged.push_back(*slider);
    }
    ::kill(application->pid(), SIGTERM);
    expectCleanEnd();
}

// The real program's windows as assistive technology reads them over the desktop's accessibility
// bus: in the menu-bar window, the cockpit and the settings window each control a person reaches
// by Tab has a name.
TEST_F(DesktopApplicationTests, EveryControlOfTheShownWindowsIsNamedOnTheAccessibilityBus) {
    ASSERT_TRUE(fs::exists("/usr/libexec/at-spi-bus-launcher")) << "the accessibility bus is missing: scripts/setup.sh installs it";
    testing::PrivateMessageBus bus;
    sessionBus = bus.address();
    std::map<std::string, std::string> variables = environmentWithRuntimeFolder();
    AccessibilityTree accessibility(variables);
    ASSERT_TRUE(accessibility.isRunning()) << "the accessibility bus did not start";
    variables["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    application = std::make_unique<testing::ChildProcess>(testing::bundledApplication(), std::vector<std::string>{}, variables);
    std::optional<std::string> menuBar;
    ASSERT_TRUE(waitUntilShown([&] { return (menuBar = menuBarWindow()).has_value(); })) << "no window shows the menu-bar content";
    for (const auto& opening : {std::pair{"Open Cockpit", "^Zolvat Cockpit$"}, std::pair{"Settings", "^Zolvat Settings$"}}) {
        const std::string button = opening.first, title = opening.second;
        SCOPED_TRACE(button);
        xdotool({"windowraise", *menuBar});
        const auto shown = accessibility.awaitOne("push button", button);
        ASSERT_TRUE(shown) << "the menu-bar window offers no " << button;
        xdotool({"mousemove", std::to_string(shown->centreX()), std::to_string(shown->centreY()), "click", "1"});
        ASSERT_TRUE(waitUntilShown([&] { return !xdotool({"search", "--onlyvisible", "--name", title}).empty(); }));
    }
    const auto controls = accessibility.focusableControls();
    // The three windows' buttons, switches, fields and sidebar rows: far more than one window's.
    EXPECT_GT(controls.shown, 40);
    EXPECT_EQ(controls.unnamed, std::vector<std::string>{});
    ::kill(application->pid(), SIGTERM);
    expectCleanEnd();
}

}  // namespace
}  // namespace zolvat

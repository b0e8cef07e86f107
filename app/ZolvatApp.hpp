#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ZolvatApplicationDelegate.hpp"
#include "app/support/SupportCenterView.hpp"
#include "ui/Node.hpp"

namespace zolvat {

class MainLoop;
class SessionHistoryStore;
class UserDefaults;
class ZolvatController;
namespace platform {
class DesktopServices;
class LanguageModelService;
class LoginItemService;
class Pasteboard;
class ShortcutCommands;
class Workspace;
}  // namespace platform

// What the application is built on; everything is owned by the entry point and outlives the app.
struct ZolvatAppEnvironment {
    MainLoop& mainLoop;
    // The process's one controller, created but not started.
    ZolvatController& controller;
    UserDefaults& defaults;
    platform::DesktopServices& desktop;
    platform::LoginItemService& loginItems;
    platform::LanguageModelService& languageModel;
    // The running applications, which the cockpit's sentinel draft card offers as targets.
    platform::Workspace& workspace;
    // The session history the cockpit and settings windows read.
    const SessionHistoryStore& sessionHistory;
    std::string supportEmailAddress = SupportCenterEnvironment::kDefaultSupportEmailAddress;
    // The accessibility setting that asks for reduced motion.
    bool reduceMotion = false;
    // Where the settings window copies evidence: the desktop's clipboard; none means the
    // process's general pasteboard.
    platform::Pasteboard* pasteboard = nullptr;
    // The user's folder of lid-hook programs, which the hook editor names and opens; none: the
    // system's own Shortcuts.
    const platform::ShortcutCommands* hookPrograms = nullptr;
    // The application bundle, whose property list gives support the version and build.
    std::optional<std::filesystem::path> mainBundle = std::nullopt;
    // The folder of the person's local model files, which the settings name; none: the settings
    // offer no choice of model file.
    std::optional<std::filesystem::path> localModelsFolder = std::nullopt;
};

// The scenes the application declares, in order.
struct ZolvatScene {
    enum class Kind { window, menuBarExtra, settings };
    Kind kind;
    std::optional<std::string> identifier;
    std::string title;  // empty for the menu-bar extra (its label) and the settings window
    std::optional<double> defaultWidth;
    std::optional<double> defaultHeight;
};

// The application: its scenes (the cockpit and support windows, the menu-bar extra, the settings
// window), the "Mission" and "Support" menus, and the windows the desktop has open. It owns no
// mission logic: the first content shown starts the controller, the cockpit decides on the
// first-run sheet, and the quit hands the end of the process to the controller through the
// delegate. Main thread only.
class ZolvatApp {
public:
    static constexpr const char* kCockpitWindow = "cockpit";
    static constexpr const char* kSupportWindow = "support";
    static constexpr const char* kSettingsWindow = "settings";
    static constexpr const char* kOnboardingCompletedKey = "onboardingCompleted";

    explicit ZolvatApp(ZolvatAppEnvironment environment);
    ~ZolvatApp();
    ZolvatApp(const ZolvatApp&) = delete;
    ZolvatApp& operator=(const ZolvatApp&) = delete;

    static std::vector<ZolvatScene> scenes();
    ZolvatApplicationDelegate& delegate();

    // The application main routine: shows the first window scene, runs the main loop until the
    // application terminates, and returns 0.
    int run();
    // The desktop showing the first window scene at launch.
    void launch();
    // Ends the application: the delegate hears the will-terminate notice once, then the main
    // loop stops.
    void terminate(ApplicationTerminationCause cause = ApplicationTerminationCause::quit);

    // ---- Windows, as the desktop shows them ----
    // Opens the window of the scene, or brings it forward when it is open.
    void openWindow(const std::string& identifier);
    // Opens the settings window, on the approval an MCP agent waits for while there is one.
    void openSettings();
    void closeWindow(const std::string& identifier);
    // Open windows, the front one first.
    std::vector<std::string> openWindows() const;
    // The person opens the status item's window.
    void showMenuBarExtra();

    bool showOnboarding() const;

    // ---- What the scenes draw ----
    ui::Node cockpitContent() const;
    ui::Node supportContent() const;
    ui::Node menuBarContent() const;
    ui::Node settingsContent() const;
    // The status item in the system menu bar: a symbol in the status tint, with its
    // accessibility label.
    ui::Node statusLabel() const;
    // The "Mission" menu, then the "Support" menu.
    std::vector<ui::Node> commands() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zolvat

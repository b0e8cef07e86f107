/*
 * Keeps the windows the desktop has open together with the views behind them, and draws them as
 * node trees on request. Opening a window builds its view and puts its name at the front of a
 * list; closing one drops both. The content methods only read this shared state, so a window draws
 * empty until something has opened it. The cockpit and the menu-bar extra post the controller's
 * start to the main loop, and the cockpit's task also decides on the first-run sheet. Closures
 * that open windows hold the state weakly and do nothing once it is gone.
 */
#include "app/ZolvatApp.hpp"

#include <algorithm>

#include "app/OnboardingView.hpp"
#include "app/ZolvatController.hpp"
#include "app/ZolvatMissionCommands.hpp"
#include "app/ZolvatSupportCommands.hpp"
#include "app/cockpit/CockpitView.hpp"
#include "app/menubar/MenuBarView.hpp"
#include "app/settings/LocalModelSettingsSection.hpp"
#include "app/settings/SettingsView.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "base/UserDefaults.hpp"
#include "platform/DesktopServices.hpp"
#include "platform/ShortcutCommands.hpp"

namespace zolvat {

using ui::Node;

// Has to be owned by a shared_ptr: without one, weak_from_this gives an empty pointer and the
// callbacks made here would silently do nothing.
struct ZolvatApp::State : std::enable_shared_from_this<ZolvatApp::State> {
    explicit State(ZolvatAppEnvironment environment)
        : env(std::move(environment)), delegate(env.controller) {}

    // Declared before the delegate, whose construction reads env.controller; members are
    // initialized in declaration order.
    ZolvatAppEnvironment env;
    ZolvatApplicationDelegate delegate;
    std::vector<std::string> windows;  // front first
    // Observable: the start task decides it after the cockpit is on screen.
    Observable<bool> showOnboarding{false};
    bool terminated = false;
    // Each window's content keeps its own state while the window is open.
    std::unique_ptr<CockpitView> cockpit;
    // Outlives the sheet: closing it only turns showOnboarding false, and the view stays until
    // presentOnboarding replaces it or the state goes.
    std::unique_ptr<OnboardingView> onboarding;
    std::unique_ptr<SupportCenterView> support;
    std::unique_ptr<SettingsView> settings;
    std::unique_ptr<MenuBarView> menuBar;

    // The menus and the menu-bar view keep this closure, which may outlast the state; the lock
    // then fails and the call does nothing.
    ZolvatMissionCommands::OpenWindow windowOpener() {
        std::weak_ptr<State> weak = weak_from_this();
        return [weak](const std::string& identifier) {
            if (auto self = weak.lock()) self->openWindow(identifier);
        };
    }

    // Runs on the main loop once the content is on screen, as the start tasks of the cockpit
    // and the menu-bar extra do.
    void postStartTask(bool checksOnboarding) {
        // Every new cockpit and every showing of the extra posts a task, so the controller's
        // start() is reached more than once in a run and has to accept that.
        std::weak_ptr<State> weak = weak_from_this();
        env.mainLoop.post([weak, checksOnboarding] {
            auto self = weak.lock();
            if (!self) return;
            self->env.controller.start();
            // A sheet that is already up is left alone. If the cockpit is closed on the third step
            // and opened again, the same view is still there and the person continues on that step
            // instead of starting over.
            if (checksOnboarding && !self->showOnboarding && !self->env.defaults.boolForKey(kOnboardingCompletedKey)) {
                self->presentOnboarding();
            }
        });
    }

    void presentOnboarding() {
        std::weak_ptr<State> weak = weak_from_this();
        onboarding = std::make_unique<OnboardingView>(
            [weak](bool presented) {
                if (auto self = weak.lock()) self->showOnboarding.set(presented);
            },
            [weak] {
                // Until this key is true, the start task of a later run presents the sheet again.
                if (auto self = weak.lock()) self->env.defaults.set(kOnboardingCompletedKey, JSONValue(true));
            },
            env.defaults,
            [weak] {
                // Goes around the state's openSettings, whose reveal of a pending approval could
                // move the window off the tab that the step chose.
                if (auto self = weak.lock()) self->openWindow(kSettingsWindow);
            },
            env.reduceMotion);
        // Set last, so that an observer redrawing on this change finds the view already built;
        // cockpitContent presents the sheet only when both are there.
        showOnboarding.set(true);
    }

    // Each call builds a new environment, so the support window and the settings tab have separate
    // views over the same controller log and hardware helper.
    SupportCenterEnvironment supportEnvironment() {
        SupportCenterEnvironment support{env.mainLoop,      env.controller.supportLog(), env.controller.hardwareHelper(),
                                         env.languageModel, env.desktop,                 env.supportEmailAddress};
        support.applicationInfo = SupportApplicationInfo::current(env.mainBundle);
        return support;
    }

    // A name is listed at most once, and it is listed only after its view has been built. Opening
    // a window again keeps its view and whatever state that holds.
    void openWindow(const std::string& identifier) {
        auto open = std::find(windows.begin(), windows.end(), identifier);
        if (open != windows.end()) {
            // Moves one entry to the front and keeps the others in order: with cockpit, support,
            // settings open, asking for settings gives settings, cockpit, support.
            std::rotate(windows.begin(), open, open + 1);
            return;
        }
        if (identifier == kSupportWindow) {
            support = std::make_unique<SupportCenterView>(supportEnvironment());
        } else if (identifier == kSettingsWindow) {
            // Filled only with what the environment offers; parts left out keep the defaults of
            // ProvidedTabs. The support closure below holds a plain this, which relies on the
            // settings view being owned by this state and going no later than it.
            SettingsView::ProvidedTabs provided;
            // The settings window's Support tab is the same support center as the support window.
            provided.support = [this] { return std::make_shared<SupportCenterView>(supportEnvironment()); };
            if (env.pasteboard) provided.pasteboard = *env.pasteboard;
            if (env.hookPrograms != nullptr) {
                // Looked up once, when the window opens, and copied into the closure. Without a
                // folder the open action does nothing.
                auto folder = env.hookPrograms->folder();
                platform::DesktopServices* desktop = &env.desktop;
                provided.hookPrograms = {env.hookPrograms, [desktop, folder] {
                                             if (folder) desktop->openURL(folder->string(), {});
                                         }};
            }
            if (env.localModelsFolder) {
                // Shared with the closure below, so one section serves every redraw and keeps its
                // state for as long as the closure lives.
                auto section = std::make_shared<LocalModelSettingsSection>(env.defaults, env.languageModel,
                                                                           *env.localModelsFolder);
                provided.localModel = [section]() -> std::optional<ui::Node> { return section->body(); };
            }
            settings = std::make_unique<SettingsView>(env.controller, env.loginItems, env.sessionHistory,
                                                      ScenePhase::active, std::move(provided));
        } else if (identifier == kCockpitWindow) {
            std::weak_ptr<State> weak = weak_from_this();
            auto openSettings = [weak] {
                if (auto self = weak.lock()) self->openSettings();
            };
            cockpit = std::make_unique<CockpitView>(CockpitEnvironment{env.controller, env.mainLoop, env.languageModel,
                                                                       env.workspace, openSettings});
        } else {
            // Leaves before the insert, so openWindows never lists a name that has no view.
            return;  // no such scene
        }
        windows.insert(windows.begin(), identifier);
        // Reached only for a newly built cockpit, since bringing an open one forward returned
        // above. The posted task runs later, when the window is already listed.
        if (identifier == kCockpitWindow) postStartTask(true);
    }

    // The settings window, on the approval an MCP agent waits for while there is one.
    void openSettings() {
        openWindow(kSettingsWindow);
        // Also runs when the window was open before, so opening another approval notice still
        // turns it to the waiting request.
        if (settings) settings->revealPendingMCPApproval();
    }

    // A closed window loses its view, so opening it again starts with fresh state. Closing the
    // cockpit leaves the controller running and showOnboarding unchanged, and closing the last
    // window doesn't end the application. A name that isn't open is ignored.
    void closeWindow(const std::string& identifier) {
        auto open = std::find(windows.begin(), windows.end(), identifier);
        if (open == windows.end()) return;
        windows.erase(open);
        if (identifier == kCockpitWindow) cockpit.reset();
        if (identifier == kSupportWindow) support.reset();
        if (identifier == kSettingsWindow) settings.reset();
    }

    void terminate(ApplicationTerminationCause cause = ApplicationTerminationCause::quit) {
        if (terminated) return;
        // Set before the delegate is told, so a nested call returns at once and the first cause
        // stands: a Quit followed by the end of the login session is reported as quit only.
        terminated = true;
        delegate.applicationWillTerminate(cause);
        // Comes after the controller's termination routine, because stopping the loop lets run()
        // return.
        env.mainLoop.stop();
    }
};

ZolvatApp::ZolvatApp(ZolvatAppEnvironment environment) : state_(std::make_shared<State>(std::move(environment))) {
    // A click on a request's desktop notice shows its card, on the settings window's first tab.
    std::weak_ptr<State> weak = state_;
    // The controller outlives the application and may still call this handler afterwards, hence
    // the weak pointer.
    state_->env.controller.whenApprovalNoticeIsOpened([weak] {
        if (auto self = weak.lock()) self->openSettings();
    });
}

ZolvatApp::~ZolvatApp() = default;

std::vector<ZolvatScene> ZolvatApp::scenes() {
    using Kind = ZolvatScene::Kind;
    // The two window sizes are repeated as text in cockpitContent and supportContent; a change to
    // 1080 by 720 here has to be made there too.
    return {
        {Kind::window, kCockpitWindow, localizedString("Zolvat Cockpit"), 1080, 720},
        {Kind::window, kSupportWindow, localizedString("Zolvat Support"), 820, 760},
        {Kind::menuBarExtra, std::nullopt, {}, std::nullopt, std::nullopt},
        {Kind::settings, std::nullopt, {}, std::nullopt, std::nullopt},
    };
}

ZolvatApplicationDelegate& ZolvatApp::delegate() { return state_->delegate; }

int ZolvatApp::run() {
    // Only builds the cockpit and posts its start task; the controller starts when the loop below
    // gets to that task.
    launch();
    state_->env.mainLoop.run();
    return 0;
}

void ZolvatApp::launch() { openWindow(kCockpitWindow); }

void ZolvatApp::terminate(ApplicationTerminationCause cause) { state_->terminate(cause); }

void ZolvatApp::openWindow(const std::string& identifier) { state_->openWindow(identifier); }

void ZolvatApp::openSettings() { state_->openSettings(); }

void ZolvatApp::closeWindow(const std::string& identifier) { state_->closeWindow(identifier); }

std::vector<std::string> ZolvatApp::openWindows() const { return state_->windows; }

// The view is built on the first showing and then kept, so it holds its state between showings. It
// has no entry in the window list, and closeWindow can't drop it.
void ZolvatApp::showMenuBarExtra() {
    State& state = *state_;
    if (!state.menuBar) {
        std::weak_ptr<State> weak = state_;
        MenuBarView::ApplicationActions actions{state.windowOpener(),
                                                [weak] {
                                                    if (auto self = weak.lock()) self->openSettings();
                                                },
                                                [weak] {
                                                    if (auto self = weak.lock()) self->terminate();
                                                }};
        ZolvatController* controller = &state.env.controller;
        // Asked anew on each call, so the view sees the session of that moment; null means there
        // is none.
        MenuBarView::SentinelSessionSource sentinelSession = [controller]() -> const SentinelMonitoringSession* {
            const auto& session = controller->sentinelSession().value();
            return session ? &*session : nullptr;
        };
        state.menuBar = std::make_unique<MenuBarView>(state.env.controller, state.env.defaults, std::move(actions),
                                                      std::move(sentinelSession));
    }
    // Passes false because the first-run sheet hangs on the cockpit's window, which may not be
    // open now.
    state.postStartTask(false);
}

bool ZolvatApp::showOnboarding() const { return state_->showOnboarding.value(); }

Node ZolvatApp::cockpitContent() const {
    const State& state = *state_;
    Node content = state.cockpit ? state.cockpit->body() : ui::Group({});
    Node sheet = ui::Container(ui::NodeKind::sheet, {}, {});
    // The sheet node is part of the tree in every state and keeps its content after closing; this
    // flag alone tells whether it shows.
    sheet.isPresented = state.showOnboarding.value() && state.onboarding;
    if (state.onboarding) sheet.add(state.onboarding->body());
    // Keeps the sheet from being dismissed by a gesture, which would bypass the completion
    // callback and leave the key unset.
    sheet.id("cockpit.onboarding").set("interactiveDismissDisabled", "true");
    Node window = ui::Container(ui::NodeKind::window, localizedString("Zolvat Cockpit"),
                                ui::nodes(std::move(content), std::move(sheet)));
    window.id(kCockpitWindow).set("defaultWidth", "1080").set("defaultHeight", "720");
    return window;
}

Node ZolvatApp::supportContent() const {
    Node window = ui::Container(ui::NodeKind::window, localizedString("Zolvat Support"), {});
    if (state_->support) window.add(state_->support->body());
    window.id(kSupportWindow).set("defaultWidth", "820").set("defaultHeight", "760");
    return window;
}

Node ZolvatApp::menuBarContent() const {
    Node window = ui::Container(ui::NodeKind::window, {}, {});
    if (state_->menuBar) window.add(state_->menuBar->body());
    window.id("menuBarExtra").set("style", "window");
    return window;
}

Node ZolvatApp::settingsContent() const {
    Node window = ui::Container(ui::NodeKind::window, {}, {});
    if (state_->settings) window.add(state_->settings->body());
    window.id(kSettingsWindow);
    return window;
}

Node ZolvatApp::statusLabel() const {
    // An active mission is tested first and hides a thermal warning: with both true, the symbol is
    // bolt.fill and the label speaks of the mission. The accessibility label below has to test in
    // the same order, or symbol and words would disagree.
    const ClamshellStatus& status = state_->env.controller.appState().status.value();
    Node label = ui::Image(status.isActive()            ? "bolt.fill"
                           : status.isThermalWarning() ? "exclamationmark.triangle.fill"
                                                       : "bolt.slash");
    label.id("statusItem").foreground(MenuBarView::statusTint(status));
    label.label(localizedString(status.isActive()            ? "Zolvat — mission active, this Mac stays awake"
                                : status.isThermalWarning() ? "Zolvat — thermal warning"
                                                            : "Zolvat — no mission active"));
    return label;
}

std::vector<Node> ZolvatApp::commands() const {
    State& state = *state_;
    // Both command objects are temporaries; only the nodes from body() are returned, each menu
    // with its own window opener.
    return {ZolvatMissionCommands(state.env.controller, state.windowOpener()).body(),
            ZolvatSupportCommands(state.windowOpener(), state.env.desktop, state.env.supportEmailAddress).body()};
}

}  // namespace zolvat

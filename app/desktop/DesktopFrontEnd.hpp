#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/intents/QuickActions.hpp"
#include "base/BootTimeAlarm.hpp"
#include "base/ObservationTracking.hpp"
#include "ui/qt/NodeWindow.hpp"
#include "ui/qt/Symbols.hpp"

class QMenu;
class QMenuBar;
class QSystemTrayIcon;

namespace zolvat {
class MainLoop;
class ZolvatApp;
}  // namespace zolvat

namespace zolvat::desktop {

// The application on the desktop: the status icon in the tray, the menu-bar window it opens,
// the scenes' windows with the application menus, all drawn from the application's view trees.
// It drives the application's main loop from the toolkit's: posted tasks and timers run when
// due. A window draws again when a value its view read changes or its timeline ticks, and every
// window after a control has run; the tray icon and the menus likewise follow what they read.
class DesktopFrontEnd : public QObject, private ui::qt::RenderHost {
public:
    struct Options {
        std::filesystem::path symbolsFolder;
        // Whether the desktop shows a tray; none asks the desktop.
        std::optional<bool> trayAvailable;
    };

    DesktopFrontEnd(ZolvatApp& app, MainLoop& loop, Options options);
    ~DesktopFrontEnd() override;

    // Launches the application: its first window, the status icon, and where no tray shows the
    // icon, the menu-bar content in a window of its own.
    void start();
    // Runs until the application terminates; returns the exit status.
    int exec();

    // The person starts the program again while it runs.
    void showMenuBarWindow();
    // The person clicks the status icon: it opens the menu-bar window, or closes the one it opened.
    void toggleMenuBarWindow();
    // The answer of one of the application's own quick actions, in a small window of its own that
    // takes the place of the previous answer's.
    void showQuickActionResult(const QuickActionResult& result);
    // Draws whatever may have changed: windows opened or closed, views whose values changed.
    void render();
    // Runs the loop's work and the toolkit's events until both are idle, then redraws.
    void settle();

    ui::qt::NodeWindow* window(const std::string& identifier) const;
    ui::qt::NodeWindow* menuBarWindow() const { return menuBar_; }
    ui::qt::NodeWindow* quickActionResultWindow() const { return quickActionResult_; }

    // Shows `content` in a dialog window of its own titled `title`, above the others and redrawn
    // with them, its first field ready for typing; `closedByPerson` runs when the person closes it.
    // It stays until `closeDialog`.
    ui::qt::NodeWindow* presentDialog(const std::string& title, std::function<ui::Node()> content,
                                      std::function<void()> closedByPerson);
    // Takes the dialog away; it is deleted once the toolkit's loop comes back to it.
    void closeDialog(ui::qt::NodeWindow* dialog);
    const std::vector<QPointer<ui::qt::NodeWindow>>& dialogs() const { return dialogs_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    // The status icon's context menu; none without a tray.
    QMenu* trayMenu() const { return trayMenu_.get(); }
    bool showsTray() const { return tray_ != nullptr; }
    // What could not be drawn, each once.
    const std::vector<std::string>& issues() const { return issues_; }

private:
    void drain();
    void scheduleRender();
    // RenderHost, for the menus the front end draws itself. A control ran: every view may show
    // something else now.
    void afterAction() override;
    void report(const std::string& issue) override;
    const ui::qt::Symbols& symbols() const override { return symbols_; }
    QWidget* window() override { return nullptr; }
    void openSettings();
    void refreshTrayMenu(const ui::Node& missionCommands);
    void syncWindows();
    // Closes the quick action's answer window once what it tells no longer holds.
    void closeQuickActionResultThatNoLongerHolds();
    ui::qt::NodeWindow* makeWindow(std::function<ui::Node()> content, Qt::WindowFlags flags);
    void installMenus(ui::qt::NodeWindow* window);
    void addSectionCommands(ui::qt::NodeWindow* window);
    void refreshMenus();
    void refreshTray();

    ZolvatApp& app_;
    MainLoop& loop_;
    ui::qt::Symbols symbols_;
    Options options_;
    std::map<std::string, QPointer<ui::qt::NodeWindow>> windows_;
    QPointer<ui::qt::NodeWindow> menuBar_;
    QPointer<ui::qt::NodeWindow> quickActionResult_;
    std::function<bool()> quickActionResultHolds_;
    std::vector<QPointer<ui::qt::NodeWindow>> dialogs_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QMenu> trayMenu_;
    // Since the menu-bar window closed because the person turned elsewhere, as a click on the icon does.
    QElapsedTimer menuBarDeactivated_;
    std::vector<QPointer<QMenuBar>> menuBars_;
    // The loop's next deadline, on its own boot-time clock: a timer due while the machine slept
    // runs at the wake, not as late as the time slept, as a toolkit timer would.
    BootTimeAlarm wakeAlarm_;
    QSocketNotifier* wakeAlarmNotifier_ = nullptr;
    std::atomic<bool> renderQueued_{false};
    std::atomic<bool> trayStale_{true};
    std::atomic<bool> menusStale_{true};
    std::vector<std::string> issues_;
    std::set<std::string> reported_;
    int exitStatus_ = 0;
    // Last, so that no change posts to a front end being taken down.
    std::unique_ptr<ObservationScope> trayObservation_;
    std::unique_ptr<ObservationScope> menusObservation_;
};

}  // namespace zolvat::desktop

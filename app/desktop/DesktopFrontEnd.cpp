#include "app/desktop/DesktopFrontEnd.hpp"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "app/ZolvatApp.hpp"
#include "app/intents/QuickActionResultView.hpp"
#include "base/MainLoop.hpp"
#include "ui/Query.hpp"
#include "ui/qt/MenuBuilder.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::desktop {

using ui::Node;
using ui::qt::MenuBuilder;
using ui::qt::NodeWindow;
using ui::qt::WindowServices;

namespace {

constexpr int kMenuBarWindowWidth = 360;
constexpr int kQuickActionResultWidth = 360;

QString frontEndQString(const std::string& text) { return QString::fromStdString(text); }

// Escape closes a window that shows a glance and asks nothing, as a pop-up closes.
void closeOnEscape(QWidget* window) {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, window, [window] { window->close(); });
}

// Runs an editing command on the focused text control, as the Edit menu's items do.
void editFocused(const char* command) {
    QWidget* focused = QApplication::focusWidget();
    if (qobject_cast<QLineEdit*>(focused) || qobject_cast<QPlainTextEdit*>(focused)) {
        QMetaObject::invokeMethod(focused, command);
    }
}

}  // namespace

DesktopFrontEnd::DesktopFrontEnd(ZolvatApp& app, MainLoop& loop, Options options)
    : app_(app), loop_(loop), symbols_(options.symbolsFolder), options_(std::move(options)) {
    // The loop may be woken from any thread; the toolkit's loop then runs its work.
    loop_.setWakeHandler([this] {
        QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
    });
    wakeAlarmNotifier_ = new QSocketNotifier(wakeAlarm_.descriptor(), QSocketNotifier::Read, this);
    connect(wakeAlarmNotifier_, &QSocketNotifier::activated, this, [this] {
        wakeAlarm_.acknowledge();
        drain();
    });
    trayObservation_ = std::make_unique<ObservationScope>([this] {
        trayStale_ = true;
        scheduleRender();
    });
    menusObservation_ = std::make_unique<ObservationScope>([this] {
        menusStale_ = true;
        scheduleRender();
    });
}

DesktopFrontEnd::~DesktopFrontEnd() {
    loop_.setWakeHandler({});
    // Before the alarm's descriptor closes.
    delete wakeAlarmNotifier_;
    trayObservation_.reset();
    menusObservation_.reset();
    for (auto& [identifier, window] : windows_) delete window.data();
    delete menuBar_.data();
    delete quickActionResult_.data();
    for (auto& dialog : dialogs_) delete dialog.data();
    delete tray_;
}

void DesktopFrontEnd::report(const std::string& issue) {
    if (!reported_.insert(issue).second) return;
    issues_.push_back(issue);
    std::cerr << "Zolvat: cannot draw: " << issue << '\n';
}

void DesktopFrontEnd::start() {
    const bool trayAvailable = options_.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    if (trayAvailable) {
        tray_ = new QSystemTrayIcon(this);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) toggleMenuBarWindow();
        });
        refreshTray();
        tray_->show();
    }
    app_.launch();
    // Without a tray the application is never invisible: the menu-bar content opens as a window.
    if (!trayAvailable) showMenuBarWindow();
    render();
}

int DesktopFrontEnd::exec() {
    start();
    drain();
    QApplication::exec();
    return exitStatus_;
}

void DesktopFrontEnd::drain() {
    loop_.runUntilIdle();
    if (loop_.takeStopRequest()) {
        // Queued, so the toolkit's loop ends even when the stop came before that loop ran (a quit
        // signal during the start): an exit asked for then does nothing, and the program ran on.
        QMetaObject::invokeMethod(this, [this] { QCoreApplication::exit(exitStatus_); }, Qt::QueuedConnection);
        return;
    }
    // A loop on virtual time moves only when its owner advances it.
    if (!loop_.isVirtual()) {
        const std::optional<double> next = loop_.secondsUntilWake();
        wakeAlarm_.set(next ? std::optional(std::chrono::duration<double>(*next)) : std::nullopt);
    }
    // Windows the application opened or closed meanwhile; what their views read tells them to redraw.
    syncWindows();
}

void DesktopFrontEnd::scheduleRender() {
    if (renderQueued_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
}

void DesktopFrontEnd::afterAction() {
    for (auto& [identifier, window] : windows_) {
        if (window) window->invalidate();
    }
    if (menuBar_) menuBar_->invalidate();
    for (auto& dialog : dialogs_) {
        if (dialog) dialog->invalidate();
    }
    trayStale_ = true;
    menusStale_ = true;
    scheduleRender();
}

void DesktopFrontEnd::settle() {
    for (int round = 0; round < 20; ++round) {
        loop_.runUntilIdle();
        QCoreApplication::processEvents();
        render();
        QCoreApplication::processEvents();
    }
}

NodeWindow* DesktopFrontEnd::makeWindow(std::function<Node()> content, Qt::WindowFlags flags) {
    WindowServices services{symbols_, [this](const std::string& issue) { report(issue); }, [this] { afterAction(); }};
    return new NodeWindow(std::move(content), std::move(services), nullptr, flags);
}

NodeWindow* DesktopFrontEnd::window(const std::string& identifier) const {
    auto found = windows_.find(identifier);
    return found == windows_.end() ? nullptr : found->second.data();
}

void DesktopFrontEnd::toggleMenuBarWindow() {
    // The click that closed the window by taking the focus from it arrives just after.
    constexpr qint64 kClickAfterDeactivationMilliseconds = 400;
    const bool justClosed = menuBarDeactivated_.isValid() && menuBarDeactivated_.elapsed() < kClickAfterDeactivationMilliseconds;
    menuBarDeactivated_.invalidate();
    if (menuBar_ && (menuBar_->isVisible() || justClosed)) {
        menuBar_->hide();
        return;
    }
    showMenuBarWindow();
}

void DesktopFrontEnd::openSettings() {
    app_.openSettings();
    afterAction();
}

ui::qt::NodeWindow* DesktopFrontEnd::presentDialog(const std::string& title, std::function<ui::Node()> content,
                                                   std::function<void()> closedByPerson) {
    ui::qt::NodeWindow* dialog = makeWindow(std::move(content), Qt::Dialog | Qt::WindowStaysOnTopHint);
    dialog->setWindowTitle(QString::fromStdString(title));
    dialog->onClose = [this, closedByPerson = std::move(closedByPerson)] {
        if (closedByPerson) closedByPerson();
        scheduleRender();
    };
    dialog->render();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    if (auto* field = dialog->findChild<QLineEdit*>()) field->setFocus();
    dialogs_.push_back(dialog);
    return dialog;
}

void DesktopFrontEnd::closeDialog(ui::qt::NodeWindow* dialog) {
    auto found = std::find(dialogs_.begin(), dialogs_.end(), dialog);
    if (found == dialogs_.end()) return;
    dialogs_.erase(found);
    // Later, as this may run inside the window's own button or close handler.
    dialog->hide();
    dialog->deleteLater();
}

void DesktopFrontEnd::showMenuBarWindow() {
    app_.showMenuBarExtra();
    if (!menuBar_) {
        const bool popup = tray_ != nullptr;
        menuBar_ = makeWindow([this] { return app_.menuBarContent(); },
                              popup ? Qt::Tool | Qt::FramelessWindowHint : Qt::Window);
        menuBar_->setWindowTitle("Zolvat");
        menuBar_->setFixedWidth(kMenuBarWindowWidth);
        // Beside the status icon, it closes once the person turns to another window.
        if (popup) {
            menuBar_->onDeactivate = [this] {
                menuBar_->hide();
                menuBarDeactivated_.start();
            };
        }
        closeOnEscape(menuBar_);
        menuBar_->render();
    } else {
        menuBar_->render();
    }
    const QSize size = menuBar_->sizeHint();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const int height = std::min(std::max(size.height(), 200), available.height() - 40);
    menuBar_->resize(kMenuBarWindowWidth, height);
    if (tray_) {
        const QRect icon = tray_->geometry();
        QPoint at = icon.isValid() ? QPoint(icon.center().x() - kMenuBarWindowWidth / 2, icon.bottom() + 6)
                                   : QPoint(available.right() - kMenuBarWindowWidth - 12, available.top() + 12);
        if (icon.isValid() && icon.center().y() > available.center().y()) at.setY(icon.top() - height - 6);
        at.setX(std::clamp(at.x(), available.left() + 4, available.right() - kMenuBarWindowWidth - 4));
        at.setY(std::clamp(at.y(), available.top() + 4, std::max(available.top() + 4, available.bottom() - height - 4)));
        menuBar_->move(at);
    }
    menuBar_->show();
    menuBar_->raise();
    menuBar_->activateWindow();
    scheduleRender();
}

void DesktopFrontEnd::showQuickActionResult(const QuickActionResult& result) {
    delete quickActionResult_.data();
    quickActionResultHolds_ = result.stillHolds;
    quickActionResult_ = makeWindow(
        [this, result] {
            // An action's answer closes once the mission it tells of has changed (started, ended or
            // replaced by another route), rather than claim what no longer holds; the drawing reads
            // the mission, so it is asked again at every change.
            if (result.stillHolds && !result.stillHolds()) {
                QMetaObject::invokeMethod(this, [this] { closeQuickActionResultThatNoLongerHolds(); }, Qt::QueuedConnection);
            }
            // A reading answer is read again at every drawing, which follows what it reads.
            std::optional<QuickActionResult> current = result.readAgain ? result.readAgain() : std::nullopt;
            Node window = ui::Container(ui::NodeKind::window, {}, {});
            window.add(QuickActionResultView(current ? std::move(*current) : result).body());
            window.id(QuickActionResultView::kWindowIdentifier);
            return window;
        },
        Qt::Window);
    quickActionResult_->setWindowTitle(QString::fromStdString(result.title));
    closeOnEscape(quickActionResult_);
    quickActionResult_->setFixedWidth(kQuickActionResultWidth);
    quickActionResult_->render();
    // As tall as its content at its width, so a name or a dialog that wraps is shown whole.
    quickActionResult_->resize(kQuickActionResultWidth, std::max(quickActionResult_->sizeHint().height(),
                                                                 quickActionResult_->heightForWidth(kQuickActionResultWidth)));
    quickActionResult_->show();
    quickActionResult_->raise();
    quickActionResult_->activateWindow();
}

void DesktopFrontEnd::closeQuickActionResultThatNoLongerHolds() {
    if (!quickActionResult_ || !quickActionResultHolds_ || quickActionResultHolds_()) return;
    delete quickActionResult_.data();
    quickActionResultHolds_ = nullptr;
}

void DesktopFrontEnd::syncWindows() {
    const std::vector<std::string> open = app_.openWindows();
    // Windows the application closed.
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (std::find(open.begin(), open.end(), it->first) == open.end()) {
            delete it->second.data();
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
    // Windows it opened, the front one last so it ends up in front.
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        const std::string identifier = *it;
        if (windows_.contains(identifier) && windows_[identifier]) continue;
        std::function<Node()> content;
        if (identifier == ZolvatApp::kCockpitWindow) content = [this] { return app_.cockpitContent(); };
        else if (identifier == ZolvatApp::kSupportWindow) content = [this] { return app_.supportContent(); };
        else if (identifier == ZolvatApp::kSettingsWindow) content = [this] { return app_.settingsContent(); };
        else {
            report("no window draws the scene \"" + identifier + "\"");
            continue;
        }
        NodeWindow* window = makeWindow(std::move(content), Qt::Window);
        window->onClose = [this, identifier] {
            app_.closeWindow(identifier);
            afterAction();
        };
        if (identifier == ZolvatApp::kSettingsWindow) {
            window->setWindowTitle(tr("Zolvat Settings"));
            // Wide enough for its widest tab, the support center beside the sidebar, so that no
            // tab widens the window it opens in.
            window->resize(900, 620);
        }
        installMenus(window);
        window->render();
        // Once drawn, its Window menu offers the sections its sidebar lists.
        addSectionCommands(window);
        window->show();
        window->raise();
        windows_[identifier] = window;
    }
    if (!open.empty()) {
        if (NodeWindow* front = window(open.front()); front && QApplication::activeWindow() != front && !front->isActiveWindow()) {
            if (front->property("zolvatFront").toBool() == false) {
                for (auto& [identifier, window] : windows_) {
                    if (window) window->setProperty("zolvatFront", false);
                }
                front->setProperty("zolvatFront", true);
                front->raise();
                front->activateWindow();
            }
        }
    }
}

void DesktopFrontEnd::installMenus(NodeWindow* window) {
    auto* bar = new QMenuBar(window);
    static_cast<QVBoxLayout*>(window->layout())->setMenuBar(bar);
    menuBars_.push_back(bar);
    QMenu* application = bar->addMenu(tr("Zolvat"));
    QAction* settings = application->addAction(tr("Settings…"), [this] { openSettings(); });
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    application->addSeparator();
    QAction* quit = application->addAction(tr("Quit Zolvat"), [this] { app_.terminate(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setObjectName("commands.quit");
    QMenu* edit = bar->addMenu(tr("Edit"));
    for (auto [title, key, command] : {std::tuple{"Undo", QKeySequence::Undo, "undo"}, std::tuple{"Redo", QKeySequence::Redo, "redo"},
                                       std::tuple{"Cut", QKeySequence::Cut, "cut"}, std::tuple{"Copy", QKeySequence::Copy, "copy"},
                                       std::tuple{"Paste", QKeySequence::Paste, "paste"},
                                       std::tuple{"Select All", QKeySequence::SelectAll, "selectAll"}}) {
        QAction* action = edit->addAction(tr(title), [command = command] { editFocused(command); });
        action->setShortcut(key);
        // The text controls take these keys themselves while they have the focus.
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    bar->setProperty("zolvatCommandsAt", bar->actions().size());
    // The new bar's application menus are drawn with the others'.
    menusStale_ = true;
    QMenu* windowMenu = bar->addMenu(tr("Window"));
    windowMenu->addAction(tr("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), window, [window] { window->showMinimized(); });
    windowMenu->addAction(tr("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), window, [window] { window->close(); });
    windowMenu->setObjectName("window.menu");
    refreshMenus();
}

// A window whose sidebar lists its sections offers each in its Window menu, the first nine under
// Ctrl+1 to Ctrl+9, as desktop applications do; the item chooses the section as the sidebar does.
void DesktopFrontEnd::addSectionCommands(NodeWindow* window) {
    auto sidebarOf = [](const Node& tree) {
        return ui::findNode(tree, [](const Node& node) {
            return node.kind == ui::NodeKind::picker && node.property("style") == "sidebarList";
        });
    };
    const Node* sidebar = sidebarOf(window->tree());
    auto* windowMenu = window->findChild<QMenu*>("window.menu");
    if (!sidebar || !windowMenu) return;
    windowMenu->addSeparator();
    int position = 0;
    for (const Node& section : sidebar->children) {
        QAction* action = windowMenu->addAction(frontEndQString(section.text));
        action->setObjectName(frontEndQString("window.section." + section.value));
        if (++position <= 9) action->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + position)));
        connect(action, &QAction::triggered, window, [this, window, sidebarOf, value = section.value] {
            // The latest body's sidebar, whose callback knows the view's state now.
            const Node* current = sidebarOf(window->tree());
            if (!current || !current->onChange) return;
            current->onChange(value);
            afterAction();
        });
    }
}

void DesktopFrontEnd::refreshMenus() {
    if (!menusStale_) return;
    menusStale_ = false;
    const std::vector<Node> commands = menusObservation_->track([this] { return app_.commands(); });
    if (!commands.empty()) refreshTrayMenu(commands.front());
    for (const QPointer<QMenuBar>& bar : menuBars_) {
        if (!bar) continue;
        // The "Mission" and "Support" menus stand after "Edit", and follow the application's state.
        std::vector<QMenu*> menus;
        for (QAction* action : bar->actions()) {
            if (action->property("zolvatCommand").toBool()) menus.push_back(action->menu());
        }
        bool open = false;
        for (QMenu* menu : menus) open = open || (menu && menu->isVisible());
        if (open) {
            // Drawn once the person has closed it.
            menusStale_ = true;
            continue;
        }
        for (QMenu* menu : menus) delete menu;
        QAction* before = bar->actions().value(bar->actions().size() - 1);
        auto* host = static_cast<NodeWindow*>(bar->parentWidget());
        for (const Node& command : commands) {
            auto* menu = new QMenu(bar);
            MenuBuilder(*host, [this] { afterAction(); }).fill(menu, command);
            QAction* entry = bar->insertMenu(before, menu);
            entry->setProperty("zolvatCommand", true);
        }
    }
}

void DesktopFrontEnd::refreshTrayMenu(const Node& missionCommands) {
    if (!tray_) return;
    if (trayMenu_ && trayMenu_->isVisible()) {
        menusStale_ = true;
        return;
    }
    // The mission's own actions, then the application's.
    auto menu = std::make_unique<QMenu>();
    MenuBuilder(*this, [this] { afterAction(); }).fill(menu.get(), missionCommands);
    menu->setObjectName("tray.menu");
    menu->addSeparator();
    menu->addAction(tr("Settings…"), [this] { openSettings(); })->setObjectName("tray.settings");
    menu->addAction(tr("Quit Zolvat"), [this] { app_.terminate(); })->setObjectName("tray.quit");
    tray_->setContextMenu(menu.get());
    trayMenu_ = std::move(menu);
}

void DesktopFrontEnd::refreshTray() {
    if (!tray_ || !trayStale_) return;
    trayStale_ = false;
    const Node label = trayObservation_->track([this] { return app_.statusLabel(); });
    const QColor tint = ui::qt::colourFor(label.property("foregroundStyle").empty() ? "primary" : label.property("foregroundStyle"),
                                  QApplication::palette())
                            .value_or(Qt::darkGray);
    if (auto icon = symbols_.icon(label.symbol)) {
        tray_->setIcon(QIcon(ui::qt::tintedPixmap(*icon, 64, tint)));
    } else {
        report("unknown symbol \"" + label.symbol + "\"");
    }
    tray_->setToolTip(frontEndQString(label.accessibilityLabel));
}

void DesktopFrontEnd::render() {
    renderQueued_ = false;
    syncWindows();
    for (auto& [identifier, window] : windows_) {
        if (window) window->render();
    }
    if (menuBar_ && menuBar_->isVisible()) menuBar_->render();
    for (auto& dialog : dialogs_) {
        if (dialog) dialog->render();
    }
    refreshMenus();
    refreshTray();
}

}  // namespace zolvat::desktop

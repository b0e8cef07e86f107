#include "app/desktop/DesktopApplication.hpp"

#include <QApplication>
#include <QIcon>
#include <QThreadPool>

#include <cstdlib>

#include "app/desktop/DesktopFrontEnd.hpp"
#include "app/desktop/DesktopPlatform.hpp"
#include "app/desktop/IntentParameterDialogs.hpp"
#include "app/desktop/ShutdownConfirmationWindow.hpp"

namespace zolvat::desktop {

struct DesktopApplication::State {
    State(int& argc, char** argv) : application(argc, argv) {}
    QApplication application;
    DesktopClipboard clipboard;
    DesktopFrontEnd* frontEnd = nullptr;  // while `run` draws
    IntentParameterDialogs intentParameters;
};

bool DesktopApplication::isDisplayAvailable() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

DesktopApplication::DesktopApplication(int& argc, char** argv) : state_(std::make_unique<State>(argc, argv)) {
    QApplication::setApplicationName("Zolvat");
    QApplication::setDesktopFileName("Zolvat");
    // The windows stay when the last one closes: the application lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") QIcon::setThemeName("Adwaita");
    // The toolkit spreads the painting of large areas over its thread pool, whose threads end after
    // 30 s idle: a window repainted once a minute at rest started and ended them every time. Kept,
    // they are started once and sleep between repaints.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
}

DesktopApplication::~DesktopApplication() = default;

platform::Pasteboard& DesktopApplication::pasteboard() { return state_->clipboard; }

std::unique_ptr<platform::DesktopServices> DesktopApplication::makeDesktopServices(
    MainLoop& loop, std::unique_ptr<platform::DesktopServices> tools) {
    return std::make_unique<ToolkitDesktopServices>(loop, std::move(tools));
}

std::unique_ptr<platform::ShutdownConfirmationPrompt> DesktopApplication::makeShutdownConfirmation(MainLoop& loop) {
    return std::make_unique<ShutdownConfirmationWindow>(loop, ui::qt::Symbols::bundledFolderOfRunningProgram());
}

int DesktopApplication::run(ZolvatApp& app, MainLoop& loop) {
    DesktopFrontEnd frontEnd(app, loop, {ui::qt::Symbols::bundledFolderOfRunningProgram(), std::nullopt});
    state_->frontEnd = &frontEnd;
    state_->intentParameters.attach(&frontEnd);
    const int status = frontEnd.exec();
    state_->intentParameters.attach(nullptr);
    state_->frontEnd = nullptr;
    return status;
}

IntentParameterAsking& DesktopApplication::intentParameterAsking() { return state_->intentParameters; }

void DesktopApplication::showMenuBarWindow() {
    if (state_->frontEnd != nullptr) state_->frontEnd->showMenuBarWindow();
}

void DesktopApplication::showQuickActionResult(const QuickActionResult& result) {
    if (state_->frontEnd != nullptr) state_->frontEnd->showQuickActionResult(result);
}

}  // namespace zolvat::desktop

#include "app/desktop/DisplayLossWatch.hpp"

#include <QtGlobal>

#include <array>
#include <utility>

namespace zolvat::desktop {

namespace {

// The toolkit's X11 and Wayland backends say these just before they end the process.
constexpr std::array<std::string_view, 2> kDisplayGoneWarnings{"The X11 connection broke",
                                                               "The Wayland connection broke"};

struct Watching {
    std::function<void()> displayLost;
    QtMessageHandler previous = nullptr;
    bool told = false;
};
Watching* watching = nullptr;

void hear(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (watching == nullptr) return;
    // The toolkit hands back its own default when nothing was installed before.
    watching->previous(type, context, message);
    if (watching->told || type != QtWarningMsg) return;
    if (!DisplayLossWatch::saysTheDisplayIsGone(message.toStdString())) return;
    // Once: what the handler does may make the toolkit say it again.
    watching->told = true;
    watching->displayLost();
}

}  // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> displayLost) {
    watching = new Watching{std::move(displayLost)};
    watching->previous = qInstallMessageHandler(&hear);
}

DisplayLossWatch::~DisplayLossWatch() {
    Watching* ended = std::exchange(watching, nullptr);
    qInstallMessageHandler(ended->previous);
    delete ended;
}

bool DisplayLossWatch::saysTheDisplayIsGone(std::string_view message) {
    for (std::string_view warning : kDisplayGoneWarnings) {
        if (message.starts_with(warning)) return true;
    }
    return false;
}

}  // namespace zolvat::desktop

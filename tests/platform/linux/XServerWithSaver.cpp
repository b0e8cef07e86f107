/*
 * Starts a private Xvfb, opens a connection to it and reads its screen saver state over that
 * connection. The constructor sets name_ only once the connection is open, so a test checks name()
 * before it calls the saver methods, which need display_.
 */
#include "tests/platform/linux/XServerWithSaver.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <csignal>
#include <vector>

#include "tests/support/ChildProcess.hpp"

namespace zolvat::testing {

namespace {

Display* asDisplay(void* display) { return static_cast<Display*>(display); }

XScreenSaverInfo saverInfo(void* display) {
    XScreenSaverInfo info{};
    // The zeroed info stays as it is if the server lacks the extension, which reads as a saver
    // that is off.
    XScreenSaverQueryInfo(asDisplay(display), DefaultRootWindow(asDisplay(display)), &info);
    return info;
}

}  // namespace

XServerWithSaver::XServerWithSaver(std::chrono::seconds timeout) {
    // A display number no other server holds, printed once it accepts connections.
    server_ = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    if (!server_->waitForOutputLines(1, std::chrono::seconds(120))) return;
    // stoi stops at the line's end, so "99\n" becomes ":99".
    const std::string name = ":" + std::to_string(std::stoi(server_->outputSoFar()));
    display_ = XOpenDisplay(name.c_str());
    if (display_ == nullptr) return;
    name_ = name;
    XSetScreenSaver(asDisplay(display_), static_cast<int>(timeout.count()), 0, DontPreferBlanking, AllowExposures);
    resetSaver();
}

XServerWithSaver::~XServerWithSaver() {
    // Closed while the server still runs, as Xlib ends the whole process when it finds a
    // connection broken.
    if (display_ != nullptr) XCloseDisplay(asDisplay(display_));
    ::kill(server_->pid(), SIGTERM);
    server_->finish(std::chrono::seconds(20));
}

void XServerWithSaver::resetSaver() {
    XForceScreenSaver(asDisplay(display_), ScreenSaverReset);
    // Waits until the server has handled the reset, so that a later query cannot see the old
    // state.
    XSync(asDisplay(display_), False);
}

bool XServerWithSaver::saverIsOn() const { return saverInfo(display_).state == ScreenSaverOn; }

std::chrono::milliseconds XServerWithSaver::idleTime() const {
    return std::chrono::milliseconds(saverInfo(display_).idle);
}

}  // namespace zolvat::testing

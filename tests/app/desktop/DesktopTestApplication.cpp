/*
 * Builds one QApplication inside a static initializer on the first call and returns that same
 * object on every later call.
 */
#include "tests/app/desktop/DesktopTestApplication.hpp"

#include <QApplication>
#include <QIcon>

#include <cstdlib>

namespace zolvat::testing {

QApplication& desktopTestApplication() {
    static QApplication* shared = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps references to argc and argv, so both must outlive it.
        static int argc = 1;
        static char name[] = "desktop_tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        QIcon::setThemeName("Adwaita");
        return made;
    }();
    return *shared;
}

}  // namespace zolvat::testing

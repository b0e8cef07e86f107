/*
 * Builds a QApplication once and never deletes it, using the offscreen platform unless
 * QT_QPA_PLATFORM is already set.
 */
#include "tests/ui/qt/RendererTestApplication.hpp"

#include <QApplication>

#include <cstdlib>

namespace zolvat::ui::qt::testing {

QApplication& rendererTestApplication() {
    static QApplication* shared = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps referring to argc and argv, so they are static to outlive this
        // lambda.
        static int argc = 1;
        static char name[] = "qt_renderer_tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return made;
    }();
    return *shared;
}

}  // namespace zolvat::ui::qt::testing

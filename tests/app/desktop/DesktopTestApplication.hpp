#pragma once

class QApplication;

namespace zolvat::testing {

// The one toolkit application of the desktop tests, drawing offscreen; made on first use.
QApplication& desktopTestApplication();

}  // namespace zolvat::testing

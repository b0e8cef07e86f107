#pragma once

class QApplication;

namespace zolvat::ui::qt::testing {

// The one toolkit application of the renderer's tests, drawing offscreen; made on first use.
QApplication& rendererTestApplication();

}  // namespace zolvat::ui::qt::testing

#pragma once

class QWidget;

namespace zolvat::ui::qt {

// Assistive technology reads the drawn controls as the screen shows them where the toolkit's own
// reading differs: a pop-up choice is named by its title, not by the option it shows; a menu or a
// list popped up over a window is found among the application's windows while it shows; a row that
// takes the focus itself reads as an item of its list; a scrolling area is a pane named by its
// window. Installed once, before the first window.
void readControlsAsDrawn();

// Whether a row of a list holds no control that Tab reaches; such a row takes the focus itself,
// so the keys meant for it (Delete) reach it. The row is read as an item of its list.
enum class RowFocus { byItsControls, byTheRow };
void setRowFocus(QWidget& row, RowFocus focus);

}  // namespace zolvat::ui::qt

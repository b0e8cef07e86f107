#pragma once

// What a hand does to the real widgets, through the toolkit's test events: a slider's thumb pressed,
// moved along its track and released, a click, a key.

#include <QPoint>

#include <functional>
#include <optional>

class QSlider;
class QWidget;

namespace zolvat::ui::qt::testing {

// Where the thumb of `slider` is, and the point of its track at `fraction` of its length.
QPoint thumbCentre(const QSlider& slider);
QPoint trackPoint(const QSlider& slider, double fraction);

// A drag of the thumb to `fraction` of the track in `moves` moves: pressed, moved (`betweenMoves`
// runs after each, where the window may redraw), and released unless `release` says otherwise.
// False when the slider went from under the hand before the drag ended: the gesture was lost.
enum class Release { atTheEnd, held };
[[nodiscard]] bool dragThumb(QSlider& slider, double fraction, int moves, const std::function<void()>& betweenMoves,
                             Release release = Release::atTheEnd);
void releaseThumb(QSlider& slider);

// A click of the left button at `at`; when none, at the box of a check box or radio button, else at
// the widget's centre.
void click(QWidget& widget, std::optional<QPoint> at = std::nullopt);
// A key pressed and released on `widget`, which takes the focus first.
void pressKey(QWidget& widget, int key);
// The mouse wheel turned by `notches` over `widget`, which takes the focus first: up when positive.
void turnWheel(QWidget& widget, int notches);

}  // namespace zolvat::ui::qt::testing

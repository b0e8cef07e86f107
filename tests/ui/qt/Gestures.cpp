/*
 * Plays a hand on live widgets by sending Qt mouse, key and wheel events, aimed at points worked
 * out from the geometry the widget's style reports. A drag goes from the thumb's centre to a track
 * point and records each position in one shared point, where releaseThumb later lets go. Because
 * that point is shared, only one drag can be under way at a time.
 */
#include "tests/ui/qt/Gestures.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QPointer>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>

namespace zolvat::ui::qt::testing {

namespace {

// Filled by hand because QSlider's own initStyleOption is protected; the style places the thumb
// from these values.
QStyleOptionSlider optionOf(const QSlider& slider) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.singleStep = slider.singleStep();
    option.pageStep = slider.pageStep();
    option.upsideDown = slider.invertedAppearance();
    option.subControls = QStyle::SC_All;
    return option;
}

// The last point the hand pressed or moved to on a thumb, which its release happens at.
QPoint& handAt() {
    static QPoint at;
    return at;
}

}  // namespace

QPoint thumbCentre(const QSlider& slider) {
    const QStyleOptionSlider option = optionOf(slider);
    return slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider).center();
}

// Measures along x from the left, so it suits a horizontal slider whose minimum is there. With a
// groove 200 wide starting at 0 and a thumb 20 wide, 0.5 gives 10 + 90 = 100.
QPoint trackPoint(const QSlider& slider, double fraction) {
    const QStyleOptionSlider option = optionOf(slider);
    const QRect groove = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, &slider);
    const QRect handle = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
    // The thumb's centre travels from half a thumb inside one end to half a thumb inside the other.
    const int first = groove.left() + handle.width() / 2;
    const int span = groove.width() - handle.width();
    return {first + static_cast<int>(std::lround(fraction * span)), groove.center().y()};
}

bool dragThumb(QSlider& slider, double fraction, int moves, const std::function<void()>& betweenMoves, Release release) {
    // A redraw during the drag may delete the slider; the guarded pointer then turns null, and the
    // window is fetched beforehand to take the release.
    const QPointer<QSlider> held(&slider);
    QWidget* window = slider.window();
    const QPoint from = thumbCentre(slider);
    const QPoint to = trackPoint(slider, fraction);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, from);
    handAt() = from;
    for (int move = 1; move <= moves; ++move) {
        if (held.isNull() || !held->isSliderDown()) {
            // The toolkit's record of the pressed button ends with the gesture.
            QTest::mouseRelease(window, Qt::LeftButton);
            return false;
        }
        // Counted from the start point each time, so rounding does not add up and the last move
        // lands exactly on the target.
        const QPoint at = from + (to - from) * move / moves;
        QTest::mouseMove(&slider, at);
        handAt() = at;
        if (betweenMoves) betweenMoves();
    }
    // The last betweenMoves call runs after the loop's final check, so the slider is checked once
    // more.
    if (held.isNull() || !held->isSliderDown()) return false;
    if (release == Release::atTheEnd) releaseThumb(slider);
    return true;
}

void releaseThumb(QSlider& slider) { QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, handAt()); }

void click(QWidget& widget, std::optional<QPoint> at) {
    if (!at) {
        // A check box as wide as its row takes a click on its box and title only.
        QStyleOptionButton option;
        option.initFrom(&widget);
        if (qobject_cast<QCheckBox*>(&widget)) {
            at = widget.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &widget).center();
        } else if (qobject_cast<QRadioButton*>(&widget)) {
            at = widget.style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, &widget).center();
        }
    }
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, at.value_or(widget.rect().center()));
}

void pressKey(QWidget& widget, int key) {
    widget.activateWindow();
    widget.setFocus(Qt::OtherFocusReason);
    // Lets the activation and focus changes be handled before the key arrives.
    QApplication::processEvents();
    QTest::keyClick(&widget, static_cast<Qt::Key>(key));
}

void turnWheel(QWidget& widget, int notches) {
    widget.activateWindow();
    widget.setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    const QPointF at = QRectF(widget.rect()).center();
    // One event per notch, 120 being Qt's unit for a standard wheel step: -3 sends three events of
    // -120, and 0 only moves the focus.
    for (int notch = 0; notch < std::abs(notches); ++notch) {
        QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? 120 : -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&widget, &event);
        QApplication::processEvents();
    }
}

}  // namespace zolvat::ui::qt::testing

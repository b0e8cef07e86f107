#pragma once

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ui/ChartDescriptor.hpp"
#include "ui/Node.hpp"
#include "ui/qt/Presentation.hpp"

class QAbstractScrollArea;
class QStyleOptionComboBox;
class QGridLayout;
class QScrollArea;

namespace zolvat::ui::qt {

// A container that draws the views' backgrounds: a fill, a border and rounded corners (a
// capsule rounds as far as its height allows).
class Box : public QWidget {
public:
    explicit Box(QWidget* parent = nullptr);
    void setFill(const QBrush& fill) { fill_ = fill; update(); }
    void setBorder(const QColor& colour, double width) { border_ = colour; borderWidth_ = width; update(); }
    void setCornerRadius(double radius) { cornerRadius_ = radius; update(); }
    // A least size that adds to what the content needs rather than replacing it, as a fixed
    // minimum would: content that needs more would be cut off.
    void setLeastSize(QSize least) { least_ = least; updateGeometry(); }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize least_;
    QBrush fill_ = Qt::NoBrush;
    QColor border_;
    double borderWidth_ = 0;
    double cornerRadius_ = 0;
};

// A text given a measure: it asks for the width of its longest line up to the measure, and wraps
// beyond it, where the toolkit's own would ask for a narrow column.
class MeasuredLabel : public QLabel {
public:
    enum class Measure {
        // The text is never wider than its measure (a view set its greatest width).
        bounds,
        // The text asks for its measure and may be given more room, where it wraps later.
        asks,
        // As `asks`, for a text beside others in a row, which a line shorter than the room it is
        // given keeps: the room beyond it stays empty at the row's end, as between stacked parts.
        asksInRow,
    };
    MeasuredLabel(int measure, Measure kind) : measure_(measure), kind_(kind) { setWordWrap(true); }
    // Shows `text`; a text in a row grows no wider than its line.
    void showText(const QString& text);
    QSize sizeHint() const override;
    // A stack that places the text asks for its height at its own width.
    int heightForWidth(int width) const override {
        return QLabel::heightForWidth(kind_ == Measure::bounds ? std::min(width, measure_) : width);
    }

private:
    int measure_;
    Measure kind_;
};

// A text kept to one line that may shrink to fit the width it is given, down to a least scale of
// its font ("minimumScaleFactor"), and is cut with an ellipsis only below that.
class FittingLabel : public QLabel {
public:
    explicit FittingLabel(double leastScale) : leastScale_(leastScale) {}
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double leastScale_;
};

// A text kept to one line that gives up its end to an ellipsis where its row lacks the room, so
// that a text from outside (a name an agent chose) never widens its window.
class TruncatingLabel : public FittingLabel {
public:
    TruncatingLabel() : FittingLabel(1.0) {}
    QSize minimumSizeHint() const override;
};

// A choice whose chosen title gives up its end to an ellipsis where the row lacks the room, where
// the toolkit's own would cut it mid-word (a process's command line).
class ElidingComboBox : public QComboBox {
public:
    // The chosen title as it is drawn at the present width.
    QString shownText() const;
    // Its title gives way to an ellipsis, so it needs only the room of a short one, however long
    // its longest entry is.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shownText(const QStyleOptionComboBox& option) const;
};

// A button that stays pressed while on (a day of a week, a segment of a choice), drawn on as the
// desktops draw a checked toggle: filled with the palette's highlight, its title in the highlighted
// text's colour. The style's own sunken face barely differs from the raised one.
class ToggleButton : public QToolButton {
public:
    ToggleButton();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A grid whose column count follows its width: as many columns of at least `minimumWidth` as fit.
class AdaptiveGrid : public QWidget {
public:
    AdaptiveGrid(double minimumWidth, int horizontalSpacing, int verticalSpacing);
    QGridLayout* grid() const { return grid_; }
    void addCell(QWidget* cell);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout(int width);
    QGridLayout* grid_;
    double minimumWidth_;
    int columns_ = 0;
};

// A window for presented content; Escape and the close button ask `onReject` instead of closing.
class PresentedDialog : public QDialog {
public:
    explicit PresentedDialog(QWidget* parent) : QDialog(parent) {}
    std::function<void()> onReject;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// A chart drawn from a chart node: line and area marks per series over a time or value axis,
// with grid lines, axis labels and a legend.
class ChartWidget : public QWidget {
public:
    explicit ChartWidget(QWidget* parent = nullptr);
    void show(const Node& chart);
    // The value axis: the chart's own range ("yDomain") where it names one, else one that covers
    // the points. Empty without points.
    AxisMarks valueMarks() const;
    QSize sizeHint() const override { return {480, 220}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<ChartPoint> points_;
    std::string title_;
    std::string marks_;
    std::string xLabelStyle_;
    std::string yTitle_;
    QColor colour_;
    QBrush areaFill_;
    double lineWidth_ = 1.5;
    bool legend_ = false;
    // The chart's own value range; none: the points decide.
    std::optional<std::pair<double, double>> valueDomain_;
};

// The icon drawn in one colour, as the system draws symbols in their foreground style.
QPixmap tintedPixmap(const QIcon& icon, int size, const QColor& colour);

// Makes a notch of a mouse wheel move the scrolling area by the desktop's step: its lines per notch,
// each a line of the area's text. A touchpad's pixel scrolling stays the toolkit's.
void useDesktopWheelStep(QAbstractScrollArea* area);

// A control that takes values from the wheel (slider, stepper, date, choice) takes them only while it
// has the keyboard focus, which the wheel does not give it; otherwise the wheel scrolls the page the
// control sits in, so that scrolling past a control never changes a setting.
void takeWheelOnlyWhileFocused(QWidget* control);

// Where a scrolled-to widget comes to rest in its scrolling area.
enum class ScrollAnchor { nearest, top, center, bottom };

// Scrolls `area` until its descendant named `target` sits at `anchor`, over `animation`
// milliseconds (0: at once). Done once the area is shown and laid out, so it may be asked for
// while the area is being built; nothing happens when no such descendant is there by then.
void scrollIntoView(QScrollArea* area, const QString& target, ScrollAnchor anchor, int animationMilliseconds);

// The text of a button, menu item or group title as written: a lone "&" would otherwise mark the
// next letter as a keyboard mnemonic and vanish ("Save & Connect").
QString controlText(const std::string& text);

}  // namespace zolvat::ui::qt

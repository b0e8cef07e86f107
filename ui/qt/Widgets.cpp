/*
 * Draws and sizes a set of Qt widgets and adjusts how scrolling areas react to the wheel and to
 * requests to show a widget. Box and ChartWidget store what they are given, ask for a repaint and
 * work out the geometry in paintEvent, while the label and combo box classes compute their size
 * hints and drawn text from the current font and width. The wheel filters can work in a chain: the
 * one on an unfocused control sends the event to a page's viewport, where the step filter may
 * handle it. Filters and pending scrolls are children of the widget they serve, so callers keep no
 * pointer to them.
 */
#include "ui/qt/Widgets.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "ui/qt/Presentation.hpp"

namespace zolvat::ui::qt {

// ---- Box ----

Box::Box(QWidget* parent) : QWidget(parent) {}

// Takes the larger value in each dimension. A default QSize is -1 by -1, so until setLeastSize is
// called the content's own hint stands.
QSize Box::minimumSizeHint() const { return QWidget::minimumSizeHint().expandedTo(least_); }

void Box::paintEvent(QPaintEvent*) {
    if (fill_.style() == Qt::NoBrush && borderWidth_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so half of it falls outside. Insetting by half the width
    // keeps the whole border inside the widget: a width of 2 moves the path in by 1 on each side.
    const double inset = borderWidth_ / 2;
    QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Half the shorter side is the largest radius that still gives clean arcs. Without a border, a
    // radius of 100 on an 80 by 24 box becomes 12, which is the capsule shape.
    const double radius = std::min(cornerRadius_, std::min(area.width(), area.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    painter.fillPath(path, fill_);
    if (borderWidth_ > 0) {
        painter.setPen(QPen(border_, borderWidth_));
        painter.drawPath(path);
    }
}

// ---- AdaptiveGrid ----

AdaptiveGrid::AdaptiveGrid(double minimumWidth, int horizontalSpacing, int verticalSpacing)
    : grid_(new QGridLayout(this)), minimumWidth_(minimumWidth) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(horizontalSpacing);
    grid_->setVerticalSpacing(verticalSpacing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Appends in reading order using the present column count. Before the first relayout columns_ is
// 0, so cells stack in one column until a resize gives the real count.
void AdaptiveGrid::addCell(QWidget* cell) {
    const int index = grid_->count();
    const int columns = std::max(columns_, 1);
    grid_->addWidget(cell, index / columns, index % columns);
}

void AdaptiveGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout(event->size().width());
}

void AdaptiveGrid::relayout(int width) {
    const int spacing = grid_->horizontalSpacing();
    // N columns need N widths but only N - 1 gaps, so one spacing is added to the width before
    // dividing. With a minimum of 200, a spacing of 10 and a width of 640, 650 / 210 gives 3
    // columns, which need 620. A width too small for even one column still gives 1.
    const int columns = std::max(1, static_cast<int>((width + spacing) / (minimumWidth_ + spacing)));
    // Stops here when the count is unchanged, so most small resizes leave the cells in place and
    // only the column widths follow.
    if (columns == columns_) return;
    columns_ = columns;
    // The cells in reading order, by the place each holds now.
    std::vector<std::pair<std::pair<int, int>, QWidget*>> cells;
    for (int i = 0; i < grid_->count(); ++i) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid_->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        if (QWidget* cell = grid_->itemAt(i)->widget()) cells.push_back({{row, column}, cell});
    }
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The cells are collected first and removed afterwards, because removal shifts the indices
    // that itemAt uses. removeWidget only takes a cell out of the layout; it stays a child of this
    // widget and is added again below.
    for (auto& [place, cell] : cells) grid_->removeWidget(cell);
    // QGridLayout keeps its column count after cells leave, so going from 4 columns to 2 would
    // leave the old stretch on columns 2 and 3, and they would go on taking width while empty.
    for (int c = 0; c < grid_->columnCount(); ++c) grid_->setColumnStretch(c, 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        grid_->addWidget(cells[i].second, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    for (int c = 0; c < columns; ++c) grid_->setColumnStretch(c, 1);
}

// ---- PresentedDialog ----

void PresentedDialog::reject() {
    if (onReject) onReject();
}

// Ignoring the event keeps the window open, and the request then takes the same route as Escape. A
// close() call from code ends here as well, so it does not close the dialog either.
void PresentedDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    reject();
}

// ---- ChartWidget ----

namespace {

// A closed range written "lower...upper"; none when the text is not one. Read in the C form
// whatever the locale, as the views write it.
std::optional<std::pair<double, double>> rangeOf(const std::string& text) {
    // Splits at the first "...": "0...100" gives 0 and 100. Equal bounds such as "5...5" pass,
    // while reversed ones are refused below.
    const auto dots = text.find("...");
    if (dots == std::string::npos) return std::nullopt;
    auto read = [](const char* first, const char* last) -> std::optional<double> {
        double value = 0;
        auto [stop, error] = std::from_chars(first, last, value);
        // from_chars stops at the first character it cannot use, so stop must equal last or "10x"
        // would read as 10. It also accepts "inf" and "nan", which the finite test refuses, and it
        // fails on an empty side or a leading space.
        if (error != std::errc() || stop != last || !std::isfinite(value)) return std::nullopt;
        return value;
    };
    auto lower = read(text.data(), text.data() + dots);
    auto upper = read(text.data() + dots + 3, text.data() + text.size());
    if (!lower || !upper || *upper < *lower) return std::nullopt;
    return std::pair{*lower, *upper};
}

}  // namespace

ChartWidget::ChartWidget(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Copies what painting needs out of the node, so the node is not used after this returns. Absent
// properties come back empty and get their defaults here.
void ChartWidget::show(const Node& chart) {
    points_ = chart.points;
    title_ = chart.text;
    marks_ = chart.property("marks").empty() ? "line" : chart.property("marks");
    xLabelStyle_ = chart.property("xAxis.label");
    yTitle_ = chart.property("y");
    colour_ = colourFor(chart.property("tint").empty() ? "accent" : chart.property("tint"), palette()).value_or(Qt::blue);
    areaFill_ = fillFor(chart.property("areaFill"), palette()).value_or(QBrush(Qt::NoBrush));
    lineWidth_ = std::stod(chart.property("lineWidth").empty() ? std::string("1.5") : chart.property("lineWidth"));
    legend_ = chart.property("legend") == "visible";
    valueDomain_ = rangeOf(chart.property("yDomain"));
    if (!chart.property("height").empty()) setFixedHeight(static_cast<int>(std::stod(chart.property("height"))));
    update();
}

AxisMarks ChartWidget::valueMarks() const {
    // A chart with its own range has marks even when it has no points.
    if (valueDomain_) return niceAxisMarks(valueDomain_->first, valueDomain_->second, 4);
    // The bounds start crossed, so the first finite point sets both. If they are still crossed
    // after the loop, no point was usable and the result is empty.
    double lowest = std::numeric_limits<double>::max(), highest = -lowest;
    for (const ChartPoint& point : points_) {
        if (!std::isfinite(point.x) || !std::isfinite(point.y)) continue;
        lowest = std::min(lowest, point.y);
        highest = std::max(highest, point.y);
    }
    if (lowest > highest) return {};
    return niceAxisMarks(lowest, highest, 4);
}

void ChartWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor text = palette().color(QPalette::WindowText);
    QColor grid = text;
    grid.setAlphaF(0.12f);
    QFont small = font();
    small.setPointSizeF(font().pointSizeF() * 0.8);
    painter.setFont(small);
    const QFontMetrics metrics(small);

    // The plot leaves room for the value labels on the left and the time labels below.
    std::map<std::string, std::vector<QPointF>> series;
    double minX = std::numeric_limits<double>::max(), maxX = -minX, minY = minX, maxY = -minX;
    for (const ChartPoint& point : points_) {
        if (!std::isfinite(point.x) || !std::isfinite(point.y)) continue;
        // Grouping in a map orders the series by name, and that order decides palette colours and
        // legend places. A new name that sorts earlier therefore shifts the colours of those after
        // it.
        series[point.series].push_back({point.x, point.y});
        minX = std::min(minX, point.x);
        maxX = std::max(maxX, point.x);
        minY = std::min(minY, point.y);
        maxY = std::max(maxY, point.y);
    }
    // A legend for a single series takes no room and is not drawn; the same value gates the
    // drawing further down.
    const int legendHeight = legend_ && series.size() > 1 ? metrics.height() + 6 : 0;
    // Returning here also protects the code below: minX and maxX would still be crossed, and
    // valueMarks could be empty where its front and back are read.
    if (series.empty()) {
        painter.setPen(text);
        painter.drawText(rect(), Qt::AlignCenter, tr("No data"));
        return;
    }
    // Value marks at a nice step covering the values; the plot leaves room for the widest label on
    // the left and the time labels below.
    const AxisMarks valueMarks = this->valueMarks();
    if (valueDomain_) {
        // The chart's range, not the points', is the axis: a flat battery at 100 % reads 0 to 100.
        minY = valueDomain_->first;
        maxY = valueDomain_->second;
    }
    // The marks may reach past the values, so the axis is widened to hold them and the outermost
    // grid lines fall inside the plot.
    minY = std::min(minY, valueMarks.values.front());
    maxY = std::max(maxY, valueMarks.values.back());
    int labelWidth = 0;
    for (double value : valueMarks.values) labelWidth = std::max(labelWidth, metrics.horizontalAdvance(axisNumber(value, valueMarks.step)));
    // With one point, or several at the same x, the span would be 0 and place would divide by it.
    // The span of 1 puts such points on the plot's left edge.
    if (maxX - minX < 1e-9) maxX = minX + 1;
    const QRectF plot = QRectF(rect()).adjusted(labelWidth + 8, metrics.height() / 2.0 + 2, -8,
                                                -(metrics.height() + 8 + legendHeight));
    // Maps a value to widget coordinates, turning y round because it grows downwards on screen.
    // With values from 0 to 100 and a plot from 10 to 110, the value 25 lands at 110 - 25 = 85.
    auto place = [&](QPointF value) {
        return QPointF(plot.left() + (value.x() - minX) / (maxX - minX) * plot.width(),
                       plot.bottom() - (value.y() - minY) / (maxY - minY) * plot.height());
    };
    for (double value : valueMarks.values) {
        const double y = place({minX, value}).y();
        painter.setPen(QPen(grid, 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(text);
        painter.drawText(QRectF(0, y - metrics.height() / 2.0, plot.left() - 4, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, axisNumber(value, valueMarks.step));
    }
    // Time labels at a clock step, x being seconds since the reference date; a label that would
    // leave the widget or touch the one before is left out rather than clipped or crowded.
    constexpr double kReferenceDateOffset = 978307200;
    // Counts how many labels of the longer format fit with 16 pixels between them: a 200 pixel
    // plot and 50 pixel labels give 200 / 66 = 3. The number asked for stays between 2 and 6.
    const int most = std::max(2, static_cast<int>(plot.width() / (metrics.horizontalAdvance("00:00:00") + 16)));
    const AxisMarks timeMarks = niceTimeMarks(minX, maxX, std::min(most, 6));
    // Marks less than a minute apart would show repeated text without the seconds.
    const QString format = timeMarks.step < 60 ? "HH:mm:ss" : "HH:mm";
    double lastRight = -1;
    for (double x : timeMarks.values) {
        const QString label = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::llround(x + kReferenceDateOffset))).toString(format);
        const double width = metrics.horizontalAdvance(label) + 4;
        QRectF box(place({x, minY}).x() - width / 2, plot.bottom() + 4, width, metrics.height());
        if (box.left() < 0) box.moveLeft(0);
        // A box is moved inside the widget before the gap test, so the test judges the place where
        // the label would really be drawn.
        if (box.right() > static_cast<double>(this->width())) box.moveRight(static_cast<double>(this->width()));
        // At least 6 pixels must separate two labels: after one ending at 100, a label starting at
        // 105 is skipped and one at 106 is drawn. A skipped label leaves lastRight alone, so the
        // next is measured against the last one drawn.
        if (box.left() < lastRight + 6) continue;
        painter.drawText(box, Qt::AlignCenter, label);
        lastRight = box.right();
    }

    static const QColor palette[] = {QColor(0x00, 0x7A, 0xFF), QColor(0xFF, 0x95, 0x00), QColor(0x34, 0xC7, 0x59),
                                     QColor(0xAF, 0x52, 0xDE), QColor(0xFF, 0x3B, 0x30), QColor(0x30, 0xB0, 0xC7)};
    int index = 0;
    for (auto& [name, values] : series) {
        // Points may arrive in any order, and unsorted ones would make the line double back. The
        // sort works on this paint's copy, so points_ keeps its order.
        std::sort(values.begin(), values.end(), [](QPointF a, QPointF b) { return a.x() < b.x(); });
        // Palette colours are used only where a legend can explain them; otherwise the series
        // share the chart's tint. The seventh series starts the palette again.
        const QColor colour = series.size() > 1 && legend_ ? palette[index % 6] : colour_;
        QPainterPath line;
        line.moveTo(place(values.front()));
        for (std::size_t i = 1; i < values.size(); ++i) line.lineTo(place(values[i]));
        // The fill needs both an "area" mark and a brush. The line is drawn whatever marks_ says,
        // and after the fill, so the fill does not cover it.
        if (marks_.find("area") != std::string::npos && areaFill_.style() != Qt::NoBrush) {
            QPainterPath area = line;
            // Closes the shape down to the plot's bottom edge, which is the lowest value of the
            // axis and not necessarily zero.
            area.lineTo(place(values.back()).x(), plot.bottom());
            area.lineTo(place(values.front()).x(), plot.bottom());
            area.closeSubpath();
            painter.fillPath(area, areaFill_);
        }
        painter.setPen(QPen(colour, lineWidth_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // A path with a single point has no length to stroke, so a small circle marks the value
        // instead; a line width of 1.5 gives a radius of 2.25.
        if (values.size() == 1) {
            painter.drawEllipse(place(values.front()), lineWidth_ * 1.5, lineWidth_ * 1.5);
        } else {
            painter.drawPath(line);
        }
        if (legendHeight > 0) {
            // Entries stand in fixed slots of 120 pixels, so the third starts 240 to the right of
            // the plot's left edge, however long the names are.
            const double x = plot.left() + index * 120;
            const double y = height() - legendHeight / 2.0;
            painter.fillRect(QRectF(x, y - 4, 8, 8), colour);
            painter.setPen(text);
            painter.drawText(QPointF(x + 12, y + metrics.ascent() / 2.0 - 1), QString::fromStdString(name));
        }
        ++index;
    }
}

// ---- Text ----

namespace {

// Only written line breaks count here, not wrapped ones, so this is the width at which the text
// needs no wrapping.
int widthOfLongestLine(const QLabel& label) {
    int longest = 0;
    for (const QString& line : label.text().split('\n')) longest = std::max(longest, label.fontMetrics().horizontalAdvance(line));
    const QMargins margins = label.contentsMargins();
    return longest + margins.left() + margins.right() + 2 * label.margin() + 1;
}

}  // namespace

void MeasuredLabel::showText(const QString& text) {
    setText(text);
    if (kind_ != Measure::asksInRow) return;
    const int line = widthOfLongestLine(*this);
    // The limit has to be lifted again for long text, since the label may have shown a short one
    // before. With a measure of 300, a line of 120 caps the label at 120, and a later line of 500
    // removes the cap.
    setMaximumWidth(line <= measure_ ? line : QWIDGETSIZE_MAX);
}

QSize MeasuredLabel::sizeHint() const {
    if (!wordWrap() || text().isEmpty()) return QLabel::sizeHint();
    // Short text asks for its own width and long text for the measure, and the height follows from
    // that width: a line of 500 with a measure of 300 asks for 300 and the height of its wrapped
    // lines.
    const int width = std::min(widthOfLongestLine(*this), measure_);
    return {width, heightForWidth(width)};
}

// ---- FittingLabel ----

QSize FittingLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    const int full = fontMetrics().horizontalAdvance(text());
    // This is the width of the text at its smallest scale, so a layout that respects it leaves
    // little to elide: text 200 wide with a least scale of 0.5 asks for 100 plus margins.
    const int least = static_cast<int>(std::ceil(full * leastScale_)) + margins.left() + margins.right() + 2 * margin();
    return {least, QLabel::minimumSizeHint().height()};
}

void FittingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    QFont shown = font();
    const int full = fontMetrics().horizontalAdvance(text());
    if (full > room.width() && full > 0) {
        // Scales the font by the share of the text that fits, but not below the least scale. For
        // text 200 wide and a least scale of 0.5, a room of 150 gives 0.75, while a room of 80
        // gives 0.5 and leaves the rest to the ellipsis.
        shown.setPointSizeF(font().pointSizeF() * std::max(leastScale_, static_cast<double>(room.width()) / full));
    }
    painter.setFont(shown);
    // Measured with the shrunken font, because the label's own font would cut text that now fits.
    const QString fitted = QFontMetrics(shown).elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(), fitted, foregroundRole());
}

// ---- TruncatingLabel ----

QSize TruncatingLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("\u2026"));
    return {ellipsis + margins.left() + margins.right() + 2 * margin(), QLabel::minimumSizeHint().height()};
}

// ---- ElidingComboBox ----

// ---- ToggleButton ----

ToggleButton::ToggleButton() {
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setCheckable(true);
}

void ToggleButton::paintEvent(QPaintEvent* event) {
    if (!isChecked()) {
        QToolButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The group is worked out by hand so that the fill and the title both follow the disabled and
    // inactive window colours.
    const QPalette::ColorGroup group =
        !isEnabled() ? QPalette::Disabled : (isActiveWindow() ? QPalette::Active : QPalette::Inactive);
    const QColor fill = palette().color(group, QPalette::Highlight);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(fill.darker(120));
    painter.setBrush(fill);
    // Half a pixel of inset keeps the one pixel outline inside the widget and on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    // The label sits where a raised one does: a toggle that is on does not shift its title.
    option.state &= ~(QStyle::State_Sunken | QStyle::State_On | QStyle::State_MouseOver);
    option.palette.setColor(QPalette::ButtonText, palette().color(group, QPalette::HighlightedText));
    // Draws only the label, so the style's own button face does not cover the fill. For the same
    // reason the focus frame has to be drawn separately below.
    painter.drawControl(QStyle::CE_ToolButtonLabel, option);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(3, 3, -3, -3);
        focus.backgroundColor = fill;
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

QString ElidingComboBox::shownText() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return shownText(option);
}

QString ElidingComboBox::shownText(const QStyleOptionComboBox& option) const {
    // Asks the style for the text field's rectangle, since the frame and arrow take a different
    // share in each style.
    int room = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
    // The label draws the icon first, then the text beside it.
    if (!option.currentIcon.isNull()) room -= option.iconSize.width() + 4;
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(0, room));
}

QSize ElidingComboBox::minimumSizeHint() const {
    constexpr int kLeastCharacters = 16;
    QSize least = QComboBox::minimumSizeHint();
    const int arrowAndMargins = 40;
    // Caps the toolkit's hint without raising it: with an average character of 8 pixels the cap is
    // 8 * 16 + 40 = 168, and a smaller hint stays as it is.
    least.setWidth(std::min(least.width(), fontMetrics().averageCharWidth() * kLeastCharacters + arrowAndMargins));
    return least;
}

void ElidingComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The placeholder goes in before the eliding step, so it is cut in the same way as a chosen
    // title.
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    option.currentText = shownText(option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// ---- Symbols in colour ----

QString controlText(const std::string& text) { return QString::fromStdString(text).replace('&', QStringLiteral("&&")); }

QPixmap tintedPixmap(const QIcon& icon, int size, const QColor& colour) {
    QPixmap pixmap = icon.pixmap(size, size);
    // A painter cannot work on a null pixmap, so an icon without an image returns null here.
    if (pixmap.isNull()) return pixmap;
    QPainter painter(&pixmap);
    // SourceIn keeps the pixmap's alpha and takes the colour from the fill, so the shape and its
    // soft edges survive. A plain fill would paint a solid square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}

namespace {

// Sits on an area's viewport and moves the scroll bar itself. Returning true consumes the event;
// returning false leaves it to the toolkit's handling.
class WheelStep : public QObject {
public:
    explicit WheelStep(QAbstractScrollArea* area) : QObject(area), area_(area) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (!wheel->pixelDelta().isNull() || wheel->angleDelta().isNull()) return false;
        // Only purely horizontal turns move the horizontal bar; a diagonal one counts as vertical.
        const bool sideways = wheel->angleDelta().x() != 0 && wheel->angleDelta().y() == 0;
        QScrollBar* bar = sideways ? area_->horizontalScrollBar() : area_->verticalScrollBar();
        const int eighths = sideways ? wheel->angleDelta().x() : wheel->angleDelta().y();
        // Qt reports 120 units for one notch, and finer wheels send parts of it, so 60 counts as
        // half a notch.
        const double notches = eighths / 120.0;
        const int step = QApplication::wheelScrollLines() * area_->fontMetrics().lineSpacing();
        const int before = bar->value();
        // A positive turn means up, hence the subtraction. At 3 lines of 20 pixels, a delta of
        // -120 moves the bar 60 further down. setValue clamps to the range, which is why the value
        // is read back afterwards.
        bar->setValue(before - static_cast<int>(std::lround(notches * step)));
        // At an end the wheel passes on to an enclosing scrolling view.
        return bar->value() != before;
    }

private:
    QAbstractScrollArea* area_;
};

}  // namespace

void useDesktopWheelStep(QAbstractScrollArea* area) { area->viewport()->installEventFilter(new WheelStep(area)); }

namespace {

// Filters one control's events: with focus the wheel reaches the control, without it the event is
// sent on to enclosing areas and kept from the control.
class WheelWhileFocused : public QObject {
public:
    explicit WheelWhileFocused(QWidget* control) : QObject(control), control_(control) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel || control_->hasFocus()) return false;
        const auto* wheel = static_cast<const QWheelEvent*>(event);
        // The nearest page that moves takes the turn, as the wheel would reach it over empty space.
        for (QWidget* parent = control_->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(parent);
            if (area == nullptr) continue;
            const QPoint before(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
            QWidget* viewport = area->viewport();
            // The position must be given in the viewport's coordinates, so the event is rebuilt
            // from the global position; the other fields pass through unchanged.
            QWheelEvent forwarded(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                                  wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                                  wheel->phase(), wheel->inverted(), wheel->source());
            // sendEvent delivers before it returns, so comparing the bars right after shows
            // whether this area moved. Filters on the viewport see the event too.
            QApplication::sendEvent(viewport, &forwarded);
            if (QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()) != before) break;
        }
        // Consumed even when no area moved, or the control would change its value at the end of a
        // page.
        return true;
    }

private:
    QWidget* control_;
};

}  // namespace

void takeWheelOnlyWhileFocused(QWidget* control) {
    // StrongFocus takes focus from Tab and clicks but not from the wheel. With WheelFocus the
    // first turn could focus the control and defeat the filter.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelWhileFocused(control));
}

// ---- Scrolling to a widget ----

namespace {

// Waits for its area to be shown, then scrolls once and goes.
class PendingScroll : public QObject {
public:
    PendingScroll(QScrollArea* area, QString target, ScrollAnchor anchor, int animationMilliseconds)
        : QObject(area), area_(area), target_(std::move(target)), anchor_(anchor), animation_(animationMilliseconds) {
        if (area->isVisible()) {
            later();
        } else {
            area->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            // Removed at the first showing, so hiding and showing the area again does not scroll
            // it a second time.
            area_->removeEventFilter(this);
            later();
        }
        return false;
    }

private:
    // After the layout requests queued with the showing or the build.
    void later() {
        // With this object as the context, the timer is dropped if the area is destroyed first.
        // The object goes after one try, whether or not the target was found.
        QTimer::singleShot(0, this, [this] {
            scroll();
            deleteLater();
        });
    }

    void scroll() {
        QWidget* content = area_->widget();
        if (!content) return;
        // A widget named with the ".frame" suffix is preferred, and the plain name is the
        // fallback.
        QWidget* found = content->findChild<QWidget*>(target_ + ".frame");
        if (!found) found = content->findChild<QWidget*>(target_);
        if (!found || !found->isVisibleTo(content)) return;
        // Layout requests still in the queue would leave old positions and an old scroll range, so
        // they are delivered before anything is measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QScrollBar* bar = area_->verticalScrollBar();
        const QRect place(found->mapTo(content, QPoint(0, 0)), found->size());
        const int visible = area_->viewport()->height();
        int value = bar->value();
        switch (anchor_) {
            case ScrollAnchor::top: value = place.top(); break;
            // For a widget at 500 with a height of 40 and a viewport of 300, center gives 519 -
            // 150 = 369 and bottom gives 539 - 300 = 239, since QRect's bottom is top + height -
            // 1.
            case ScrollAnchor::center: value = place.center().y() - visible / 2; break;
            case ScrollAnchor::bottom: value = place.bottom() - visible; break;
            case ScrollAnchor::nearest:
                // Moves only as far as needed: with that same widget, a bar at 400 stays put and
                // one at 0 goes to 239.
                if (place.top() < value) value = place.top();
                else if (place.bottom() > value + visible) value = place.bottom() - visible;
                break;
        }
        // Targets near either end of the content cannot reach their anchor, so the bar stops at
        // its limit.
        value = std::clamp(value, bar->minimum(), bar->maximum());
        if (animation_ <= 0 || value == bar->value()) {
            bar->setValue(value);
            return;
        }
        // Belongs to the bar because this object is deleted right after starting it. Without a
        // start value the slide begins from wherever the bar is.
        auto* slide = new QPropertyAnimation(bar, "value", bar);
        slide->setDuration(animation_);
        slide->setEasingCurve(QEasingCurve::InOutQuad);
        slide->setEndValue(value);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }

    QScrollArea* area_;
    QString target_;
    ScrollAnchor anchor_;
    int animation_;
};

}  // namespace

void scrollIntoView(QScrollArea* area, const QString& target, ScrollAnchor anchor, int animationMilliseconds) {
    // The object belongs to the area and deletes itself after its one scroll, so the pointer is
    // not kept.
    new PendingScroll(area, target, anchor, animationMilliseconds);
}

}  // namespace zolvat::ui::qt

// The parts that show a node's content without taking input: texts, labels and images, progress
// and gauges, charts, dividers and spacers.

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Symbols.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

// The label's class and its wrapping are settled once in build(); show() only writes the text and
// tells from the label's class how to do so.
class TextPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis axis) const override {
        const Node& node = *element.node;
        // A text given a measure asks for it, so that a stack that places it does not make it a narrow column.
        // A text in a row has one even without: it stands beside others and wraps only when the row lacks room.
        // A text in a column asks for it too: a column beside others in a row is as wide as its texts ask.
        constexpr int kTextMeasure = 360;
        // Only the exact text "1" counts as one line; a limit such as "2" still gives a wrapping
        // label.
        const bool oneLine = node.property("lineLimit") == "1";
        QLabel* label = nullptr;
        // A maximum width comes before the line limit, so a one-line text with one is a
        // MeasuredLabel that does not wrap, which show() handles apart. A fraction of a pixel is
        // cut off: 240.7 becomes 240.
        if (const std::optional<double> measure = numberProperty(node, "maxWidth")) {
            label = new MeasuredLabel(static_cast<int>(*measure), MeasuredLabel::Measure::bounds);
        } else if (const std::optional<double> leastScale = numberProperty(node, "minimumScaleFactor"); leastScale && oneLine) {
            label = new FittingLabel(*leastScale);
        } else if (oneLine) {
            // A text kept to one line ends in an ellipsis where its row lacks the room, at its
            // tail unless the view says otherwise: it never widens its window.
            label = new TruncatingLabel;
        } else {
            label = new MeasuredLabel(kTextMeasure, axis == Axis::horizontal ? MeasuredLabel::Measure::asksInRow
                                                                             : MeasuredLabel::Measure::asks);
        }
        // Without this QLabel guesses the format, and a text that looks like markup would be
        // rendered instead of shown as written.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(!oneLine);
        if (node.property("textSelection") == "enabled") label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        element.widget = context.decorate(element, titled(element, label, false));
    }
    void show(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        if (auto* measured = dynamic_cast<MeasuredLabel*>(control)) {
            if (measured->wordWrap()) {
                showWrappingText(*measured, nodeQString(node.text));
                // showText() is given the label's own text, not the node's, so it works from the
                // string as showWrappingText() left it.
                measured->showText(measured->text());
            } else {
                measured->showText(nodeQString(node.text));
            }
        } else {
            static_cast<QLabel*>(control)->setText(nodeQString(node.text));
        }
    }
};

// A label's symbol beside its title; an image is a label without a title.
class LabelPart : public NodePart {
public:
    // The row is made once, with an icon label always and a title only for a label node. The
    // object names "symbol" and "title" are how show() finds them again, so they must be changed
    // in both places.
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto* icon = new QLabel;
        icon->setObjectName("symbol");
        layout->addWidget(icon, 0, Qt::AlignVCenter);
        if (node.kind == NodeKind::label) {
            auto* title = textLabel(QString());
            title->setObjectName("title");
            // A short title keeps its one line instead of wrapping in a narrow slot.
            title->setWordWrap(fillsWidth(node));
            layout->addWidget(title, 1);
            const std::string style = node.property("style");
            icon->setVisible(style != "titleOnly");
            title->setVisible(style != "iconOnly");
        }
        element.control = row;
        element.widget = context.decorate(element, row);
    }
    void show(PartContext& context, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        // Takes what follows the first comma of the style, or the whole style without one:
        // "red,blue" gives "blue" and "red" gives "red". An empty result means "primary", and a
        // name colourFor() does not know falls back to the palette's text colour.
        auto symbolColour = [&]() {
            const std::string style = node.property("foregroundStyle");
            const auto comma = style.find(',');
            const std::string spec = comma == std::string::npos ? style : style.substr(comma + 1);
            return colourFor(spec.empty() ? "primary" : spec, control->palette()).value_or(control->palette().color(QPalette::WindowText));
        };
        // A given size is enlarged by 1.3 and cut to whole pixels, so 20 gives 26. Otherwise the
        // symbol is as high as the font's line, but at least 14.
        auto symbolSize = [&]() {
            if (auto size = numberProperty(node, "size")) return static_cast<int>(*size * 1.3);
            return std::max(14, QFontMetrics(control->font()).height());
        };
        auto* icon = control->findChild<QLabel*>("symbol");
        // An image has no title label, so the search finds null and the text is skipped.
        if (auto* title = control->findChild<QLabel*>("title")) {
            if (title->wordWrap()) {
                showWrappingText(*title, nodeQString(node.text));
            } else {
                title->setText(nodeQString(node.text));
            }
        }
        const std::optional<QIcon> symbol = node.symbol.empty() ? std::nullopt : context.host().symbols().icon(node.symbol);
        // The icon label is hidden when there is no symbol, since its earlier pixmap is not
        // cleared and would stay in sight.
        icon->setVisible(symbol.has_value() && node.property("style") != "titleOnly");
        // The colour is read from the palette at this moment and goes into the pixmap, so a later
        // palette change appears only after another show().
        if (symbol) icon->setPixmap(tintedPixmap(*symbol, symbolSize(), symbolColour()));
    }
};

// A title over a thin bar. Both are always built, and show() finds them by object name and hides a
// title that is empty or unwanted.
class ProgressPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        auto* title = textLabel(QString());
        title->setObjectName("title");
        layout->addWidget(title);
        auto* bar = new QProgressBar;
        bar->setTextVisible(false);
        bar->setMaximumHeight(8);
        bar->setObjectName("bar");
        layout->addWidget(bar);
        element.control = column;
        element.widget = context.decorate(element, column);
    }
    void show(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        auto* title = control->findChild<QLabel*>("title");
        title->setText(nodeQString(node.text));
        title->setVisible(!node.text.empty() && node.property("labelsHidden") != "true");
        auto* bar = control->findChild<QProgressBar*>("bar");
        if (!node.number) {
            // An empty range from 0 to 0 makes QProgressBar show a busy indicator, which is what a
            // node without a number gets.
            bar->setRange(0, 0);
        } else {
            const double minimum = node.minimum.value_or(0), maximum = node.maximum.value_or(1);
            // The bar counts in whole steps, so the number is first turned into a fraction of its
            // range: 30 on a range of 20 to 60 is 10 / 40 = 0.25, a quarter of kSliderSteps.
            // Numbers outside the range stop at its ends, and an empty or reversed range gives 0
            // instead of a division by zero.
            const double fraction = maximum > minimum ? (*node.number - minimum) / (maximum - minimum) : 0;
            // Set on each show, because a node that had no number before left the range at 0 to 0.
            bar->setRange(0, kSliderSteps);
            bar->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSliderSteps)));
        }
    }
};

// The widget gets the whole node on each show; this part keeps nothing of the chart itself.
class ChartPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        auto* chart = new ChartWidget;
        element.control = chart;
        element.widget = context.decorate(element, chart);
    }
    void show(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        static_cast<ChartWidget*>(control)->show(node);
    }
};

class DividerPart : public NodePart {
public:
    void build(PartContext&, Element& element, Axis axis) const override {
        auto* line = new QFrame;
        // The line runs across the stack's axis: items side by side are parted by a vertical line,
        // items above one another by a horizontal one.
        line->setFrameShape(axis == Axis::horizontal ? QFrame::VLine : QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        QPalette palette = line->palette();
        // A plain QFrame line is drawn in the WindowText colour, so that role is given the softer
        // Mid colour, on this widget's palette alone.
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
        line->setPalette(palette);
        element.control = line;
        element.widget = line;
    }
};

// An empty widget that takes up free room along the stack's axis. Its size is settled in build(),
// so there is nothing for a show() to update.
class SpacerPart : public NodePart {
public:
    void build(PartContext&, Element& element, Axis axis) const override {
        const Node& node = *element.node;
        auto* space = new QWidget;
        // The least length applies along the axis only: "minLength" 20 in a column means a height
        // of at least 20. Without the property the spacer may shrink to nothing.
        const int minimum = static_cast<int>(numberProperty(node, "minLength").value_or(0));
        if (axis == Axis::horizontal) {
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
            space->setMinimumWidth(minimum);
        } else {
            space->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
            space->setMinimumHeight(minimum);
        }
        element.control = space;
        element.widget = space;
    }
};

}  // namespace

// This and the accessors below each hand out one shared instance, made on the first call. That
// works because the parts have no fields: what belongs to a single node is kept in its Element,
// and a field added to a part would be shared by all its nodes.
const NodePart& textPart() {
    static const TextPart part;
    return part;
}
const NodePart& labelPart() {
    static const LabelPart part;
    return part;
}
const NodePart& progressPart() {
    static const ProgressPart part;
    return part;
}
const NodePart& chartPart() {
    static const ChartPart part;
    return part;
}
const NodePart& dividerPart() {
    static const DividerPart part;
    return part;
}
const NodePart& spacerPart() {
    static const SpacerPart part;
    return part;
}

}  // namespace zolvat::ui::qt

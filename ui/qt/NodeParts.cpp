/*
 * Chooses the part that draws a kind of node and holds the helpers the parts share. The renderer
 * asks partFor for a part on building and again on each refresh, so a kind must lead to the same
 * part each time. isOverlay and isContainer steer how the renderer updates and places an element,
 * and have to agree with the choice made in partFor. The remaining helpers make labels, boxes and
 * titled rows without a parent, which the caller must put into a layout or another widget.
 */
#include "ui/qt/NodeParts.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextBoundaryFinder>

#include "ui/qt/Presentation.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

// A kind no part draws where it stands: a picker's option outside its picker.
class UnknownPart : public NodePart {
public:
    // Leaves element.widget null, which the renderer takes as nothing to style, place or refresh.
    void build(PartContext& context, Element& element, Axis) const override {
        context.reportKind(*element.node, "on its own");
    }
};

}  // namespace

// Without a default case, a compiler that warns about switches can name a kind left out here; at
// run time such a kind would reach UnknownPart.
const NodePart& partFor(NodeKind kind) {
    switch (kind) {
        case NodeKind::vstack: case NodeKind::hstack: case NodeKind::lazyVStack: case NodeKind::group:
        case NodeKind::gridRow: case NodeKind::navigation: case NodeKind::tab: case NodeKind::window:
            return stackPart();
        case NodeKind::zstack: return zstackPart();
        case NodeKind::scroll: return scrollPart();
        case NodeKind::list: case NodeKind::section: case NodeKind::form: return formPart();
        case NodeKind::groupBox: return groupBoxPart();
        case NodeKind::disclosure: return disclosurePart();
        case NodeKind::grid: return gridPart();
        case NodeKind::tabView: return tabViewPart();
        case NodeKind::text: return textPart();
        case NodeKind::label: case NodeKind::image: return labelPart();
        case NodeKind::button: case NodeKind::link: return buttonPart();
        case NodeKind::menu: return menuPart();
        case NodeKind::toggle: return togglePart();
        case NodeKind::picker: return pickerPart();
        case NodeKind::slider: return sliderPart();
        case NodeKind::datePicker: return datePickerPart();
        case NodeKind::stepper: return stepperPart();
        case NodeKind::textField: case NodeKind::secureField: case NodeKind::textEditor: return textFieldPart();
        case NodeKind::progress: case NodeKind::gauge: return progressPart();
        case NodeKind::chart: return chartPart();
        case NodeKind::divider: return dividerPart();
        case NodeKind::spacer: return spacerPart();
        case NodeKind::sheet: case NodeKind::alert: case NodeKind::confirmationDialog: case NodeKind::popover:
            return presentedPart();
        case NodeKind::option:
            break;
    }
    // One instance serves all elements, as build is const and keeps what it makes in the Element.
    static const UnknownPart unknown;
    return unknown;
}

QString nodeQString(const std::string& text) { return QString::fromStdString(text); }

// The same four kinds that partFor gives to presentedPart. The renderer refreshes them through
// show alone, even when they have no widget.
bool isOverlay(NodeKind kind) {
    return kind == NodeKind::sheet || kind == NodeKind::alert || kind == NodeKind::confirmationDialog ||
           kind == NodeKind::popover;
}

// The renderer updates the children of these kinds one by one; another kind's children are visited
// only if its element has a childLayout. In a horizontal layout these kinds also get no vertical
// alignment, so they can fill the row's height.
bool isContainer(NodeKind kind) {
    switch (kind) {
        case NodeKind::vstack: case NodeKind::hstack: case NodeKind::zstack: case NodeKind::lazyVStack:
        case NodeKind::scroll: case NodeKind::list: case NodeKind::section: case NodeKind::form:
        case NodeKind::group: case NodeKind::groupBox: case NodeKind::disclosure: case NodeKind::grid:
        case NodeKind::gridRow: case NodeKind::navigation: case NodeKind::tabView: case NodeKind::tab:
        case NodeKind::window:
            return true;
        default:
            return false;
    }
}

std::optional<double> numberProperty(const Node& node, const std::string& name) {
    const std::string value = node.property(name);
    // Lets callers tell a measure that is not set from a measure of 0.
    if (value.empty()) return std::nullopt;
    return lengthFor(value);
}

// Widgets differ in the role they draw text with: labels use WindowText, entry fields Text and
// buttons ButtonText. Starting from the widget's own palette keeps its other colours, such as a
// tint in Highlight.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

QLabel* textLabel(const QString& text) {
    auto* label = new QLabel;
    // Keeps Qt from reading a text that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    showWrappingText(*label, text);
    return label;
}

namespace {

// A run of characters without a space longer than this many graphemes may break after every such
// many; shorter words keep the toolkit's own breaks.
constexpr int kLongestUnbrokenRun = 32;

// Works by graphemes so that a break never parts a letter from its combining marks. A space starts
// the count again. With 70 graphemes and no space, a zero width space goes before the 33rd and the
// 65th, leaving runs of 32, 32 and 6; a run of exactly 32 gets none.
QString breakableAnywhere(const QString& text) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    QString shown;
    int run = 0;
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        const QString grapheme = text.mid(start, end - start);
        start = end;
        if (grapheme.front().isSpace()) {
            run = 0;
        } else if (++run > kLongestUnbrokenRun) {
            shown += QChar(0x200B);
            // The grapheme after the break is the first of the new run.
            run = 1;
        }
        shown += grapheme;
    }
    return shown;
}

}  // namespace

void showWrappingText(QLabel& label, const QString& text) {
    const QString shown = breakableAnywhere(text);
    // The label holds the text with its added breaks, so that form is compared; an unchanged text
    // causes no new layout.
    if (label.text() != shown) label.setText(shown);
    if (shown != text && label.accessibleName() != text) label.setAccessibleName(text);
}

// With a Box as element.widget, applyCommon can draw background, border and corners on it
// directly. The box has no layout yet: the caller adds it.
Box* containerBox(Element& element) {
    auto* box = new Box;
    element.widget = box;
    element.control = box;
    return box;
}

// Returns the widget to place but leaves element.widget to the caller. element.control is the bare
// control even inside a row, so enabling and the accessible name reach it and not the row.
QWidget* titled(Element& element, QWidget* control, bool showTitle) {
    const Node& node = *element.node;
    element.control = control;
    if (!showTitle || node.text.empty() || node.property("labelsHidden") == "true") return control;
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = textLabel(nodeQString(node.text));
    title->setWordWrap(false);
    // A minimum, not a fixed width: rows given the same value line up their controls until a title
    // needs more.
    if (auto width = numberProperty(node, "minLabelWidth")) title->setMinimumWidth(static_cast<int>(*width));
    layout->addWidget(title);
    // The stretch gives the control the width the title leaves over.
    layout->addWidget(control, 1);
    return row;
}

}  // namespace zolvat::ui::qt

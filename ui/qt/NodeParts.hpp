#pragma once

// The parts that draw each kind (or family of kinds) of node: each builds its widgets for a node and
// shows a newer node of the same kind on them. Seen by the renderer and the parts only.

#include <QColor>
#include <QString>

#include <optional>
#include <string>

#include "ui/qt/NodeRenderer.hpp"

class QLabel;

namespace zolvat::ui::qt {
class Box;
}

namespace zolvat::ui::qt {

class NodePart {
public:
    virtual ~NodePart() = default;
    // Makes the element's widgets for its node: `element.widget` (what sits in the parent's
    // layout), `element.control` and, for a part that holds children, `element.childLayout`.
    virtual void build(PartContext& context, Element& element, Axis axis) const = 0;
    // Shows the element's node on the widgets `build` made, after building and for each newer node
    // those widgets can show.
    virtual void show(PartContext&, Element&) const {}
    // Shows what the person's hand changes on the control (checked, chosen, position, number, text)
    // as the node has it: after building, after each newer node and after every action, whether or
    // not the node changed, so that a change the application refused does not stand.
    virtual void showState(PartContext&, Element&) const {}
    // Whether a gesture holds the control now (a slider's thumb pressed): until it ends, its widget
    // stays and keeps the value the hand gives it.
    virtual bool heldByHand(const Element&) const { return false; }
    // Whether children may come and go in the element's layout, each placed as a first drawing
    // places it; otherwise the element is drawn anew when its children come or go.
    virtual bool takesNewChildren(const Element&, const Node&) const { return false; }
};

// The part that draws nodes of `kind`.
const NodePart& partFor(NodeKind kind);

const NodePart& stackPart();
const NodePart& zstackPart();
const NodePart& scrollPart();
const NodePart& formPart();
const NodePart& groupBoxPart();
const NodePart& disclosurePart();
const NodePart& gridPart();
const NodePart& tabViewPart();
const NodePart& textPart();
const NodePart& labelPart();
const NodePart& buttonPart();
const NodePart& menuPart();
const NodePart& togglePart();
const NodePart& pickerPart();
const NodePart& sliderPart();
const NodePart& datePickerPart();
const NodePart& stepperPart();
const NodePart& textFieldPart();
const NodePart& progressPart();
const NodePart& chartPart();
const NodePart& dividerPart();
const NodePart& spacerPart();
const NodePart& presentedPart();

// ---- What several parts share ----

constexpr int kSliderSteps = 1000;

QString nodeQString(const std::string& text);
bool isOverlay(NodeKind kind);
bool isContainer(NodeKind kind);
std::optional<double> numberProperty(const Node& node, const std::string& name);
void setTextColour(QWidget* widget, const QColor& colour);
// A wrapping text of plain characters.
QLabel* textLabel(const QString& text);
// Shows `text` in a wrapping label so that it wraps anywhere it has no place to break (a name or a
// path an agent chose, with no space in it): the label could otherwise be no narrower than its
// longest word and would widen its window. Its accessible name is the text as given.
void showWrappingText(QLabel& label, const QString& text);
// A switch's title long enough to need wrapping: a check box's own text never wraps.
bool wrapsToggleTitle(const Node& node);
// A box that holds a container's children, as the element's widget and control.
Box* containerBox(Element& element);
// A control with a title beside it, on its left as forms show them; the control alone where the
// node has no title to show. Sets the element's control.
QWidget* titled(Element& element, QWidget* control, bool showTitle);

}  // namespace zolvat::ui::qt

#include "ui/qt/NodeRenderer.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QScrollArea>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ui/SymbolIconNames.hpp"
#include "ui/qt/NodeComparison.hpp"
#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

// Moves a widget of the layout to `index`, keeping the stretch and alignment it was placed with.
void moveInLayout(QBoxLayout& box, QWidget* widget, int index) {
    // Most stay where they are: the layout is searched only for one that moved.
    if (QLayoutItem* there = box.itemAt(index); there && there->widget() == widget) return;
    const int at = box.indexOf(widget);
    if (at == index) return;
    const int stretch = box.stretch(at);
    box.insertItem(index, box.takeAt(at));
    box.setStretch(index, stretch);
}

// The widgets a layout holds itself.
std::unordered_set<QWidget*> widgetsIn(const QLayout& layout) {
    std::unordered_set<QWidget*> widgets;
    widgets.reserve(static_cast<std::size_t>(layout.count()));
    for (int i = 0; i < layout.count(); ++i) {
        if (QWidget* widget = layout.itemAt(i)->widget()) widgets.insert(widget);
    }
    return widgets;
}

}  // namespace

Element::~Element() {
    children.clear();
    delete presented.data();
}

bool fillsWidth(const Node& node) {
    if (node.property("maxWidth") == "infinity") return true;
    if (!node.property("width").empty() || !node.property("frame").empty()) return false;
    switch (node.kind) {
        case NodeKind::text:
            return node.property("lineLimit") != "1";
        // A label's title wraps only where it may take the width.
        case NodeKind::label:
            return node.property("lineLimit") != "1" && node.text.size() > 40;
        case NodeKind::hstack:
            for (const Node& child : node.children) {
                if (child.kind == NodeKind::spacer || fillsWidth(child)) return true;
            }
            return false;
        // A toggle described by content of its own, or by a long title, takes the width to wrap it in.
        case NodeKind::toggle:
            return !node.children.empty() || wrapsToggleTitle(node);
        case NodeKind::image: case NodeKind::button: case NodeKind::link: case NodeKind::menu:
        case NodeKind::stepper: case NodeKind::datePicker: case NodeKind::option:
        case NodeKind::gauge:
            return false;
        case NodeKind::picker:
            return node.property("style") == "sidebarList";
        default:
            return true;
    }
}

NodeRenderer::NodeRenderer(RenderHost& host) : host_(host) {}

std::unique_ptr<Element> NodeRenderer::build(const Node& node) { return build(node, Axis::vertical); }

void NodeRenderer::run(const std::function<void()>& callback) {
    if (!callback) return;
    // The callback may replace the body it came from; a copy outlives that.
    std::function<void()> call = callback;
    call();
    host_.afterAction();
}

void NodeRenderer::reportKind(const Node& node, const std::string& where) {
    host_.report(std::string("a ") + toString(node.kind) + " node cannot be drawn " + where +
                 (node.accessibilityIdentifier.empty() ? "" : " (#" + node.accessibilityIdentifier + ")"));
}

void NodeRenderer::checkProperties(const Node& node) {
    for (const auto& [name, value] : node.properties) {
        std::string problem = propertyProblem(node, name, value);
        if (!problem.empty()) {
            host_.report(problem + " on a " + toString(node.kind) +
                         (node.accessibilityIdentifier.empty() ? "" : " (#" + node.accessibilityIdentifier + ")"));
        }
    }
    if (!node.symbol.empty() && SymbolIconNames::glyphFamily(node.symbol).empty()) {
        host_.report("unknown symbol \"" + node.symbol + "\"");
    }
}

std::unique_ptr<Element> NodeRenderer::build(const Node& node, Axis axis) {
    auto element = std::make_unique<Element>();
    element->node = &node;
    element->inheritedAlignment = inheritedAlignment_;
    ++counts_.widgetsBuilt;
    checkProperties(node);
    partFor(node.kind).build(*this, *element, axis);
    if (element->widget) applyCommon(*element);
    refresh(*element);
    scrollAsAsked(*element);
    return element;
}

// A body that asks its scrolling view to bring a part into view asks it once, with that body.
void NodeRenderer::scrollAsAsked(const Element& element) {
    const Node& node = *element.node;
    const std::string target = node.property("scrollTo");
    if (target.empty() || !element.widget) return;
    auto* area = qobject_cast<QScrollArea*>(element.control);
    if (!area) area = element.widget->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    if (!area) {
        reportKind(node, "scrolling to a part, as it does not scroll");
        return;
    }
    const std::string anchor = node.property("scrollAnchor");
    const ScrollAnchor place = anchor == "top"      ? ScrollAnchor::top
                               : anchor == "center" ? ScrollAnchor::center
                               : anchor == "bottom" ? ScrollAnchor::bottom
                                                    : ScrollAnchor::nearest;
    const double seconds = animationSecondsFor(node.property("scrollAnimation")).value_or(0);
    scrollIntoView(area, nodeQString(target), place, static_cast<int>(std::lround(seconds * 1000)));
}

// ---- Containers ----

std::optional<Qt::Alignment> NodeRenderer::childAlignment(const Node& node) const {
    if (std::optional<Qt::Alignment> alignment = alignmentFor(node.property("alignment"))) return alignment;
    // Rows of forms, sections and lists start at the leading edge.
    if (node.kind == NodeKind::form || node.kind == NodeKind::section || node.kind == NodeKind::list ||
        node.kind == NodeKind::groupBox || node.kind == NodeKind::disclosure) {
        return Qt::AlignLeft;
    }
    // A group stands for its children in its parent's layout, so they stand as the parent's own do.
    if (node.kind == NodeKind::group) return inheritedAlignment_;
    return std::nullopt;
}

std::unique_ptr<Element> NodeRenderer::buildChild(const Node& parent, const Node& child, Axis axis) {
    const std::optional<Qt::Alignment> outer = std::exchange(inheritedAlignment_, childAlignment(parent));
    std::unique_ptr<Element> built = build(child, axis);
    inheritedAlignment_ = outer;
    return built;
}

void NodeRenderer::addChildren(Element& element, QLayout* layout, Axis axis) {
    const Node& node = *element.node;
    element.childAxis = axis;
    for (const Node& child : node.children) {
        std::unique_ptr<Element> built = buildChild(node, child, axis);
        if (built->widget) place(node, *built, layout, axis, -1);
        element.children.push_back(std::move(built));
    }
}

void NodeRenderer::place(const Node& parent, Element& child, QLayout* layout, Axis axis, int index) {
    const Node& node = *child.node;
    auto* box = qobject_cast<QBoxLayout*>(layout);
    const std::optional<Qt::Alignment> alignment = childAlignment(parent);
    child.parentLayout = layout;
    Qt::Alignment placement;
    // A text given a measure takes the width up to it and stands at its stack's alignment too,
    // rather than at the leading edge of the room it does not fill.
    const bool standsAtAlignment = (!fillsWidth(node) && node.kind != NodeKind::spacer && node.kind != NodeKind::divider) ||
                                   (node.kind == NodeKind::text && numberProperty(node, "maxWidth"));
    if (box && axis == Axis::vertical && standsAtAlignment) {
        placement = alignment ? (*alignment & Qt::AlignHorizontal_Mask) : Qt::AlignHCenter;
        if (!placement) placement = Qt::AlignHCenter;
    } else if (box && axis == Axis::horizontal && node.kind != NodeKind::spacer && node.kind != NodeKind::divider &&
               !isContainer(node.kind) && node.property("style") != "sidebarList") {
        placement = alignment ? (*alignment & Qt::AlignVertical_Mask) : Qt::AlignVCenter;
        if (!placement) placement = Qt::AlignVCenter;
    }
    if (box) {
        box->insertWidget(index, child.widget, node.kind == NodeKind::spacer ? 1 : 0, placement);
    } else {
        layout->addWidget(child.widget);
    }
    // A wrapped text follows its stack's alignment.
    if (auto* label = qobject_cast<QLabel*>(child.control);
        label && axis == Axis::vertical && alignment && node.property("multilineTextAlignment").empty() &&
        node.property("frameAlignment").empty() && node.kind == NodeKind::text) {
        label->setAlignment((*alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
    }
}

// ---- Presentation values every node may carry ----

QWidget* NodeRenderer::decorate(Element& element, QWidget* content) {
    const Node& node = *element.node;
    const bool decorated = !node.property("background").empty() || !node.property("backgroundFill").empty() ||
                           !node.property("fill").empty() || !node.property("stroke").empty() ||
                           !node.property("border").empty() || !node.property("padding").empty() ||
                           !node.property("padding.horizontal").empty() || !node.property("padding.vertical").empty() ||
                           !node.property("padding.top").empty() || !node.property("padding.bottom").empty() ||
                           !node.property("padding.leading").empty() || !node.property("padding.trailing").empty();
    if (!element.control) element.control = content;
    if (!decorated) return content;
    auto* box = new Box;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return box;
}

void NodeRenderer::applyCommon(Element& element) {
    const Node& node = *element.node;
    QWidget* outer = element.widget;
    QWidget* control = element.control ? element.control : outer;
    const QPalette palette = outer->palette();

    // Fonts and colours reach the descendants, as the views' modifiers do.
    if (!node.property("font").empty()) {
        if (auto font = fontFor(node.property("font"), control->font())) control->setFont(*font);
    }
    QFont font = control->font();
    bool fontChanged = false;
    if (auto weight = weightFor(node.property("fontWeight"))) {
        font.setWeight(*weight);
        fontChanged = true;
    }
    if (auto weight = weightFor(node.property("weight"))) {
        font.setWeight(*weight);
        fontChanged = true;
    }
    if (node.property("fontDesign") == "monospaced" || node.property("monospaced") == "true") {
        font.setFamily("monospace");
        fontChanged = true;
    }
    if (auto tracking = numberProperty(node, "tracking")) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, *tracking);
        fontChanged = true;
    }
    if (auto size = numberProperty(node, "size")) {
        font.setPointSizeF(*size * font.pointSizeF() / 13 * 1.0);
        fontChanged = true;
    }
    if (fontChanged) control->setFont(font);
    if (!node.property("foregroundStyle").empty()) {
        const std::string first = node.property("foregroundStyle").substr(0, node.property("foregroundStyle").find(','));
        // Named colours are made for symbols and fills; as text they must still read.
        if (auto colour = colourFor(first, palette)) setTextColour(control, readableTextColour(*colour, palette.color(QPalette::Window)));
    }

    // Backgrounds, borders, rounded corners and padding.
    if (auto* box = dynamic_cast<Box*>(outer)) {
        const std::string fill = !node.property("background").empty()       ? node.property("background")
                                 : !node.property("backgroundFill").empty() ? node.property("backgroundFill")
                                                                            : node.property("fill");
        if (!node.property("stroke").empty()) {
            if (auto colour = colourFor(node.property("stroke"), palette)) box->setBorder(*colour, 1);
        }
        if (!fill.empty()) {
            if (auto brush = fillFor(fill, palette)) box->setFill(*brush);
            if (auto radius = cornerRadiusOfFill(fill)) box->setCornerRadius(*radius);
        }
        if (auto radius = numberProperty(node, "cornerRadius")) box->setCornerRadius(*radius);
        const std::string shape = node.property("shape");
        if (shape.starts_with("capsule") || shape == "circle") box->setCornerRadius(1000);
        if (shape.starts_with("roundedRectangle") && node.property("cornerRadius").empty() && !fill.empty() &&
            !cornerRadiusOfFill(fill)) {
            box->setCornerRadius(12);
        }
        if (!node.property("border").empty()) {
            const std::string border = node.property("border");
            const auto space = border.find(' ');
            const double width = space == std::string::npos ? 1 : std::stod(border.substr(space + 1));
            if (auto colour = colourFor(border.substr(0, space), palette)) box->setBorder(*colour, width);
        }
        QMargins margins;
        if (!node.property("padding").empty()) margins += paddingFor(node.property("padding"), "").value_or(QMargins());
        for (const char* edge : {"top", "bottom", "leading", "trailing", "horizontal", "vertical"}) {
            const std::string value = node.property(std::string("padding.") + edge);
            if (!value.empty()) margins += paddingFor(value, edge).value_or(QMargins());
        }
        // A capsule's rounded ends would cover content that reaches its edges.
        if (shape.starts_with("capsule") && margins.isNull()) margins = QMargins(7, 3, 7, 3);
        if (QLayout* layout = box->layout()) {
            layout->setContentsMargins(layout->contentsMargins() + margins);
        }
    }

    // Frames.
    bool unbounded = false;
    if (auto width = numberProperty(node, "width")) outer->setFixedWidth(static_cast<int>(*width));
    if (auto height = numberProperty(node, "height")) outer->setFixedHeight(static_cast<int>(*height));
    if (!node.property("frame").empty()) {
        const std::string frame = node.property("frame");
        const auto x = frame.find('x');
        outer->setFixedSize(static_cast<int>(std::stod(frame.substr(0, x))), static_cast<int>(std::stod(frame.substr(x + 1))));
    }
    const auto minimumWidth = numberProperty(node, "minWidth");
    const auto minimumHeight = numberProperty(node, "minHeight");
    if (auto* container = dynamic_cast<Box*>(outer); container && (minimumWidth || minimumHeight)) {
        container->setLeastSize(QSize(static_cast<int>(minimumWidth.value_or(0)), static_cast<int>(minimumHeight.value_or(0))));
    } else {
        if (minimumWidth) outer->setMinimumWidth(static_cast<int>(*minimumWidth));
        if (minimumHeight) outer->setMinimumHeight(static_cast<int>(*minimumHeight));
    }
    lengthFor(node.property("maxWidth"), &unbounded);
    if (unbounded) {
        outer->setSizePolicy(QSizePolicy::Expanding, outer->sizePolicy().verticalPolicy());
    } else if (auto maximum = numberProperty(node, "maxWidth")) {
        outer->setMaximumWidth(static_cast<int>(*maximum));
    }
    lengthFor(node.property("maxHeight"), &unbounded);
    if (unbounded) {
        outer->setSizePolicy(outer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    } else if (auto maximum = numberProperty(node, "maxHeight")) {
        outer->setMaximumHeight(static_cast<int>(*maximum));
    }
    if (node.property("fixedSize") == "true" || node.property("fixedSize.vertical") == "true") {
        outer->setSizePolicy(outer->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    }
    const std::string textAlignment =
        !node.property("multilineTextAlignment").empty() ? node.property("multilineTextAlignment") : node.property("frameAlignment");
    if (auto* label = qobject_cast<QLabel*>(control); label && !textAlignment.empty()) {
        if (auto alignment = alignmentFor(textAlignment)) label->setAlignment(*alignment);
    }

    // The desktop's accessibility: the identifier names the widget; label and hint describe it.
    control->setObjectName(nodeQString(node.accessibilityIdentifier));
    if (outer != control && !node.accessibilityIdentifier.empty()) outer->setObjectName(nodeQString(node.accessibilityIdentifier + ".frame"));
}

void NodeRenderer::applyDerived(Element& element) {
    const Node& node = *element.node;
    QWidget* control = element.control ? element.control : element.widget;
    std::string help = node.property("help").empty() ? node.accessibilityHint : node.property("help");
    // A text kept to one line may end in an ellipsis: its tooltip holds it whole.
    if (help.empty() && node.kind == NodeKind::text && node.property("lineLimit") == "1") help = node.text;
    if (control->toolTip() != nodeQString(help)) control->setToolTip(nodeQString(help));
    if (!node.property("tint").empty() && node.kind != NodeKind::chart) {
        if (auto colour = colourFor(node.property("tint"), element.widget->palette())) {
            if (control->palette().color(QPalette::Highlight) != *colour) {
                QPalette tinted = control->palette();
                tinted.setColor(QPalette::Highlight, *colour);
                control->setPalette(tinted);
            }
        }
    }
}

void NodeRenderer::refresh(Element& element) {
    const Node& node = *element.node;
    if (isOverlay(node.kind)) {
        partFor(node.kind).show(*this, element);
        return;
    }
    if (!element.widget) return;
    QWidget* control = element.control ? element.control : element.widget;
    // A widget not placed yet would open as a window of its own if shown, and take the activation
    // from the window it is built for (the menu-bar window closes then): it shows with its parent
    // once placed.
    if (node.hidden || element.widget->parentWidget()) element.widget->setVisible(!node.hidden);
    control->setEnabled(node.enabled);
    // A control without a title or label of its own (a sidebar) is named by the page title it sets.
    const std::string name = !node.accessibilityLabel.empty() ? node.accessibilityLabel
                              : !node.text.empty()             ? node.text
                                                               : node.property("navigationTitle");
    control->setAccessibleName(nodeQString(name));
    control->setAccessibleDescription(nodeQString(node.accessibilityHint));
    applyDerived(element);
    const QSignalBlocker blocker(control);
    const NodePart& part = partFor(node.kind);
    part.show(*this, element);
    if (!part.heldByHand(element)) part.showState(*this, element);
}


// ---- Updating in place ----

bool NodeRenderer::heldByHand(const Element& element) const {
    return element.widget && element.node && partFor(element.node->kind).heldByHand(element);
}

bool NodeRenderer::update(Element& element, const Node& node) {
    if (!element.node) return false;
    NodeDifference difference = compare(*element.node, node);
    // Whether a node takes its row's width decides its place: a title that grows long enough to
    // wrap is placed anew, not left in the room its short text was given. One that shrinks keeps
    // the width it has, where its shorter text fits.
    if (difference < NodeDifference::structure && fillsWidth(*element.node) != fillsWidth(node)) {
        difference = NodeDifference::structure;
    }
    const bool held = heldByHand(element);
    // A control a gesture holds is never replaced under the hand: it shows what it can of the
    // newer node and is drawn anew once the gesture has ended.
    if (difference == NodeDifference::identity || ((difference == NodeDifference::structure || element.outOfShape) && !held)) {
        return false;
    }
    element.outOfShape = element.outOfShape || difference == NodeDifference::structure;
    // Callbacks always come from the latest body, so the element follows it even where nothing shown changed.
    element.node = &node;
    if (isOverlay(node.kind)) {
        // Presented content compares its own children.
        if (difference != NodeDifference::none) ++counts_.widgetsUpdated;
        refresh(element);
        return true;
    }
    if (!updateChildren(element)) return false;
    scrollAsAsked(element);
    if (difference != NodeDifference::none) {
        ++counts_.widgetsUpdated;
        refresh(element);
    } else if (element.widget && !held) {
        // After every action a control shows its node's state, though the node is unchanged: the
        // toolkit's own answer to the click (a box checked) stands only if the application's does.
        QWidget* control = element.control ? element.control : element.widget;
        const QSignalBlocker blocker(control);
        partFor(node.kind).showState(*this, element);
    }
    return true;
}

bool NodeRenderer::updateChildren(Element& element) {
    const Node& node = *element.node;
    // Containers and the controls that draw their children beside or on themselves.
    if (!isContainer(node.kind) && element.childLayout == nullptr) return true;
    // A child built now stands where the element's own children were built to stand.
    const std::optional<Qt::Alignment> outer = std::exchange(inheritedAlignment_, element.inheritedAlignment);
    struct Restore {
        std::optional<Qt::Alignment>& alignment;
        std::optional<Qt::Alignment> value;
        ~Restore() { alignment = value; }
    } restore{inheritedAlignment_, outer};

    // The same children in the same places, each shown by its own drawn part.
    const bool samePlaces = element.children.size() == node.children.size() &&
                            std::equal(node.children.begin(), node.children.end(), element.children.begin(),
                                       [](const Node& child, const std::unique_ptr<Element>& drawn) {
                                           return sameIdentity(*drawn->node, child);
                                       });
    if (samePlaces || !takesChildrenByIdentity(element)) {
        // A part that keeps its children where they were built can only show another one in a
        // place by drawing it anew there.
        if (element.children.size() != node.children.size()) return false;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (!update(*element.children[i], node.children[i]) && !replaceChild(element, i)) return false;
        }
        return true;
    }
    return updateChildrenByIdentity(element);
}

bool NodeRenderer::takesChildrenByIdentity(const Element& element) const {
    auto* box = qobject_cast<QBoxLayout*>(element.childLayout);
    if (!box || !partFor(element.node->kind).takesNewChildren(element, *element.node)) return false;
    // Each drawn child stands in the element's own layout, where it can be moved.
    const std::unordered_set<QWidget*> placed = widgetsIn(*box);
    return std::all_of(element.children.begin(), element.children.end(), [&](const std::unique_ptr<Element>& child) {
        return child->widget && child->parentLayout == box && placed.contains(child->widget);
    });
}

// Children that came, went or moved: each drawn child whose kind and identity the newer body still
// has keeps its widgets, moved to its new place and updated there; children of one kind without an
// identifier are paired in their order, as the rows of a list without identifiers are.
bool NodeRenderer::updateChildrenByIdentity(Element& element) {
    const Node& node = *element.node;
    auto* box = static_cast<QBoxLayout*>(element.childLayout);
    // Where the first drawn child stands: the layout is walked once, however many there are.
    std::unordered_set<QWidget*> drawnWidgets;
    for (const auto& child : element.children) drawnWidgets.insert(child->widget);
    int first = -1;
    for (int i = 0; i < box->count() && first < 0; ++i) {
        if (QLayoutItem* item = box->itemAt(i); item->widget() && drawnWidgets.contains(item->widget())) first = i;
    }
    if (first < 0) return false;
    std::vector<std::unique_ptr<Element>> drawn = std::move(element.children);
    element.children.clear();
    // The drawn children of each identity, in their order: the first of each in the map, the
    // others linked from it.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::unordered_map<std::string, std::size_t> firstByIdentity;
    firstByIdentity.reserve(drawn.size());
    std::vector<std::size_t> nextOfIdentity(drawn.size(), none);
    for (std::size_t i = drawn.size(); i-- > 0;) {
        auto [entry, added] = firstByIdentity.try_emplace(identityKey(*drawn[i]->node), i);
        if (!added) nextOfIdentity[i] = std::exchange(entry->second, i);
    }
    std::vector<std::unique_ptr<Element>> kept(node.children.size());
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        auto found = firstByIdentity.find(identityKey(node.children[i]));
        if (found == firstByIdentity.end() || found->second == none) continue;
        kept[i] = std::move(drawn[found->second]);
        found->second = nextOfIdentity[found->second];
    }
    // What the newer body no longer has goes first, so that the places below count only what stays.
    for (const auto& gone : drawn) {
        if (gone) delete gone->widget;
    }
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const int slot = first + static_cast<int>(i);
        if (kept[i]) {
            moveInLayout(*box, kept[i]->widget, slot);
            element.children.push_back(std::move(kept[i]));
            if (!update(*element.children.back(), node.children[i]) && !replaceChild(element, i)) return false;
        } else {
            std::unique_ptr<Element> built = buildChild(node, node.children[i], element.childAxis);
            if (!built->widget) return false;
            place(node, *built, box, element.childAxis, slot);
            element.children.push_back(std::move(built));
        }
    }
    return true;
}

bool NodeRenderer::replaceChild(Element& element, std::size_t index) {
    Element& child = *element.children[index];
    const Node& node = *element.node;
    const Node& newer = node.children[index];
    // Drawn anew in the same place of the same layout.
    if (!child.widget || !child.parentLayout || node.kind == NodeKind::tabView) return false;
    std::unique_ptr<Element> fresh = buildChild(node, newer, element.childAxis);
    if (!fresh->widget) return false;
    if (auto* box = qobject_cast<QBoxLayout*>(child.parentLayout)) {
        // Placed as a first drawing places it, not with the placement of the part it replaces.
        const int at = box->indexOf(child.widget);
        if (at < 0) return false;
        delete child.widget;
        place(node, *fresh, box, element.childAxis, at);
    } else {
        QLayoutItem* replaced = child.parentLayout->replaceWidget(child.widget, fresh->widget);
        if (!replaced) return false;
        delete replaced;
        fresh->parentLayout = child.parentLayout;
        delete child.widget;
    }
    element.children[index] = std::move(fresh);
    return true;
}

}  // namespace zolvat::ui::qt

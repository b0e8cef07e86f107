#include "ui/qt/NodeRenderer.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QScrollArea>

#include <cmath>
#include <utility>

#include "ui/SymbolIconNames.hpp"
#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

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
    auto* box = qobject_cast<QBoxLayout*>(layout);
    const std::optional<Qt::Alignment> alignment = childAlignment(node);
    for (const Node& child : node.children) {
        std::unique_ptr<Element> built = buildChild(node, child, axis);
        if (built->widget) {
            built->parentLayout = layout;
            Qt::Alignment placement;
            // A text given a measure takes the width up to it and stands at its stack's alignment too,
            // rather than at the leading edge of the room it does not fill.
            const bool standsAtAlignment =
                (!fillsWidth(child) && child.kind != NodeKind::spacer && child.kind != NodeKind::divider) ||
                (child.kind == NodeKind::text && numberProperty(child, "maxWidth"));
            if (box && axis == Axis::vertical && standsAtAlignment) {
                placement = alignment ? (*alignment & Qt::AlignHorizontal_Mask) : Qt::AlignHCenter;
                if (!placement) placement = Qt::AlignHCenter;
            } else if (box && axis == Axis::horizontal && child.kind != NodeKind::spacer &&
                       child.kind != NodeKind::divider && !isContainer(child.kind) &&
                       child.property("style") != "sidebarList") {
                placement = alignment ? (*alignment & Qt::AlignVertical_Mask) : Qt::AlignVCenter;
                if (!placement) placement = Qt::AlignVCenter;
            }
            if (box) {
                box->addWidget(built->widget, child.kind == NodeKind::spacer ? 1 : 0, placement);
            } else {
                layout->addWidget(built->widget);
            }
            // A wrapped text follows its stack's alignment.
            if (auto* label = qobject_cast<QLabel*>(built->control);
                label && axis == Axis::vertical && alignment && child.property("multilineTextAlignment").empty() &&
                child.property("frameAlignment").empty() && child.kind == NodeKind::text) {
                label->setAlignment((*alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
            }
        }
        element.children.push_back(std::move(built));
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
    if (!node.property("tint").empty() && node.kind != NodeKind::chart) {
        if (auto colour = colourFor(node.property("tint"), palette)) {
            QPalette tinted = control->palette();
            tinted.setColor(QPalette::Highlight, *colour);
            control->setPalette(tinted);
        }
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
    const std::string help = node.property("help").empty() ? node.accessibilityHint : node.property("help");
    if (!help.empty()) control->setToolTip(nodeQString(help));
}

void NodeRenderer::refresh(Element& element) {
    const Node& node = *element.node;
    if (isOverlay(node.kind)) {
        partFor(node.kind).show(*this, element);
        return;
    }
    if (!element.widget) return;
    QWidget* control = element.control ? element.control : element.widget;
    element.widget->setVisible(!node.hidden);
    control->setEnabled(node.enabled);
    control->setAccessibleName(nodeQString(node.accessibilityLabel.empty() ? node.text : node.accessibilityLabel));
    control->setAccessibleDescription(nodeQString(node.accessibilityHint));
    const QSignalBlocker blocker(control);
    partFor(node.kind).show(*this, element);
}


// ---- Updating in place ----

namespace {

// A request to scroll travels with the body that makes it; it is not part of what is drawn.
bool isScrollRequest(const std::string& name) {
    return name == "scrollTo" || name == "scrollAnchor" || name == "scrollAnimation";
}

bool sameDrawnProperties(const Node& a, const Node& b) {
    auto left = a.properties.begin(), right = b.properties.begin();
    while (true) {
        while (left != a.properties.end() && isScrollRequest(left->first)) ++left;
        while (right != b.properties.end() && isScrollRequest(right->first)) ++right;
        if (left == a.properties.end() || right == b.properties.end()) {
            return left == a.properties.end() && right == b.properties.end();
        }
        if (*left != *right) return false;
        ++left;
        ++right;
    }
}

// Two nodes are drawn by the same widgets when only their values differ.
bool sameShape(const Node& a, const Node& b) {
    if (a.kind != b.kind || !sameDrawnProperties(a, b) || a.symbol != b.symbol ||
        a.accessibilityIdentifier != b.accessibilityIdentifier || a.children.size() != b.children.size()) {
        return false;
    }
    if (b.kind == NodeKind::disclosure || b.kind == NodeKind::section) {
        if (a.text.empty() != b.text.empty()) return false;
        if (b.kind == NodeKind::section && a.text != b.text) return false;
    }
    if (b.kind == NodeKind::picker || b.kind == NodeKind::tabView || b.kind == NodeKind::grid) {
        for (std::size_t i = 0; i < a.children.size(); ++i) {
            if (a.children[i].kind != b.children[i].kind || a.children[i].symbol != b.children[i].symbol) return false;
        }
    }
    if (b.kind == NodeKind::list && static_cast<bool>(a.onDelete) != static_cast<bool>(b.onDelete)) return false;
    return true;
}

// The kinds whose widgets show their children's values too: a picker's options, a tab view's
// titles, a menu's items.
bool drawsChildren(NodeKind kind) {
    return kind == NodeKind::picker || kind == NodeKind::tabView || kind == NodeKind::menu;
}

// Whether a node shows exactly what the drawn one shows, its children aside; callbacks aside.
bool sameOwnDrawing(const Node& a, const Node& b) {
    return a.kind == b.kind && a.text == b.text && a.symbol == b.symbol &&
           a.accessibilityIdentifier == b.accessibilityIdentifier && a.accessibilityLabel == b.accessibilityLabel &&
           a.accessibilityHint == b.accessibilityHint && sameDrawnProperties(a, b) && a.enabled == b.enabled &&
           a.hidden == b.hidden && a.isOn == b.isOn && a.value == b.value && a.number == b.number &&
           a.minimum == b.minimum && a.maximum == b.maximum && a.step == b.step && a.isPresented == b.isPresented &&
           a.points == b.points && static_cast<bool>(a.onDelete) == static_cast<bool>(b.onDelete);
}

bool sameSubtree(const Node& a, const Node& b) {
    if (!sameOwnDrawing(a, b) || a.children.size() != b.children.size()) return false;
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if (!sameSubtree(a.children[i], b.children[i])) return false;
    }
    return true;
}

// Whether a node of the same shape leaves its own widgets as they are drawn.
bool sameDrawing(const Node& a, const Node& b) { return drawsChildren(b.kind) ? sameSubtree(a, b) : sameOwnDrawing(a, b); }

}  // namespace

bool NodeRenderer::update(Element& element, const Node& node) {
    if (!element.node || !sameShape(*element.node, node)) return false;
    // Callbacks always come from the latest body, so the element follows it even where nothing shown changed.
    const bool unchanged = sameDrawing(*element.node, node);
    element.node = &node;
    if (isOverlay(node.kind)) {
        // Presented content compares its own children.
        if (!unchanged) ++counts_.widgetsUpdated;
        refresh(element);
        return true;
    }
    // Containers and the controls that draw their children beside or on themselves.
    if (isContainer(node.kind) || element.childLayout != nullptr) {
        if (element.children.size() != node.children.size()) return false;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            Element& child = *element.children[i];
            if (update(child, node.children[i])) continue;
            // Drawn anew in the same place of the same layout.
            if (!child.widget || !child.parentLayout || node.kind == NodeKind::tabView) return false;
            std::unique_ptr<Element> fresh = buildChild(node, node.children[i], Axis::vertical);
            if (!fresh->widget) return false;
            QLayoutItem* replaced = child.parentLayout->replaceWidget(child.widget, fresh->widget);
            if (!replaced) return false;
            delete replaced;
            fresh->parentLayout = child.parentLayout;
            // The new part takes the old one's place in its stack's alignment too.
            if (auto* box = qobject_cast<QBoxLayout*>(child.parentLayout)) {
                const int index = box->indexOf(fresh->widget);
                if (index >= 0) box->setStretch(index, node.children[i].kind == NodeKind::spacer ? 1 : 0);
            }
            delete child.widget;
            element.children[i] = std::move(fresh);
        }
    }
    scrollAsAsked(element);
    if (unchanged) return true;
    ++counts_.widgetsUpdated;
    refresh(element);
    return true;
}

}  // namespace zolvat::ui::qt

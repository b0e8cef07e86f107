// The parts that lay their children out in a line or on top of each other: stacks, groups and the
// rows of a grid, empty states, layered stacks and scrolling views.

#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>

#include <algorithm>

#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

// A row of controls and texts only, none of which takes the room left over: a stack in it, a spacer
// or a part that fills its width says where that room goes.
bool keepsToItsContent(const Node& row) {
    if (row.property("style") == "navigationSplitView") return false;
    return std::none_of(row.children.begin(), row.children.end(), [](const Node& child) {
        return child.kind == NodeKind::spacer || isContainer(child.kind) || child.property("maxWidth") == "infinity";
    });
}

// How much more of a row's spare room a long text takes than the row's end.
constexpr int kLongTextStretch = 1000;

class StackPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis axis) const override {
        const Node& node = *element.node;
        auto* box = containerBox(element);
        const std::optional<double> spacing = numberProperty(node, "spacing");
        auto stack = [&](Axis direction, double defaultSpacing) {
            QBoxLayout* layout = direction == Axis::horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(box))
                                                               : static_cast<QBoxLayout*>(new QVBoxLayout(box));
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(static_cast<int>(spacing.value_or(defaultSpacing)));
            element.childLayout = layout;
            context.addChildren(element, layout, direction);
            // A column given all the height keeps its children together in the middle of it (or at the
            // edge its content is aligned to), as a stack does, rather than spreading them to its edges; a
            // spacer among them says where the room goes. Room around them, not the layout's own alignment,
            // which would give wrapped texts the height of one line.
            const bool spaced = std::any_of(node.children.begin(), node.children.end(),
                                            [](const Node& child) { return child.kind == NodeKind::spacer; });
            if (direction == Axis::vertical && node.property("maxHeight") == "infinity" && !spaced) {
                const std::string content = node.property("contentAlignment");
                if (content != "top") layout->insertStretch(0, 1);
                if (content != "bottom") layout->addStretch(1);
            }
        };
        switch (node.kind) {
            case NodeKind::vstack: case NodeKind::lazyVStack: case NodeKind::navigation: case NodeKind::window:
            case NodeKind::tab:
                if (node.kind == NodeKind::tab) context.reportKind(node, "outside a tab view");
                if (node.property("style") == "contentUnavailable") {
                    buildEmptyState(context, element);
                    break;
                }
                stack(Axis::vertical, 8);
                break;
            case NodeKind::group:
                // A group lays its children out as its parent does.
                stack(axis == Axis::horizontal ? Axis::horizontal : Axis::vertical, 8);
                break;
            case NodeKind::hstack:
                stack(Axis::horizontal, node.property("style") == "navigationSplitView" ? 0 : 8);
                if (keepsToItsContent(node)) {
                    // Room the row's parts do not take stays at its end rather than between them; a text
                    // longer than its measure still takes the room to wrap later in.
                    auto* row = static_cast<QBoxLayout*>(element.childLayout);
                    for (const auto& child : element.children) {
                        auto* text = child->widget ? dynamic_cast<MeasuredLabel*>(child->control) : nullptr;
                        if (text && text->maximumWidth() == QWIDGETSIZE_MAX) row->setStretchFactor(child->widget, kLongTextStretch);
                    }
                    row->addStretch(1);
                }
                if (node.property("style") == "navigationSplitView" && element.childLayout->count() > 1) {
                    // The sidebar and the detail with a line between them.
                    auto* line = new QFrame;
                    line->setFrameShape(QFrame::VLine);
                    line->setFrameShadow(QFrame::Plain);
                    line->setStyleSheet("color: palette(mid);");
                    static_cast<QBoxLayout*>(element.childLayout)->insertWidget(1, line);
                    static_cast<QBoxLayout*>(element.childLayout)->setStretch(2, 1);
                }
                break;
            case NodeKind::gridRow:
                if (axis != Axis::none) context.reportKind(node, "outside a grid");
                stack(Axis::horizontal, 8);
                break;
            default:
                break;
        }
    }

    // Rows of a row keep to their content with stretches between them, and a column given all the
    // height keeps its children together with stretches around them: those are drawn anew.
    bool takesNewChildren(const Element&, const Node& node) const override {
        const std::string style = node.property("style");
        return style != "contentUnavailable" && node.kind != NodeKind::hstack && node.kind != NodeKind::gridRow &&
               node.property("maxHeight") != "infinity";
    }

private:
    // An empty state: its symbol large above its title, its sentence and its one action, centred in
    // the space it is given, as the desktop's settings pages show them.
    static void buildEmptyState(PartContext& context, Element& element) {
        auto* box = static_cast<Box*>(element.widget);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(24, 32, 24, 32);
        layout->setSpacing(10);
        element.childLayout = layout;
        layout->addStretch(1);
        context.addChildren(element, layout, Axis::vertical);
        layout->addStretch(1);
        box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        const QColor secondary = colourFor("secondary", box->palette()).value_or(box->palette().color(QPalette::PlaceholderText));
        for (const auto& child : element.children) {
            if (!child->widget || !child->node) continue;
            if (auto* box = qobject_cast<QBoxLayout*>(child->widget->layout())) {
                box->setAlignment(Qt::AlignHCenter);
            }
            if (child->node->kind == NodeKind::label) {
                // The symbol above the title, both larger than the sentence.
                if (auto* row = qobject_cast<QBoxLayout*>(child->control->layout())) {
                    row->setDirection(QBoxLayout::TopToBottom);
                    for (int item = 0; item < row->count(); ++item) {
                        if (QWidget* part = row->itemAt(item)->widget()) row->setAlignment(part, Qt::AlignHCenter);
                    }
                }
                QFont font = child->control->font();
                font.setPointSizeF(font.pointSizeF() * 1.35);
                font.setWeight(QFont::DemiBold);
                child->control->setFont(font);
                if (auto* title = child->control->findChild<QLabel*>("title")) title->setAlignment(Qt::AlignHCenter);
                layout->setAlignment(child->widget, Qt::AlignHCenter);
            } else if (auto* label = qobject_cast<QLabel*>(child->control)) {
                label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
                if (child->node->property("foregroundStyle").empty()) setTextColour(label, secondary);
            } else {
                layout->setAlignment(child->widget, Qt::AlignHCenter);
            }
        }
        // The refresh draws the symbol at the title's new size.
        for (const auto& child : element.children) {
            if (child->node && child->node->kind == NodeKind::label) context.refresh(*child);
        }
    }
};

class ZStackPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        auto* box = containerBox(element);
        auto* layout = new QGridLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        element.childLayout = layout;
        for (const Node& child : node.children) {
            std::unique_ptr<Element> built = context.build(child, Axis::none);
            if (built->widget) {
                built->parentLayout = layout;
                layout->addWidget(built->widget, 0, 0, alignmentFor(node.property("alignment")).value_or(Qt::AlignCenter));
            }
            element.children.push_back(std::move(built));
        }
    }
};

class ScrollPart : public NodePart {
public:
    bool takesNewChildren(const Element&, const Node&) const override { return true; }
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        auto* box = containerBox(element);
        auto* area = new QScrollArea;
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        useDesktopWheelStep(area);
        const bool horizontal = node.property("axis") == "horizontal";
        const bool indicators = node.property("showsIndicators") != "false";
        area->setHorizontalScrollBarPolicy(horizontal && indicators ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(!horizontal && indicators ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        auto* content = new Box;
        content->setAutoFillBackground(false);
        area->setWidget(content);
        area->viewport()->setAutoFillBackground(false);
        auto* outer = new QVBoxLayout(box);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(area);
        QBoxLayout* layout = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(content))
                                        : static_cast<QBoxLayout*>(new QVBoxLayout(content));
        layout->setContentsMargins(0, 0, 0, 0);
        element.childLayout = layout;
        element.control = area;
        context.addChildren(element, layout, horizontal ? Axis::horizontal : Axis::vertical);
        // Content at least as tall as the view takes all of its height, so that its spacers keep
        // what follows them at the bottom whatever the length of what precedes them.
        for (const auto& child : element.children) {
            if (child->widget && child->node && !horizontal && child->node->property("minHeight") == "sheet") {
                layout->setStretchFactor(child->widget, 1);
            }
        }
        layout->addStretch(0);
    }
};

}  // namespace

const NodePart& stackPart() {
    static const StackPart part;
    return part;
}
const NodePart& zstackPart() {
    static const ZStackPart part;
    return part;
}
const NodePart& scrollPart() {
    static const ScrollPart part;
    return part;
}

}  // namespace zolvat::ui::qt

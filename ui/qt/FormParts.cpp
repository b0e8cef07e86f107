// The parts of grouped rows: lists, forms and their sections, titled group boxes and disclosures.

#include <QBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QScrollArea>
#include <QToolButton>

#include "ui/qt/Accessibles.hpp"
#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Symbols.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

bool isEmptyState(const Node& node) { return node.property("style") == "contentUnavailable"; }

// Whether a list's children are only its empty state, which it shows alone, without the rows' card.
bool showsOnlyEmptyState(const std::vector<Node>& children) { return children.size() == 1 && isEmptyState(children.front()); }

// A list, a form or a section of one: rows on the grouped background; a form scrolls.
class FormPart : public NodePart {
public:
    // A list that shows only its empty state has no card for rows, and a list's rows that can be
    // deleted are known by their places: those are drawn anew.
    bool takesNewChildren(const Element& element, const Node& node) const override {
        if (node.kind != NodeKind::list) return true;
        return !node.onDelete && !showsOnlyEmptyState(node.children) &&
               !(element.children.size() == 1 && element.children.front()->node &&
                 isEmptyState(*element.children.front()->node));
    }
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        auto* box = containerBox(element);
        const std::optional<double> spacing = numberProperty(node, "spacing");
        const bool form = node.kind == NodeKind::form;
        QWidget* holder = box;
        if (form) {
            // A form scrolls when it is taller than its window.
            auto* area = new QScrollArea;
            area->setWidgetResizable(true);
            area->setFrameShape(QFrame::NoFrame);
            area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            useDesktopWheelStep(area);
            auto* outer = new QVBoxLayout(box);
            outer->setContentsMargins(0, 0, 0, 0);
            outer->addWidget(area);
            holder = new QWidget;
            area->setWidget(holder);
        }
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(form ? 20 : 0, form ? 16 : 0, form ? 20 : 0, form ? 16 : 0);
        layout->setSpacing(static_cast<int>(spacing.value_or(node.kind == NodeKind::section ? 6 : 14)));
        if (node.kind == NodeKind::section && !node.text.empty()) {
            auto* header = textLabel(nodeQString(node.text));
            QFont font = header->font();
            font.setWeight(QFont::DemiBold);
            header->setFont(font);
            layout->addWidget(header);
        }
        QBoxLayout* rows = layout;
        // A list that holds only its empty state shows that alone, without the rows' card.
        const bool onlyEmptyState = node.kind == NodeKind::list && showsOnlyEmptyState(node.children);
        if ((node.kind == NodeKind::section || node.kind == NodeKind::list) && !onlyEmptyState) {
            // The rows sit on the grouped background, as a form's sections do.
            auto* group = new Box;
            group->setFill(box->palette().color(QPalette::Base));
            group->setBorder(box->palette().color(QPalette::Mid), 0.5);
            group->setCornerRadius(8);
            rows = new QVBoxLayout(group);
            rows->setContentsMargins(12, 8, 12, 8);
            rows->setSpacing(8);
            layout->addWidget(group);
        }
        element.childLayout = rows;
        context.addChildren(element, rows, Axis::vertical);
        if (form) layout->addStretch(1);
        // A list takes the height its column has to spare, its rows at the top of it.
        if (node.kind == NodeKind::list && !onlyEmptyState) {
            rows->addStretch(1);
            box->setSizePolicy(box->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        }
        if (node.kind == NodeKind::list && node.onDelete) {
            for (std::size_t i = 0; i < element.children.size(); ++i) {
                QWidget* row = element.children[i]->widget;
                if (!row) continue;
                auto deleteRow = [&context, &element, i] {
                    auto onDelete = element.node->onDelete;
                    context.run([onDelete, i] { onDelete({i}); });
                };
                // Delete takes the row whose control has the focus, as the context menu's item does.
                auto* deleteKey = new QShortcut(QKeySequence::Delete, row);
                deleteKey->setContext(Qt::WidgetWithChildrenShortcut);
                QObject::connect(deleteKey, &QShortcut::activated, row, deleteRow);
                row->setContextMenuPolicy(Qt::CustomContextMenu);
                QObject::connect(row, &QWidget::customContextMenuRequested, row, [row, deleteRow](QPoint at) {
                    auto* menu = new QMenu(row);
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    menu->addAction(QObject::tr("Delete"), deleteRow);
                    menu->popup(row->mapToGlobal(at));
                });
            }
        }
    }
    // A deletable row that holds no control Tab reaches (a hook whose switch is disabled) takes the
    // focus itself, named by its title, so Delete and the context menu's key reach it.
    void showState(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        if (node.kind != NodeKind::list || !node.onDelete) return;
        for (const auto& child : element.children) {
            QWidget* row = child->widget;
            if (!row || !child->node) continue;
            bool holdsTabStop = false;
            for (const QWidget* widget : row->findChildren<QWidget*>()) {
                holdsTabStop = holdsTabStop || (widget->isEnabledTo(row) && (widget->focusPolicy() & Qt::TabFocus));
            }
            setRowFocus(*row, holdsTabStop ? RowFocus::byItsControls : RowFocus::byTheRow);
            if (!holdsTabStop) {
                const Node& shown = *child->node;
                row->setAccessibleName(nodeQString(shown.accessibilityLabel.empty() ? shown.text : shown.accessibilityLabel));
            }
        }
    }
};

class GroupBoxPart : public NodePart {
public:
    bool takesNewChildren(const Element&, const Node&) const override { return true; }
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        auto* box = containerBox(element);
        const std::optional<double> spacing = numberProperty(node, "spacing");
        auto* group = new QGroupBox(controlText(node.text));
        auto* outer = new QVBoxLayout(box);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(group);
        auto* layout = new QVBoxLayout(group);
        layout->setSpacing(static_cast<int>(spacing.value_or(8)));
        element.childLayout = layout;
        element.control = group;
        context.addChildren(element, layout, Axis::vertical);
    }
    void show(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        if (auto* group = qobject_cast<QGroupBox*>(control)) group->setTitle(controlText(node.text));
    }
};

// The first text a label made of content reads: the title an untitled disclosure's switch is named by.
std::string firstText(const Node& label) {
    if (!label.accessibilityLabel.empty()) return label.accessibilityLabel;
    if (!label.text.empty()) return label.text;
    for (const Node& child : label.children) {
        if (std::string text = firstText(child); !text.empty()) return text;
    }
    return {};
}

class DisclosurePart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        auto* box = containerBox(element);
        const std::optional<double> spacing = numberProperty(node, "spacing");
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(static_cast<int>(spacing.value_or(8)));
        auto* header = new QHBoxLayout;
        auto* arrow = new QToolButton;
        arrow->setCheckable(true);
        arrow->setAutoRaise(true);
        arrow->setObjectName(nodeQString(node.accessibilityIdentifier.empty() ? std::string() : node.accessibilityIdentifier + ".disclosure"));
        arrow->setAccessibleName(nodeQString(node.text.empty() && !node.children.empty() ? firstText(node.children.front()) : node.text));
        header->addWidget(arrow, 0, Qt::AlignTop);
        auto* content = new QWidget;
        auto* contentLayout = new QVBoxLayout(content);
        contentLayout->setContentsMargins(22, 0, 0, 0);
        contentLayout->setSpacing(static_cast<int>(spacing.value_or(8)));
        // A titled disclosure holds only content; an untitled one's first child is its label.
        std::size_t first = 0;
        if (!node.text.empty()) {
            auto* title = textLabel(nodeQString(node.text));
            header->addWidget(title, 1);
            arrow->setText(QString());
        }
        layout->addLayout(header);
        layout->addWidget(content);
        element.childLayout = contentLayout;
        for (const Node& child : node.children) {
            std::unique_ptr<Element> built = context.build(child, Axis::vertical);
            if (built->widget) {
                QBoxLayout* target = (node.text.empty() && first == 0) ? static_cast<QBoxLayout*>(header)
                                                                                      : static_cast<QBoxLayout*>(contentLayout);
                built->parentLayout = target;
                target->addWidget(built->widget, target == header ? 1 : 0);
            }
            ++first;
            element.children.push_back(std::move(built));
        }
        const bool expanded = node.property("isExpanded") != "false";
        arrow->setChecked(expanded);
        arrow->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(expanded);
        QObject::connect(arrow, &QToolButton::toggled, content, [arrow, content](bool on) {
            arrow->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
            content->setVisible(on);
        });
    }
};

}  // namespace

const NodePart& formPart() {
    static const FormPart part;
    return part;
}
const NodePart& groupBoxPart() {
    static const GroupBoxPart part;
    return part;
}
const NodePart& disclosurePart() {
    static const DisclosurePart part;
    return part;
}

}  // namespace zolvat::ui::qt

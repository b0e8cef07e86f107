// The part of choices among options: segments, radio buttons, a sidebar's list or a pop-up.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Symbols.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

class PickerPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        const std::string style = node.property("style");
        for (const Node& option : node.children) {
            if (option.kind != NodeKind::option) context.reportKind(option, "as a picker's option");
            context.checkProperties(option);
        }
        auto choose = [&context, &element](const std::string& value) {
            auto onChange = element.node->onChange;
            if (onChange) context.run([onChange, value] { onChange(value); });
        };
        if (style == "segmented" || style == "radioGroup" || style == "inline") {
            auto* row = new QWidget;
            QBoxLayout* layout = style == "segmented" ? static_cast<QBoxLayout*>(new QHBoxLayout(row))
                                                      : static_cast<QBoxLayout*>(new QVBoxLayout(row));
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(style == "segmented" ? 0 : 4);
            auto* group = new QButtonGroup(row);
            group->setExclusive(true);
            for (const Node& option : node.children) {
                QAbstractButton* button;
                if (style == "segmented") {
                    auto* segment = new ToggleButton;
                    segment->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
                    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                    button = segment;
                } else {
                    button = new QRadioButton;
                }
                button->setCheckable(true);
                button->setText(controlText(option.text));
                button->setObjectName(nodeQString(option.accessibilityIdentifier));
                if (!option.symbol.empty()) button->setIcon(context.host().symbols().icon(option.symbol).value_or(QIcon()));
                group->addButton(button);
                layout->addWidget(button);
                QObject::connect(button, &QAbstractButton::clicked, button, [choose, value = option.value] { choose(value); });
            }
            element.widget = context.decorate(element, titled(element, row, style != "segmented"));
            element.control = row;
        } else if (style == "sidebarList") {
            auto* list = new QListWidget;
            list->setFrameShape(QFrame::NoFrame);
            list->setIconSize(QSize(18, 18));
            list->setSpacing(2);
            QPalette palette = list->palette();
            palette.setColor(QPalette::Base, palette.color(QPalette::Window).darker(104));
            list->setPalette(palette);
            QObject::connect(list, &QListWidget::itemClicked, list, [choose](QListWidgetItem* item) {
                choose(item->data(Qt::UserRole).toString().toStdString());
            });
            element.control = list;
            element.widget = context.decorate(element, list);
        } else {
            auto* combo = new ElidingComboBox;
            takeWheelOnlyWhileFocused(combo);
            QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), combo, [combo, choose](int index) {
                choose(combo->itemData(index).toString().toStdString());
            });
            element.widget = context.decorate(element, titled(element, combo, true));
        }
    }
    void show(PartContext& context, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        const std::string style = node.property("style");
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            bool same = combo->count() == static_cast<int>(node.children.size());
            for (int i = 0; same && i < combo->count(); ++i) {
                same = combo->itemText(i) == nodeQString(node.children[static_cast<std::size_t>(i)].text) &&
                       combo->itemData(i).toString() == nodeQString(node.children[static_cast<std::size_t>(i)].value);
            }
            if (!same) {
                combo->clear();
                for (const Node& option : node.children) {
                    const std::optional<QIcon> icon = option.symbol.empty() ? std::nullopt : context.host().symbols().icon(option.symbol);
                    combo->addItem(icon.value_or(QIcon()), nodeQString(option.text), nodeQString(option.value));
                }
            }
        } else if (auto* list = qobject_cast<QListWidget*>(control)) {
            if (list->count() != static_cast<int>(node.children.size())) {
                list->clear();
                for (const Node& option : node.children) {
                    auto* item = new QListWidgetItem(nodeQString(option.text), list);
                    item->setData(Qt::UserRole, nodeQString(option.value));
                    item->setSizeHint(QSize(0, 30));
                    if (!option.symbol.empty()) {
                        if (auto icon = context.host().symbols().icon(option.symbol)) {
                            // Drawn in the selection's text colour when selected, so it stays visible on the highlight.
                            QIcon tinted(tintedPixmap(*icon, 36, list->palette().color(QPalette::Highlight)));
                            tinted.addPixmap(tintedPixmap(*icon, 36, list->palette().color(QPalette::HighlightedText)),
                                             QIcon::Selected);
                            item->setIcon(tinted);
                        }
                    }
                }
            }
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem* item = list->item(i);
                item->setText(nodeQString(node.children[static_cast<std::size_t>(i)].text));
                item->setData(Qt::UserRole, nodeQString(node.children[static_cast<std::size_t>(i)].value));
            }
        } else {
            const auto buttons = control->findChildren<QAbstractButton*>();
            for (std::size_t i = 0; i < node.children.size() && i < static_cast<std::size_t>(buttons.size()); ++i) {
                QSignalBlocker block(buttons[static_cast<int>(i)]);
                buttons[static_cast<int>(i)]->setText(controlText(node.children[i].text));
                buttons[static_cast<int>(i)]->setEnabled(node.children[i].enabled);
            }
        }
        (void)style;
    }
    // The option the node has chosen: the one clicked stays chosen only if the view took it.
    void showState(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            combo->setCurrentIndex(combo->findData(nodeQString(node.value)));
        } else if (auto* list = qobject_cast<QListWidget*>(control)) {
            for (int i = 0; i < list->count() && i < static_cast<int>(node.children.size()); ++i) {
                QListWidgetItem* item = list->item(i);
                item->setSelected(node.children[static_cast<std::size_t>(i)].value == node.value);
                if (item->isSelected()) list->setCurrentItem(item);
            }
        } else {
            const auto buttons = control->findChildren<QAbstractButton*>();
            QButtonGroup* group = buttons.isEmpty() ? nullptr : buttons.front()->group();
            // An exclusive group keeps one button checked: none is, where the view chose no option.
            if (group) group->setExclusive(false);
            for (std::size_t i = 0; i < node.children.size() && i < static_cast<std::size_t>(buttons.size()); ++i) {
                QSignalBlocker block(buttons[static_cast<int>(i)]);
                buttons[static_cast<int>(i)]->setChecked(node.children[i].value == node.value);
            }
            if (group) group->setExclusive(true);
        }
    }
};

}  // namespace

const NodePart& pickerPart() {
    static const PickerPart part;
    return part;
}

}  // namespace zolvat::ui::qt

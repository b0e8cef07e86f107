// The part of choices among options: segments, radio buttons, a sidebar's list or a pop-up.

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Symbols.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

// Dynamic property that build sets on segments alone. The accessibility factory is asked about
// widgets all over the application and uses this mark to pick out the buttons it answers for.
constexpr const char* kSegmentProperty = "zolvatSegment";

// A segment of an exclusive choice reads as one of a group of radio buttons, as it behaves: one
// is chosen, and choosing another unchooses it.
class SegmentAccessible : public QAccessibleWidget {
public:
    explicit SegmentAccessible(QAbstractButton* segment) : QAccessibleWidget(segment, QAccessible::RadioButton) {}
    // Starts from the widget's own state, so that focus and enablement stay as the toolkit reports
    // them, and overrides the two flags a radio button is read by.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = segment()->isChecked();
        return state;
    }
    // Press is put ahead of the inherited actions. It is added here, so doAction has to carry it
    // out itself and passes the other names on.
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            // Goes through the clicked signal, as a mouse click does, so build's connection
            // reports the choice. A disabled button ignores it.
            segment()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    // The constructor takes only a QAbstractButton, so the widget behind this interface is one and
    // the static cast holds.
    QAbstractButton* segment() const { return static_cast<QAbstractButton*>(widget()); }
};

// Returning null leaves the object to the toolkit's other factories; only marked buttons get the
// radio button role. The toolkit takes ownership of the interface returned.
QAccessibleInterface* segmentAccessible(const QString&, QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button || !button->property(kSegmentProperty).toBool()) return nullptr;
    return new SegmentAccessible(button);
}

// The keys of an exclusive choice: the arrows move the focus among its options without choosing
// one, Space chooses the focused one, and Tab enters the group at the chosen option (the first
// that can be chosen when none is).
class ExclusiveChoiceKeys : public QObject {
public:
    // The group is both the widget searched for options and the parent that deletes this filter,
    // so group_ stays valid while the filter receives events.
    explicit ExclusiveChoiceKeys(QWidget* group) : QObject(group), group_(group) {}

    void adopt(QAbstractButton* option) { option->installEventFilter(this); }

    // The toolkit moves the group's one tab stop to the option the focus last reached; it returns
    // to the chosen one once the focus leaves.
    void keepTabStopAtChoice() const {
        // The options are looked up afresh on each call, so their current checked and enabled
        // states decide. With options A, B and C, where B is checked but disabled, B is passed
        // over and A becomes the stop.
        const QList<QAbstractButton*> options = this->options();
        QAbstractButton* stop = nullptr;
        for (QAbstractButton* option : options) {
            if (option->isChecked() && option->isEnabled()) stop = option;
        }
        for (QAbstractButton* option : options) {
            if (!stop && option->isEnabled()) stop = option;
        }
        // Only the stop can be reached by Tab; the others still take focus from a click or from
        // setFocus. If every option is disabled, stop is null and none accepts Tab.
        for (QAbstractButton* option : options) {
            option->setFocusPolicy(option == stop ? Qt::StrongFocus : Qt::ClickFocus);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* option = qobject_cast<QAbstractButton*>(watched);
        if (!option) return false;
        // By the time FocusOut arrives the application already names the new focus widget. A move
        // between options is therefore told apart from leaving the group, and a null focus widget
        // counts as leaving.
        if (event->type() == QEvent::FocusOut && !group_->isAncestorOf(QApplication::focusWidget())) {
            keepTabStopAtChoice();
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            const int direction = key == Qt::Key_Left || key == Qt::Key_Up     ? -1
                                  : key == Qt::Key_Right || key == Qt::Key_Down ? 1
                                                                                 : 0;
            // Other keys go on to the button, which is how Space still presses the focused option.
            if (direction == 0) return false;
            const QList<QAbstractButton*> options = this->options();
            const auto count = options.size();
            // Tries each other option once, wrapping at both ends. Adding count * step keeps the
            // index from going negative: with three options, moving back from 0 gives (0 - 1 + 3)
            // % 3 = 2. A button that is not among the options gives at = -1 and skips the loop.
            for (qsizetype step = 1, at = options.indexOf(option); at >= 0 && step < count; ++step) {
                QAbstractButton* next = options[(at + direction * step + count * step) % count];
                if (next->isEnabled() && next->isVisible()) {
                    next->setFocus(direction < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
                    break;
                }
            }
            // An arrow press is consumed even when no other option can take the focus, so the
            // button's own arrow handling does not act as well.
            return true;
        }
        return false;
    }

private:
    // The order is that in which build added the buttons to the row, so neighbours in this list
    // are neighbours on screen.
    QList<QAbstractButton*> options() const { return group_->findChildren<QAbstractButton*>(); }

    QWidget* group_;
};

// Builds one of three controls from the node's style, then keeps it up to date: show refreshes the
// options and showState the choice. Both recognise the control by its class rather than by the
// style. The part holds no data of its own; whatever belongs to one picker lives in its Element.
class PickerPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        const std::string style = node.property("style");
        // The later loops take the children in order, whatever their kind, so unexpected ones are
        // reported here first.
        for (const Node& option : node.children) {
            if (option.kind != NodeKind::option) context.reportKind(option, "as a picker's option");
            context.checkProperties(option);
        }
        // The handler is read when a choice is made, so it is the one the node holds then. Handler
        // and value are copied into the task passed to context.run, while context and element are
        // captured by reference and must outlive the control's signals.
        auto choose = [&context, &element](const std::string& value) {
            auto onChange = element.node->onChange;
            if (onChange) context.run([onChange, value] { onChange(value); });
        };
        if (style == "segmented" || style == "radioGroup" || style == "inline") {
            auto* row = new QWidget;
            // The two layouts are different classes, so each arm is cast to their common base to
            // give the conditional one type.
            QBoxLayout* layout = style == "segmented" ? static_cast<QBoxLayout*>(new QHBoxLayout(row))
                                                      : static_cast<QBoxLayout*>(new QVBoxLayout(row));
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(style == "segmented" ? 0 : 4);
            auto* group = new QButtonGroup(row);
            group->setExclusive(true);
            // The static initialiser installs the factory once for the whole process, however many
            // pickers are built.
            static const bool segmentsRead = (QAccessible::installFactory(segmentAccessible), true);
            (void)segmentsRead;
            auto* keys = new ExclusiveChoiceKeys(row);
            for (const Node& option : node.children) {
                QAbstractButton* button;
                if (style == "segmented") {
                    auto* segment = new ToggleButton;
                    segment->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
                    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                    // Set before the accessible name, because the toolkit keeps the first
                    // interface it makes for a widget; one made without the mark would not read as
                    // a radio button.
                    segment->setProperty(kSegmentProperty, true);
                    button = segment;
                } else {
                    button = new QRadioButton;
                }
                button->setCheckable(true);
                button->setText(controlText(option.text));
                button->setObjectName(nodeQString(option.accessibilityIdentifier));
                if (!option.symbol.empty()) button->setIcon(context.host().symbols().icon(option.symbol).value_or(QIcon()));
                button->setAccessibleName(nodeQString(option.accessibilityLabel.empty() ? option.text : option.accessibilityLabel));
                keys->adopt(button);
                group->addButton(button);
                layout->addWidget(button);
                // clicked comes from the user or from click(), not from setChecked, so showState
                // can check a button without reporting a choice.
                QObject::connect(button, &QAbstractButton::clicked, button, [choose, value = option.value] { choose(value); });
            }
            element.widget = context.decorate(element, titled(element, row, style != "segmented"));
            // The control is the bare row, not the decorated widget around it, because the later
            // searches for buttons and for the key filter start from the row.
            element.control = row;
        } else if (style == "sidebarList") {
            auto* list = new QListWidget;
            list->setFrameShape(QFrame::NoFrame);
            list->setIconSize(QSize(18, 18));
            list->setSpacing(2);
            QPalette palette = list->palette();
            // A list paints its rows on Base. Dividing the window colour's brightness by 1.04 sets
            // the sidebar slightly apart from the window around it.
            palette.setColor(QPalette::Base, palette.color(QPalette::Window).darker(104));
            list->setPalette(palette);
            // The highlight is the choice, however it moves: a click, the arrow keys, the assistive
            // technology's selection; Return or a double click on a row choose it too. A row taken
            // off the highlight leaves no choice.
            QObject::connect(list, &QListWidget::itemSelectionChanged, list, [list, choose] {
                // With nothing selected, the choice is reported as an empty string.
                const QList<QListWidgetItem*> selected = list->selectedItems();
                choose(selected.isEmpty() ? std::string() : selected.front()->data(Qt::UserRole).toString().toStdString());
            });
            QObject::connect(list, &QListWidget::itemActivated, list, [choose](QListWidgetItem* item) {
                choose(item->data(Qt::UserRole).toString().toStdString());
            });
            element.control = list;
            element.widget = context.decorate(element, list);
        } else {
            auto* combo = new ElidingComboBox;
            takeWheelOnlyWhileFocused(combo);
            // activated is emitted for a user's pick only, so the setCurrentIndex call in
            // showState does not come back as a choice.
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
            // The counts are compared first, which keeps children[i] in range. An unchanged combo
            // box is left alone, since clearing it would drop its current index; after a refill,
            // showState sets the index again.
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
            // Rows are recreated only when their number changes. Otherwise the loop below rewrites
            // them in place, which keeps the items and their selection.
            if (list->count() != static_cast<int>(node.children.size())) {
                list->clear();
                for (const Node& option : node.children) {
                    // Giving the list as parent appends the item and makes the list its owner.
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
            // Button i belongs to child i, and the loop stops at the shorter of the two sequences.
            for (std::size_t i = 0; i < node.children.size() && i < static_cast<std::size_t>(buttons.size()); ++i) {
                QSignalBlocker block(buttons[static_cast<int>(i)]);
                buttons[static_cast<int>(i)]->setText(controlText(node.children[i].text));
                const Node& option = node.children[i];
                buttons[static_cast<int>(i)]->setAccessibleName(
                    nodeQString(option.accessibilityLabel.empty() ? option.text : option.accessibilityLabel));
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
            // findData gives -1 for a value no option has, and index -1 leaves the combo box
            // showing no choice.
            combo->setCurrentIndex(combo->findData(nodeQString(node.value)));
        } else if (auto* list = qobject_cast<QListWidget*>(control)) {
            for (int i = 0; i < list->count() && i < static_cast<int>(node.children.size()); ++i) {
                QListWidgetItem* item = list->item(i);
                item->setSelected(node.children[static_cast<std::size_t>(i)].value == node.value);
                // The current row follows the selection, so the arrow keys start from the chosen
                // row.
                if (item->isSelected()) list->setCurrentItem(item);
            }
        } else {
            const auto buttons = control->findChildren<QAbstractButton*>();
            // The group is reached through the first button; a picker without options has none.
            QButtonGroup* group = buttons.isEmpty() ? nullptr : buttons.front()->group();
            // An exclusive group keeps one button checked: none is, where the view chose no option.
            if (group) group->setExclusive(false);
            for (std::size_t i = 0; i < node.children.size() && i < static_cast<std::size_t>(buttons.size()); ++i) {
                QSignalBlocker block(buttons[static_cast<int>(i)]);
                buttons[static_cast<int>(i)]->setChecked(node.children[i].value == node.value);
            }
            // Restored so that a user's next click again unchecks the previous choice.
            if (group) group->setExclusive(true);
            // Runs last because the tab stop depends on the checks just made and on the enablement
            // show has set. The filter class declares no Q_OBJECT, so it is found with
            // dynamic_cast instead of a search by type.
            for (QObject* child : control->children()) {
                if (auto* keys = dynamic_cast<ExclusiveChoiceKeys*>(child)) keys->keepTabStopAtChoice();
            }
        }
    }
};

}  // namespace

// One instance, created on first use, serves every picker, which works because its methods are
// const and keep nothing between calls.
const NodePart& pickerPart() {
    static const PickerPart part;
    return part;
}

}  // namespace zolvat::ui::qt

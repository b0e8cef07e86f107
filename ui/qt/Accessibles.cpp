#include "ui/qt/Accessibles.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollArea>
#include <QWidget>

namespace zolvat::ui::qt {

namespace {

constexpr const char* kRowTakesFocus = "zolvatRowTakesFocus";

// A pop-up choice named by its title ("Trigger"), its option shown as its value ("Lid Close"):
// the toolkit names it by the option on Linux, where it leaves the title to a label relation that
// our titles do not carry. Its list is its child, as the toolkit's own reading has it.
class PopUpChoiceAccessible : public QAccessibleWidget {
public:
    explicit PopUpChoiceAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}
    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value) return combo()->currentText();
        return QAccessibleWidget::text(type);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == combo()->view() ? 0 : -1;
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = combo()->view()->isVisible();
        return state;
    }
    QStringList actionNames() const override { return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (combo()->view()->isVisible()) {
            combo()->hidePopup();
        } else {
            combo()->showPopup();
        }
    }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

// A row that takes the focus itself reads as an item of its list, named by its title.
class FocusableRowAccessible : public QAccessibleWidget {
public:
    explicit FocusableRowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}
};

// A scrolling area takes the focus, so the keys scroll a page of text alone: it reads as a pane
// named by its window ("Zolvat Settings"), not as an unnamed filler.
class ScrollingAreaAccessible : public QAccessibleWidget {
public:
    explicit ScrollingAreaAccessible(QScrollArea* area) : QAccessibleWidget(area, QAccessible::Pane) {}
    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Name && widget()->accessibleName().isEmpty()) return widget()->window()->windowTitle();
        return QAccessibleWidget::text(type);
    }
};

// The toolkit lists the application's windows but leaves its pop-ups out: a menu, or the list of a
// choice, shown over a window is listed too while it shows, so assistive technology reaches the
// entries it offers. A choice's list is its choice's child already.
class ApplicationAccessible : public QAccessibleApplication {
public:
    int childCount() const override { return static_cast<int>(windows().size()); }
    QAccessibleInterface* child(int index) const override {
        const QObjectList list = windows();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? static_cast<int>(windows().indexOf(child->object())) : -1;
    }

private:
    QObjectList windows() const {
        QObjectList list;
        for (int i = 0; i < QAccessibleApplication::childCount(); ++i) {
            if (QAccessibleInterface* window = QAccessibleApplication::child(i)) list.append(window->object());
        }
        for (QWidget* popup : QApplication::topLevelWidgets()) {
            if (popup->windowType() != Qt::Popup || !popup->isVisible() || list.contains(popup)) continue;
            if (qobject_cast<QComboBox*>(popup->parentWidget())) continue;
            list.append(popup);
        }
        return list;
    }
};

QAccessibleInterface* drawnAccessible(const QString&, QObject* object) {
    if (object == qApp) return new ApplicationAccessible;
    if (auto* combo = qobject_cast<QComboBox*>(object); combo && !combo->isEditable()) return new PopUpChoiceAccessible(combo);
    if (auto* area = qobject_cast<QScrollArea*>(object)) return new ScrollingAreaAccessible(area);
    if (auto* row = qobject_cast<QWidget*>(object); row && row->property(kRowTakesFocus).toBool()) {
        return new FocusableRowAccessible(row);
    }
    return nullptr;
}

// A row with the focus is drawn highlighted, as a list's chosen row is.
class FocusedRowHighlight : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) return false;
        auto* row = static_cast<QWidget*>(watched);
        const bool focused = event->type() == QEvent::FocusIn;
        if (focused) {
            QPalette palette = row->palette();
            QColor highlight = palette.color(QPalette::Highlight);
            highlight.setAlpha(70);
            palette.setColor(QPalette::Window, highlight);
            row->setPalette(palette);
        } else {
            row->setPalette(QPalette());
        }
        row->setAutoFillBackground(focused);
        return false;
    }
};

QObject* focusedRowHighlight() {
    static FocusedRowHighlight filter;
    return &filter;
}

}  // namespace

void readControlsAsDrawn() {
    static const bool installed = (QAccessible::installFactory(drawnAccessible), true);
    (void)installed;
}

void setRowFocus(QWidget& row, RowFocus focus) {
    const bool byTheRow = focus == RowFocus::byTheRow;
    if (row.property(kRowTakesFocus).toBool() == byTheRow) return;
    row.setProperty(kRowTakesFocus, byTheRow);
    row.setFocusPolicy(byTheRow ? Qt::StrongFocus : Qt::NoFocus);
    if (byTheRow) {
        row.installEventFilter(focusedRowHighlight());
    } else {
        row.removeEventFilter(focusedRowHighlight());
    }
}

}  // namespace zolvat::ui::qt

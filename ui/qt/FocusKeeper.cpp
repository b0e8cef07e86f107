#include "ui/qt/FocusKeeper.hpp"

#include <QApplication>
#include <QLayout>
#include <QScrollArea>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace zolvat::ui::qt {

namespace {

enum class Stops { everyFocusable, reachedByTab };

// Whether the widget is on the page: neither it nor what holds it was hidden. One just placed in a
// shown page is shown once the toolkit's loop comes back, and counts already.
bool onPage(const QWidget& widget, const QWidget& holder) {
    for (const QWidget* part = &widget; part && part != &holder; part = part->parentWidget()) {
        if (part->isHidden() && part->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    }
    return true;
}

// Shows a widget just placed, and what holds it, so that it can take the focus now.
void showPlaced(QWidget& widget, const QWidget& holder) {
    std::vector<QWidget*> pending;
    for (QWidget* part = &widget; part && part != &holder; part = part->parentWidget()) {
        if (!part->isVisible()) pending.push_back(part);
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) (*it)->show();
}

bool isStop(const QWidget& widget, const QWidget& holder, Stops which) {
    if (widget.focusPolicy() == Qt::NoFocus || widget.focusProxy() || !onPage(widget, holder)) return false;
    return which == Stops::everyFocusable || ((widget.focusPolicy() & Qt::TabFocus) && widget.isEnabled());
}

// The widgets a layout holds, in its order, nested layouts included.
void inLayoutOrder(QLayout& layout, std::vector<QWidget*>& widgets) {
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (item->widget()) {
            widgets.push_back(item->widget());
        } else if (item->layout()) {
            inLayoutOrder(*item->layout(), widgets);
        }
    }
}

// The page's order: each widget's children as its layout places them, then those it holds
// otherwise (a scrolling view's page), each followed by what it holds.
void inPageOrder(QWidget& widget, const QWidget& holder, Stops which, std::vector<QWidget*>& stops) {
    std::vector<QWidget*> children;
    if (QLayout* layout = widget.layout()) inLayoutOrder(*layout, children);
    // A long list holds hundreds of rows: each is looked up once, not searched for.
    const std::unordered_set<QWidget*> placed(children.begin(), children.end());
    for (QObject* object : widget.children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child && !placed.contains(child)) children.push_back(child);
    }
    for (QWidget* child : children) {
        if (child->isWindow() || child->parentWidget() != &widget) continue;
        if (isStop(*child, holder, which)) stops.push_back(child);
        inPageOrder(*child, holder, which, stops);
    }
}

// The shown controls of `holder`'s own window that take the focus, in the page's order: every one
// (a segment of a choice takes it by the arrows only), or those Tab reaches now.
std::vector<QWidget*> tabStops(QWidget& holder, Stops which) {
    std::vector<QWidget*> stops;
    inPageOrder(holder, holder, which, stops);
    return stops;
}

// The card or row a control belongs to: the nearest enclosing part the view names.
QWidget* unitOf(QWidget& control) {
    const QString frame = control.objectName() + ".frame";
    for (QWidget* parent = control.parentWidget(); parent && !parent->isWindow(); parent = parent->parentWidget()) {
        if (!parent->objectName().isEmpty() && parent->objectName() != frame) return parent;
    }
    return nullptr;
}

}  // namespace

FocusKeeper::FocusKeeper(QWidget& window) : QObject(&window), window_(window) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || !belongs(now)) return;
        // Each scrolling view around the control brings it into view, the innermost first.
        for (QWidget* parent = now->parentWidget(); parent && parent != now->window(); parent = parent->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(parent); area && area->widget() && area->widget()->isAncestorOf(now)) {
                area->ensureWidgetVisible(now, 8, 8);
            }
        }
    });
}

bool FocusKeeper::belongs(const QWidget* widget) const {
    for (; widget; widget = widget->parentWidget()) {
        if (widget == &window_) return true;
    }
    return false;
}

void FocusKeeper::remember() {
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !belongs(focused)) {
        // The focus is in no window of this one's; where it last was in this one still counts.
        QWidget* own = window_.focusWidget();
        focused = own && own->isVisible() && own->isEnabled() ? own : nullptr;
    }
    focused_ = focused;
    holder_ = focused ? focused->window() : nullptr;
    name_ = focused ? focused->objectName() : QString();
    unit_ = focused ? unitOf(*focused) : nullptr;
    before_.clear();
    if (!focused) return;
    for (QWidget* stop : tabStops(*holder_, Stops::everyFocusable)) {
        if (stop == focused) break;
        before_.push_back({stop, stop->objectName()});
    }
}

void FocusKeeper::follow() {
    // Tab follows the page in this window and in each sheet presented from it.
    std::vector<QWidget*> holders{&window_};
    for (QWidget* child : window_.findChildren<QWidget*>()) {
        if (child->isWindow() && child->isVisible()) holders.push_back(child);
    }
    for (QWidget* holder : holders) {
        const std::vector<QWidget*> stops = tabStops(*holder, Stops::everyFocusable);
        for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
    }

    if (!holder_ || !holder_->isVisible()) return;
    const bool gone = !focused_ || !onPage(*focused_, *holder_);
    const bool disabled = !gone && !focused_->isEnabled();
    if (!gone && !disabled) return;
    const std::vector<QWidget*> stops = tabStops(*holder_, Stops::reachedByTab);
    // Drawn anew under the same name.
    if (gone && !name_.isEmpty()) {
        for (QWidget* stop : stops) {
            if (stop->objectName() != name_) continue;
            showPlaced(*stop, *holder_);
            return stop->setFocus(Qt::OtherFocusReason);
        }
    }
    // The controls after the one the focus was on: after it where it still stands, else after the
    // last control before it that is still there.
    const std::vector<QWidget*> page = tabStops(*holder_, Stops::everyFocusable);
    QWidget* after = disabled ? focused_.data() : nullptr;
    for (auto it = before_.rbegin(); !after && it != before_.rend(); ++it) {
        if (it->widget && onPage(*it->widget, *holder_)) {
            after = it->widget;
        } else if (!it->name.isEmpty()) {
            // Drawn anew with its part of the page.
            auto again = std::find_if(page.begin(), page.end(), [&](QWidget* stop) { return stop->objectName() == it->name; });
            if (again != page.end()) after = *again;
        }
    }
    auto from = after ? std::find(page.begin(), page.end(), after) : page.begin();
    if (from != page.end() && after) ++from;
    // A control disabled once pressed hands the focus past its card, not to its neighbour there
    // ("Reject" beside "Approve once").
    QWidget* unit = disabled ? unit_.data() : nullptr;
    QWidget* next = nullptr;
    QWidget* nextAnywhere = nullptr;
    for (auto it = from; it != page.end(); ++it) {
        QWidget* stop = *it;
        if (std::find(stops.begin(), stops.end(), stop) == stops.end()) continue;
        if (!nextAnywhere) nextAnywhere = stop;
        if (!(unit && unit->isAncestorOf(stop))) {
            next = stop;
            break;
        }
    }
    if (!next) next = nextAnywhere;
    if (!next && !stops.empty()) next = stops.back();
    if (!next) return;
    showPlaced(*next, *holder_);
    next->setFocus(Qt::TabFocusReason);
}

}  // namespace zolvat::ui::qt

/*
 * Turns a content callback into a live window, redrawn when what it read changes. Observed changes
 * and timer ticks both mark the body stale and lead to a render, which does nothing while a drawn
 * body is still current. A rebuild runs the callback under observation, offers the new tree to the
 * renderer for an update in place, and builds fresh widgets only when that is refused. Focus is
 * remembered before the widgets change and followed up afterwards, and the timer is then matched
 * to the new tree.
 */
#include "ui/qt/NodeWindow.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QVBoxLayout>

#include <functional>

#include "ui/qt/Accessibles.hpp"
#include "ui/qt/FocusKeeper.hpp"
#include "ui/qt/Presentation.hpp"

namespace zolvat::ui::qt {

namespace {

// The shortest periodic timeline in the shown tree, in seconds.
std::optional<double> shortestTimeline(const Node& node) {
    std::optional<double> shortest;
    std::function<void(const Node&)> visit = [&](const Node& current) {
        // A hidden node drops its whole subtree, so timelines nobody sees cause no ticks.
        if (current.hidden) return;
        for (const char* name : {"timelineSchedule", "timeline"}) {
            // With periods of 2 and 0.5 seconds in the tree, the result is 0.5; it stays empty
            // when no period is found.
            if (auto period = periodFor(current.property(name))) shortest = std::min(shortest.value_or(*period), *period);
        }
        for (const Node& child : current.children) visit(child);
    };
    visit(node);
    return shortest;
}

}  // namespace

NodeWindow::NodeWindow(std::function<Node()> content, WindowServices services, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), content_(std::move(content)), services_(std::move(services)), renderer_(*this),
      layout_(new QVBoxLayout(this)), focus_(new FocusKeeper(*this)) {
    readControlsAsDrawn();
    layout_->setContentsMargins(0, 0, 0, 0);
    timeline_.setSingleShot(false);
    connect(&timeline_, &QTimer::timeout, this, [this] {
        ++timelineTicks_;
        invalidate();
        render();
    });
    observation_ = std::make_unique<ObservationScope>([this] {
        stale_ = true;
        // Of several changes in a row only the first posts a render; the flag is cleared before
        // that render runs, so a change arriving during it posts another.
        if (renderPosted_.exchange(true)) return;
        QMetaObject::invokeMethod(this, [this] {
            renderPosted_ = false;
            render();
        }, Qt::QueuedConnection);
    });
}

NodeWindow::~NodeWindow() {
    // No change may post to this window once it is going.
    observation_.reset();
    // The elements delete their presented windows, which are this window's children.
    root_.reset();
}

void NodeWindow::render() {
    if (root_ && !stale_) return;
    rebuild();
}

void NodeWindow::rebuild() {
    // Cleared before the body is read: a change reported during the build sets it again instead of
    // being lost.
    stale_ = false;
    ++bodiesBuilt_;
    focus_->remember();
    auto next = std::make_shared<const Node>(observation_->track(content_));
    if (!root_ || !renderer_.update(*root_, *next)) {
        // The focused control is found again by its identifier.
        QWidget* focused = QApplication::focusWidget();
        const QString focusedName = focused && isAncestorOf(focused) ? focused->objectName() : QString();
        std::unique_ptr<Element> fresh = renderer_.build(*next);
        if (root_ && root_->widget) {
            layout_->replaceWidget(root_->widget, fresh->widget);
            delete root_->widget;
        } else {
            layout_->addWidget(fresh->widget);
        }
        root_ = std::move(fresh);
        if (!focusedName.isEmpty()) {
            if (auto* again = findChild<QWidget*>(focusedName)) again->setFocus();
        }
    }
    // The previous tree must live until here, because drawn elements point into it while the
    // renderer compares.
    tree_ = std::move(next);
    const Node& root = *tree_;
    if (root.kind != NodeKind::window) report(std::string("a window's content is a ") + toString(root.kind));
    if (!root.text.empty()) setWindowTitle(QString::fromStdString(root.text));
    setObjectName(QString::fromStdString(root.accessibilityIdentifier));
    if (!sized_) {
        // Set even when the node gives no size, so later bodies never undo a resize by hand.
        sized_ = true;
        const auto width = lengthFor(root.property("defaultWidth"));
        const auto height = lengthFor(root.property("defaultHeight"));
        if (width && height) resize(static_cast<int>(*width), static_cast<int>(*height));
    }
    focus_->follow();
    scheduleTimeline();
}

void NodeWindow::scheduleTimeline() {
    const std::optional<double> period = shortestTimeline(*tree_);
    if (!period) {
        timeline_.stop();
        return;
    }
    const int interval = static_cast<int>(*period * 1000);
    // Starting a running timer restarts its countdown: with a 1000 ms period, rebuilds every 300
    // ms would keep it from ever ticking.
    if (!timeline_.isActive() || timeline_.interval() != interval) timeline_.start(interval);
}

void NodeWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (onClose) onClose();
}

void NodeWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && onDeactivate) {
        // A window presented from this one (a menu, a dialog) keeps it open.
        QWidget* active = QApplication::activeWindow();
        if (active && (active == this || isAncestorOf(active))) return;
        onDeactivate();
    }
}

}  // namespace zolvat::ui::qt

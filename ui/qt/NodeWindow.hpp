#pragma once

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

#include "base/ObservationTracking.hpp"
#include "ui/qt/NodeRenderer.hpp"

class QVBoxLayout;

namespace zolvat::ui::qt {

class FocusKeeper;

// What windows share: the symbols, where unrenderable parts are reported and what runs after
// a control's callback.
struct WindowServices {
    const Symbols& symbols;
    std::function<void(const std::string& issue)> report;
    std::function<void()> afterAction;
};

// A desktop window drawing one scene's content, a `window` node: its title and default size
// come from the node, its children fill the window. The body is built again only when a value it
// read changed (it is read inside an observation scope), when its periodic timeline ticks or when
// `invalidate` asks; the renderer then changes only the widgets whose nodes changed.
class NodeWindow : public QWidget, public RenderHost {
public:
    NodeWindow(std::function<Node()> content, WindowServices services, QWidget* parent = nullptr,
               Qt::WindowFlags flags = Qt::Window);
    ~NodeWindow() override;

    // Draws the body again if it may have changed; nothing otherwise.
    void render();
    // The next `render` builds the body again: a control ran, and the view's own state may have
    // changed with it.
    void invalidate() { stale_ = true; }
    // How many bodies were built, and what the renderer did with them.
    std::size_t bodiesBuilt() const { return bodiesBuilt_; }
    // How often the timeline ticked; each tick builds the body again.
    std::size_t timelineTicks() const { return timelineTicks_; }
    const RenderCounts& renderCounts() const { return renderer_.counts(); }
    // The tree drawn last.
    const Node& tree() const { return *tree_; }
    // Called when the person closes the window; the window hides itself after it.
    std::function<void()> onClose;
    // Called when the window loses the focus to another window.
    std::function<void()> onDeactivate;

    // RenderHost
    void report(const std::string& issue) override { services_.report(issue); }
    void afterAction() override { services_.afterAction(); }
    const Symbols& symbols() const override { return services_.symbols; }
    QWidget* window() override { return this; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void scheduleTimeline();

    std::function<Node()> content_;
    WindowServices services_;
    NodeRenderer renderer_;
    std::shared_ptr<const Node> tree_;
    std::unique_ptr<Element> root_;
    QVBoxLayout* layout_;
    QTimer timeline_;
    FocusKeeper* focus_;
    bool sized_ = false;
    std::size_t bodiesBuilt_ = 0;
    std::size_t timelineTicks_ = 0;
    // Set from any thread when a value the body read changes; a render is then posted once.
    std::atomic<bool> stale_{true};
    std::atomic<bool> renderPosted_{false};
    // Last, so that it is gone before anything it may post to.
    std::unique_ptr<ObservationScope> observation_;
};

}  // namespace zolvat::ui::qt

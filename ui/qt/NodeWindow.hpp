#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "ui/qt/NodeRenderer.hpp"

class QVBoxLayout;

namespace zolvat::ui::qt {

// What windows share: the symbols, where unrenderable parts are reported and what runs after
// a control's callback.
struct WindowServices {
    const Symbols& symbols;
    std::function<void(const std::string& issue)> report;
    std::function<void()> afterAction;
};

// A desktop window drawing one scene's content, a `window` node: its title and default size
// come from the node, its children fill the window. `render()` draws the current body, in place
// where its shape allows; nodes on a periodic timeline redraw the window on their schedule.
class NodeWindow : public QWidget, public RenderHost {
public:
    NodeWindow(std::function<Node()> content, WindowServices services, QWidget* parent = nullptr,
               Qt::WindowFlags flags = Qt::Window);
    ~NodeWindow() override;

    void render();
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
    void scheduleTimeline();

    std::function<Node()> content_;
    WindowServices services_;
    NodeRenderer renderer_;
    std::shared_ptr<const Node> tree_;
    std::unique_ptr<Element> root_;
    QVBoxLayout* layout_;
    QTimer timeline_;
    bool sized_ = false;
};

}  // namespace zolvat::ui::qt

#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Node.hpp"

class QLayout;

namespace zolvat::ui::qt {

class Symbols;

// What rendered widgets ask of the window that shows them.
class RenderHost {
public:
    virtual ~RenderHost() = default;
    // Something of the tree could not be drawn: an unknown kind, property, value or symbol.
    virtual void report(const std::string& issue) = 0;
    // A control ran one of the view's callbacks; the windows redraw once it has returned.
    virtual void afterAction() = 0;
    virtual const Symbols& symbols() const = 0;
    // The window that presented content (sheets, alerts, file panels) is modal to.
    virtual QWidget* window() = 0;
};

// How a part lays out what it holds, and so how its children are placed.
enum class Axis { vertical, horizontal, none };

// One drawn node: the node it shows now, the widget showing it and its drawn children. The node
// points into the tree its window holds, so callbacks are always the latest body's.
struct Element {
    Element() = default;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    ~Element();

    const Node* node = nullptr;
    // What sits in the parent's layout (none for picker options and menu items).
    QWidget* widget = nullptr;
    // The widget that carries the node's own value: the control inside `widget`'s decoration.
    QWidget* control = nullptr;
    // Where the children's widgets sit, and the layout this element's widget sits in.
    QLayout* childLayout = nullptr;
    QLayout* parentLayout = nullptr;
    std::vector<std::unique_ptr<Element>> children;
    // How the children are laid out in `childLayout`, for those that come later.
    Axis childAxis = Axis::vertical;
    // The alignment of the stack it stands in, which a group passes on to its children.
    std::optional<Qt::Alignment> inheritedAlignment;
    // Its widgets were kept for a gesture while its node changed shape; drawn anew once it ends.
    bool outOfShape = false;
    // Presented content in its own window (sheet, alert, dialog, popover, file panel).
    QPointer<QWidget> presented;
};

// What drawing has cost since a renderer was made: widgets made for new nodes, and drawn nodes
// whose widgets were changed to show a new body.
struct RenderCounts {
    std::size_t widgetsBuilt = 0;
    std::size_t widgetsUpdated = 0;
    bool operator==(const RenderCounts&) const = default;
};

// What the parts that draw each kind of node ask of the renderer that walks the tree.
class PartContext {
public:
    virtual RenderHost& host() = 0;
    // Runs one of the view's callbacks; the windows redraw once it has returned.
    virtual void run(const std::function<void()>& callback) = 0;
    virtual std::unique_ptr<Element> build(const Node& node, Axis axis) = 0;
    // Shows `node` with `element`; false when it must be built anew.
    virtual bool update(Element& element, const Node& node) = 0;
    // Builds the children of the element's node into `layout`, each placed as its stack places it.
    virtual void addChildren(Element& element, QLayout* layout, Axis axis) = 0;
    // The widget that sits in the layout: `content`, or a box drawing the node's background around it.
    virtual QWidget* decorate(Element& element, QWidget* content) = 0;
    // Shows the element's node on its widgets.
    virtual void refresh(Element& element) = 0;
    virtual void checkProperties(const Node& node) = 0;
    virtual void reportKind(const Node& node, const std::string& where) = 0;

protected:
    ~PartContext() = default;
};

// Draws view trees as widgets and keeps them current. A new body is compared with the drawn one
// (NodeComparison.hpp): a node that draws the same leaves its widgets alone; one of the same kind
// and identity whose values changed updates its widgets in place, so focus, scroll positions, open
// disclosures and a slider being dragged survive; a part whose shape changed is drawn anew, except
// a control a gesture holds, which is drawn anew once the gesture ends. After every action each
// control shows its node's state. Each kind of node is drawn by its part (NodeParts.hpp); the
// renderer walks the tree and picks it.
class NodeRenderer : public PartContext {
public:
    explicit NodeRenderer(RenderHost& host);
    const RenderCounts& counts() const { return counts_; }

    std::unique_ptr<Element> build(const Node& node);
    bool update(Element& element, const Node& node) override;

    // PartContext
    RenderHost& host() override { return host_; }
    void run(const std::function<void()>& callback) override;
    std::unique_ptr<Element> build(const Node& node, Axis axis) override;
    void addChildren(Element& element, QLayout* layout, Axis axis) override;
    QWidget* decorate(Element& element, QWidget* content) override;
    void refresh(Element& element) override;
    void checkProperties(const Node& node) override;
    void reportKind(const Node& node, const std::string& where) override;

private:
    // Where the children of `node` stand across a vertical stack, when it says.
    std::optional<Qt::Alignment> childAlignment(const Node& node) const;
    // A child built where its parent's alignment reaches it through any groups between them.
    std::unique_ptr<Element> buildChild(const Node& parent, const Node& child, Axis axis);
    // Puts a built child into its parent's layout at `index` (at the end: -1) as a first drawing does.
    void place(const Node& parent, Element& child, QLayout* layout, Axis axis, int index);
    // Shows the newer children of the element's node in its layout: each drawn child updated, or
    // drawn anew in its place, and children that came or went added or removed where the element's
    // part allows. False when the element must be drawn anew.
    bool updateChildren(Element& element);
    // Whether the element's part lets children come, go and move in its layout.
    bool takesChildrenByIdentity(const Element& element) const;
    bool updateChildrenByIdentity(Element& element);
    // A child drawn anew in the place of the drawn one.
    bool replaceChild(Element& element, std::size_t index);
    bool heldByHand(const Element& element) const;
    void applyCommon(Element& element);
    // The values a view derives from its state, which change in place.
    void applyDerived(Element& element);
    void scrollAsAsked(const Element& element);

    RenderHost& host_;
    RenderCounts counts_;
    // The alignment of the stack a group being built stands in.
    std::optional<Qt::Alignment> inheritedAlignment_;
};

// Whether the node fills the width a vertical stack offers, as text and containers do, rather
// than keeping its natural width at the stack's alignment.
bool fillsWidth(const Node& node);

}  // namespace zolvat::ui::qt

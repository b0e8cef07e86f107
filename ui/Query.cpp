/*
 * Searches a tree of nodes, acts on single controls and prints the tree as text. The searches, the
 * text listing and the outline share one visibility test, applied on the way down, so a node that
 * fails it takes its whole subtree out. Acting on a control checks its kind and state first and
 * then calls the callback stored in the node; nothing here writes to the tree directly.
 */
#include "ui/Query.hpp"

#include <sstream>

namespace zolvat::ui {

namespace {

bool isOverlay(NodeKind kind) {
    return kind == NodeKind::sheet || kind == NodeKind::alert || kind == NodeKind::confirmationDialog ||
           kind == NodeKind::popover;
}

// `isPresented` counts for the overlay kinds alone; for other kinds its value is ignored.
bool isShown(const Node& node) { return !node.hidden && (!isOverlay(node.kind) || node.isPresented); }

void visit(const Node& node, const std::function<void(const Node&)>& visitor) {
    if (!isShown(node)) return;
    visitor(node);
    for (const Node& child : node.children) visit(child, visitor);
}

std::string describe(const Node& node) {
    return std::string(toString(node.kind)) +
           (node.accessibilityIdentifier.empty() ? "" : " #" + node.accessibilityIdentifier) +
           (node.text.empty() ? "" : " \"" + node.text + "\"");
}

// The checks run in order, so a control that is both disabled and hidden is reported as disabled.
// The node's own flags are all that is read: a hidden parent is dealt with by the searches, which
// do not descend into it.
void requireUsable(const Node& control, NodeKind kind) {
    if (control.kind != kind) {
        throw UIError(describe(control) + " is not a " + toString(kind));
    }
    if (!control.enabled) throw UIError(describe(control) + " is disabled");
    if (control.hidden) throw UIError(describe(control) + " is hidden");
}

}  // namespace

// Tests a node before its children and stops at the first match, so of several nodes with one
// identifier the earliest in tree order wins. The pointer refers into `root`'s own tree, so it
// must not outlive that tree.
const Node* findNode(const Node& root, const std::function<bool(const Node&)>& matches) {
    if (!isShown(root)) return nullptr;
    if (matches(root)) return &root;
    for (const Node& child : root.children) {
        if (const Node* found = findNode(child, matches)) return found;
    }
    return nullptr;
}

std::vector<const Node*> findNodes(const Node& root, const std::function<bool(const Node&)>& matches) {
    std::vector<const Node*> found;
    visit(root, [&](const Node& node) {
        if (matches(node)) found.push_back(&node);
    });
    return found;
}

const Node* findByIdentifier(const Node& root, std::string_view identifier) {
    return findNode(root, [&](const Node& node) { return node.accessibilityIdentifier == identifier; });
}

const Node* findByText(const Node& root, std::string_view text) {
    return findNode(root, [&](const Node& node) { return node.text == text; });
}

const Node& node(const Node& root, std::string_view identifier) {
    if (const Node* found = findByIdentifier(root, identifier)) return *found;
    throw UIError("no visible node #" + std::string(identifier));
}

std::vector<std::string> visibleTexts(const Node& root) {
    std::vector<std::string> texts;
    visit(root, [&](const Node& node) {
        // A toggle described by content of its own shows that content in place of its title.
        const bool titleShown = !(node.kind == NodeKind::toggle && !node.children.empty());
        if (!node.text.empty() && titleShown) texts.push_back(node.text);
    });
    return texts;
}

bool showsText(const Node& root, std::string_view text) { return findByText(root, text) != nullptr; }

void press(const Node& control) {
    // Links and menus are checked against their own kind, which passes and leaves the enabled and
    // hidden checks to do their work. Any other kind is held to `button`, so pressing a slider
    // throws.
    if (control.kind != NodeKind::link && control.kind != NodeKind::menu) {
        requireUsable(control, NodeKind::button);
    } else {
        requireUsable(control, control.kind);
    }
    // A press without an action is an error, whereas toggling, choosing, typing and sliding do
    // nothing when their callback is unset.
    if (!control.action) throw UIError(describe(control) + " has no action");
    control.action();
}

void toggle(const Node& control, bool isOn) {
    requireUsable(control, NodeKind::toggle);
    if (control.onToggle) control.onToggle(isOn);
}

void choose(const Node& control, const std::string& value) {
    requireUsable(control, NodeKind::picker);
    bool offered = false;
    // A value is on offer if a shown direct child of kind `option` carries it in `value`; the
    // option's visible text plays no part.
    for (const Node& option : control.children) {
        if (option.kind == NodeKind::option && option.value == value && isShown(option)) offered = true;
    }
    if (!offered) throw UIError(describe(control) + " offers no \"" + value + "\"");
    if (control.onChange) control.onChange(value);
}

void enterText(const Node& control, const std::string& text) {
    if (control.kind != NodeKind::secureField && control.kind != NodeKind::textEditor) {
        requireUsable(control, NodeKind::textField);
    } else {
        requireUsable(control, control.kind);
    }
    if (control.onChange) control.onChange(text);
}

void slide(const Node& control, double value) {
    if (control.kind != NodeKind::stepper) {
        requireUsable(control, NodeKind::slider);
    } else {
        requireUsable(control, NodeKind::stepper);
    }
    // A bound is tested only if it is set, and both are inclusive: with 0 and 10, the value 10
    // passes and 10.5 throws.
    if ((control.minimum && value < *control.minimum) || (control.maximum && value > *control.maximum)) {
        throw UIError(describe(control) + " cannot take " + number(value));
    }
    if (control.onNumberChange) control.onNumberChange(value);
}

void beginEditing(const Node& slider) {
    requireUsable(slider, NodeKind::slider);
    if (slider.onEditingChanged) slider.onEditingChanged(true);
}

void endEditing(const Node& slider) {
    requireUsable(slider, NodeKind::slider);
    if (slider.onEditingChanged) slider.onEditingChanged(false);
}

void pickDate(const Node& control, double date) {
    requireUsable(control, NodeKind::datePicker);
    if (control.onNumberChange) control.onNumberChange(date);
}

void deleteRows(const Node& list, const std::vector<std::size_t>& offsets) {
    requireUsable(list, NodeKind::list);
    if (!list.onDelete) throw UIError(describe(list) + " does not delete rows");
    list.onDelete(offsets);
}

std::string outline(const Node& root) {
    std::ostringstream out;
    // The lambda calls itself for the children, so it needs a named `std::function` captured by
    // reference. The depth grows by one a level, which indents a grandchild of the root by four
    // spaces.
    std::function<void(const Node&, int)> write = [&](const Node& node, int depth) {
        if (!isShown(node)) return;
        out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << describe(node);
        if (!node.symbol.empty()) out << " [" << node.symbol << "]";
        if (node.isOn) out << (*node.isOn ? " (on)" : " (off)");
        // A secure field's content is never written out.
        if (!node.value.empty() && node.kind != NodeKind::secureField) out << " = " << node.value;
        if (node.number) out << " = " << number(*node.number);
        if (!node.enabled) out << " (disabled)";
        out << '\n';
        for (const Node& child : node.children) write(child, depth + 1);
    };
    write(root, 0);
    return out.str();
}

}  // namespace zolvat::ui

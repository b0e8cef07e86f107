#include "ui/qt/NodeComparison.hpp"

#include <algorithm>

namespace zolvat::ui::qt {

namespace {

// A request to scroll travels with the body that makes it; it is not part of what is drawn.
bool isScrollRequest(const std::string& name) {
    return name == "scrollTo" || name == "scrollAnchor" || name == "scrollAnimation";
}

// Values a view derives from the state it shows, which change with it (a slider's spoken value
// with every step): the widgets take a new one in place. A tint that comes or goes is structure.
bool isDerivedValue(const std::string& name) { return name == "accessibilityValue" || name == "help" || name == "tint"; }

NodeDifference compareProperties(const Node& drawn, const Node& next) {
    NodeDifference difference = NodeDifference::none;
    auto differs = [&](const std::string& name, const std::string& before, const std::string& after) {
        if (isScrollRequest(name)) return;
        if (!isDerivedValue(name) || (name == "tint" && before.empty() != after.empty())) {
            difference = NodeDifference::structure;
        } else {
            difference = std::max(difference, NodeDifference::values);
        }
    };
    auto left = drawn.properties.begin(), right = next.properties.begin();
    while (left != drawn.properties.end() || right != next.properties.end()) {
        if (right == next.properties.end() || (left != drawn.properties.end() && left->first < right->first)) {
            differs(left->first, left->second, {});
            ++left;
        } else if (left == drawn.properties.end() || right->first < left->first) {
            differs(right->first, {}, right->second);
            ++right;
        } else {
            if (left->second != right->second) differs(left->first, left->second, right->second);
            ++left;
            ++right;
        }
    }
    return difference;
}

// The kinds whose widgets show their children too: a picker's options, a tab view's titles, a
// menu's items.
bool drawsChildren(NodeKind kind) {
    return kind == NodeKind::picker || kind == NodeKind::tabView || kind == NodeKind::menu;
}

// The kinds whose widgets are made for their children's kinds and symbols: a picker's segments, a
// tab view's pages and icons, a grid's rows.
bool shapedByChildren(NodeKind kind) {
    return kind == NodeKind::picker || kind == NodeKind::tabView || kind == NodeKind::grid;
}

bool sameValues(const Node& a, const Node& b) {
    return a.text == b.text && a.accessibilityLabel == b.accessibilityLabel && a.accessibilityHint == b.accessibilityHint &&
           a.enabled == b.enabled && a.hidden == b.hidden && a.isOn == b.isOn && a.value == b.value &&
           a.number == b.number && a.minimum == b.minimum && a.maximum == b.maximum && a.step == b.step &&
           a.isPresented == b.isPresented && a.points == b.points;
}

}  // namespace

bool sameIdentity(const Node& drawn, const Node& next) {
    return drawn.kind == next.kind && drawn.accessibilityIdentifier == next.accessibilityIdentifier;
}

std::string identityKey(const Node& node) {
    std::string key = toString(node.kind);
    key += '#';
    key += node.accessibilityIdentifier;
    return key;
}

NodeDifference compare(const Node& drawn, const Node& next) {
    if (!sameIdentity(drawn, next)) return NodeDifference::identity;
    NodeDifference difference = compareProperties(drawn, next);
    if (drawn.symbol != next.symbol) difference = NodeDifference::structure;
    if (next.kind == NodeKind::disclosure || next.kind == NodeKind::section) {
        if (drawn.text.empty() != next.text.empty()) difference = NodeDifference::structure;
        // A section's title is drawn as a header of its own.
        if (next.kind == NodeKind::section && drawn.text != next.text) difference = NodeDifference::structure;
    }
    if (static_cast<bool>(drawn.onDelete) != static_cast<bool>(next.onDelete)) difference = NodeDifference::structure;
    if (shapedByChildren(next.kind)) {
        if (drawn.children.size() != next.children.size()) return NodeDifference::structure;
        for (std::size_t i = 0; i < drawn.children.size(); ++i) {
            if (drawn.children[i].kind != next.children[i].kind || drawn.children[i].symbol != next.children[i].symbol) {
                return NodeDifference::structure;
            }
        }
    }
    if (difference == NodeDifference::structure) return difference;
    if (!sameValues(drawn, next)) difference = NodeDifference::values;
    if (drawsChildren(next.kind)) {
        if (drawn.children.size() != next.children.size()) return NodeDifference::structure;
        for (std::size_t i = 0; i < drawn.children.size(); ++i) {
            // The control draws its entries anew from the newer children.
            if (compare(drawn.children[i], next.children[i]) != NodeDifference::none) difference = NodeDifference::values;
        }
    }
    return difference;
}

}  // namespace zolvat::ui::qt

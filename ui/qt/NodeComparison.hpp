#pragma once

#include <string>

#include "ui/Node.hpp"

namespace zolvat::ui::qt {

// What differs between a drawn node and the node a newer body has in its place, its children aside
// where the renderer places them itself (a stack's, a form's); the children of a control that draws
// them into its own widget (a picker's options, a tab view's titles, a menu's items) count as its
// own. Callbacks never differ: they always come from the latest body.
enum class NodeDifference {
    // It draws the same.
    none,
    // The same widgets show it, updated in place: texts, states, numbers, enablement and the
    // values a view derives from them (accessibility value, help, tint).
    values,
    // Its widgets are made otherwise: a property or symbol that shapes them changed.
    structure,
    // Another kind or identifier: another part of the view.
    identity,
};

NodeDifference compare(const Node& drawn, const Node& next);

// Whether two nodes are the same part of a view: the same kind and identifier, whatever else differs.
bool sameIdentity(const Node& drawn, const Node& next);
// A text that two nodes share when they are the same part of a view.
std::string identityKey(const Node& node);

}  // namespace zolvat::ui::qt

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.hpp"
#include "ui/Node.hpp"

namespace zolvat::ui {

// A test or front end tried to use a node that is missing, hidden, disabled or of another kind.
class UIError : public Error {
public:
    using Error::Error;
};

// Searches go depth first in the order of the tree and skip hidden nodes and presented content
// (sheets, alerts, popovers) that is not presented.
const Node* findNode(const Node& root, const std::function<bool(const Node&)>& matches);
std::vector<const Node*> findNodes(const Node& root, const std::function<bool(const Node&)>& matches);
const Node* findByIdentifier(const Node& root, std::string_view identifier);
const Node* findByText(const Node& root, std::string_view text);
// The node with this identifier; throws UIError when there is none.
const Node& node(const Node& root, std::string_view identifier);

// Every visible text, label and control title, in reading order.
std::vector<std::string> visibleTexts(const Node& root);
bool showsText(const Node& root, std::string_view text);

// Acting on a control as a person would. Each throws UIError for a node of another kind, or one
// that is disabled or hidden.
void press(const Node& control);
void toggle(const Node& control, bool isOn);
void choose(const Node& control, const std::string& value);
void enterText(const Node& control, const std::string& text);
void slide(const Node& control, double value);
// A drag of a slider: its start, and its end; the value moves with `slide` in between.
void beginEditing(const Node& slider);
void endEditing(const Node& slider);
void pickDate(const Node& control, double date);
// Deletes the rows at these offsets of a list that supports deletion.
void deleteRows(const Node& list, const std::vector<std::size_t>& offsets);

// An indented outline of the tree, one node a line: what the text front end prints.
std::string outline(const Node& root);

}  // namespace zolvat::ui

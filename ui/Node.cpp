/*
 * Builds the trees of plain values that describe a view. A builder function creates a node of one
 * kind, fills the fields that kind uses and moves its children in; modifiers then change that node
 * in place and return it, so calls can be chained. Some presentation values go into a map of
 * texts, with numbers formatted first, while state and callbacks have fields of their own. Nothing
 * here runs a callback or checks that a node's fields suit its kind.
 */
#include "ui/Node.hpp"

#include <charconv>
#include <cmath>

namespace zolvat::ui {

// Each name is spelled like its enumerator. The switch has no default, so a compiler can warn when
// a new kind lacks a case; a value outside the enumeration falls through to "node".
const char* toString(NodeKind kind) {
    switch (kind) {
        case NodeKind::vstack: return "vstack";
        case NodeKind::hstack: return "hstack";
        case NodeKind::zstack: return "zstack";
        case NodeKind::lazyVStack: return "lazyVStack";
        case NodeKind::scroll: return "scroll";
        case NodeKind::list: return "list";
        case NodeKind::section: return "section";
        case NodeKind::form: return "form";
        case NodeKind::group: return "group";
        case NodeKind::groupBox: return "groupBox";
        case NodeKind::disclosure: return "disclosure";
        case NodeKind::grid: return "grid";
        case NodeKind::gridRow: return "gridRow";
        case NodeKind::navigation: return "navigation";
        case NodeKind::tabView: return "tabView";
        case NodeKind::tab: return "tab";
        case NodeKind::window: return "window";
        case NodeKind::text: return "text";
        case NodeKind::label: return "label";
        case NodeKind::image: return "image";
        case NodeKind::button: return "button";
        case NodeKind::link: return "link";
        case NodeKind::menu: return "menu";
        case NodeKind::toggle: return "toggle";
        case NodeKind::picker: return "picker";
        case NodeKind::option: return "option";
        case NodeKind::slider: return "slider";
        case NodeKind::datePicker: return "datePicker";
        case NodeKind::stepper: return "stepper";
        case NodeKind::textField: return "textField";
        case NodeKind::secureField: return "secureField";
        case NodeKind::textEditor: return "textEditor";
        case NodeKind::progress: return "progress";
        case NodeKind::gauge: return "gauge";
        case NodeKind::chart: return "chart";
        case NodeKind::divider: return "divider";
        case NodeKind::spacer: return "spacer";
        case NodeKind::sheet: return "sheet";
        case NodeKind::alert: return "alert";
        case NodeKind::confirmationDialog: return "confirmationDialog";
        case NodeKind::popover: return "popover";
    }
    return "node";
}

// Like the other modifiers, this returns a reference to the node itself, not a copy. A chain begun
// on a temporary must therefore be copied or moved into a node before the full expression ends, or
// the reference dangles.
Node& Node::id(std::string identifier) {
    accessibilityIdentifier = std::move(identifier);
    return *this;
}
Node& Node::label(std::string text) {
    accessibilityLabel = std::move(text);
    return *this;
}
Node& Node::hint(std::string text) {
    accessibilityHint = std::move(text);
    return *this;
}
// Setting the same name again replaces the earlier value, so the last call in a chain wins.
Node& Node::set(const std::string& name, std::string value) {
    properties[name] = std::move(value);
    return *this;
}
Node& Node::font(std::string name) { return set("font", std::move(name)); }
Node& Node::foreground(std::string style) { return set("foregroundStyle", std::move(style)); }
// Changes this node's flag only; the flags of its children stay as they were. The argument is
// inverted, so disabled(false) enables the node again.
Node& Node::disabled(bool isDisabled) {
    enabled = !isDisabled;
    return *this;
}
Node& Node::hide(bool isHidden) {
    hidden = isHidden;
    return *this;
}
// Appends after the existing children. The vector may reallocate, so references to earlier
// children must not be held across this call.
Node& Node::add(Node child) {
    children.push_back(std::move(child));
    return *this;
}

// Looks the name up without inserting it. A property that was never set and one set to empty text
// give the same result.
std::string Node::property(const std::string& name) const {
    auto found = properties.find(name);
    return found == properties.end() ? std::string() : found->second;
}

std::string number(double value) {
    // Spelled out here so that the sign of a NaN never shows in the text.
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the end of the text comes from the pointer it
    // returns.
    return std::string(buffer, result.ptr);
}

namespace {

// The common start of the builders: fields not given here keep the defaults of Node, so a new node
// is enabled, visible and without callbacks.
Node make(NodeKind kind, std::string text = {}, std::vector<Node> children = {}) {
    Node node;
    node.kind = kind;
    node.text = std::move(text);
    node.children = std::move(children);
    return node;
}

Node stack(NodeKind kind, std::vector<Node> children, std::optional<double> spacing) {
    Node node = make(kind, {}, std::move(children));
    // Without a spacing the property is left out, so a reader can tell "not decided" (empty text)
    // from a spacing of zero ("0").
    if (spacing) node.set("spacing", number(*spacing));
    return node;
}

}  // namespace

Node VStack(std::vector<Node> children, std::optional<double> spacing) {
    return stack(NodeKind::vstack, std::move(children), spacing);
}
Node HStack(std::vector<Node> children, std::optional<double> spacing) {
    return stack(NodeKind::hstack, std::move(children), spacing);
}
Node ZStack(std::vector<Node> children) { return make(NodeKind::zstack, {}, std::move(children)); }
Node Group(std::vector<Node> children) { return make(NodeKind::group, {}, std::move(children)); }
// Makes a node of whatever kind the caller names, with the title kept as its text; this serves
// kinds that have no builder of their own, such as sections or sheets.
Node Container(NodeKind kind, std::string title, std::vector<Node> children) {
    return make(kind, std::move(title), std::move(children));
}
Node Text(std::string text) { return make(NodeKind::text, std::move(text)); }
Node Label(std::string title, std::string symbol) {
    Node node = make(NodeKind::label, std::move(title));
    node.symbol = std::move(symbol);
    return node;
}
Node Image(std::string symbol) {
    Node node = make(NodeKind::image);
    node.symbol = std::move(symbol);
    return node;
}
// An empty function is stored as it is, so whoever runs the action must test it first; calling an
// empty std::function throws.
Node Button(std::string title, std::function<void()> action) {
    Node node = make(NodeKind::button, std::move(title));
    node.action = std::move(action);
    return node;
}
// The state is a snapshot taken when the node is built. The callback only reports a change;
// nothing here writes the new state back into the node.
Node Toggle(std::string title, bool isOn, std::function<void(bool)> onToggle) {
    Node node = make(NodeKind::toggle, std::move(title));
    node.isOn = isOn;
    node.onToggle = std::move(onToggle);
    return node;
}
// The options become the children, and the selection is matched to them by value, not by position
// or title. A selection that no option carries is kept without complaint.
Node Picker(std::string title, std::string selection, std::vector<Node> options,
            std::function<void(const std::string&)> onChange) {
    Node node = make(NodeKind::picker, std::move(title), std::move(options));
    node.value = std::move(selection);
    node.onChange = std::move(onChange);
    return node;
}
Node Option(std::string title, std::string value) {
    Node node = make(NodeKind::option, std::move(title));
    node.value = std::move(value);
    return node;
}
// The value is stored without being clamped to the range, and the step stays unset unless the
// caller assigns it afterwards.
Node Slider(std::string title, double value, double minimum, double maximum, std::function<void(double)> onChange) {
    Node node = make(NodeKind::slider, std::move(title));
    node.number = value;
    node.minimum = minimum;
    node.maximum = maximum;
    node.onNumberChange = std::move(onChange);
    return node;
}
// The date travels in the same numeric field and callback that a slider uses, while the components
// are an ordinary property, read back with property("components").
Node DatePicker(std::string title, double date, std::string components, std::function<void(double)> onChange) {
    Node node = make(NodeKind::datePicker, std::move(title));
    node.number = date;
    node.onNumberChange = std::move(onChange);
    node.set("components", std::move(components));
    return node;
}
Node TextField(std::string title, std::string value, std::function<void(const std::string&)> onChange) {
    Node node = make(NodeKind::textField, std::move(title));
    node.value = std::move(value);
    node.onChange = std::move(onChange);
    return node;
}
// An absent fraction leaves the number empty, which stays distinct from 0, a progress that is
// known but has not begun.
Node Progress(std::string title, std::optional<double> fraction) {
    Node node = make(NodeKind::progress, std::move(title));
    node.number = fraction;
    return node;
}
// The points stay in one flat list in the given order; each names its own series, so several
// series can share a chart.
Node Chart(std::string title, std::vector<ChartPoint> points) {
    Node node = make(NodeKind::chart, std::move(title));
    node.points = std::move(points);
    return node;
}
Node Divider() { return make(NodeKind::divider); }
Node Spacer() { return make(NodeKind::spacer); }

}  // namespace zolvat::ui

#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zolvat::ui {

// What a node is. Containers hold children; controls carry a value and a callback.
enum class NodeKind {
    vstack,
    hstack,
    zstack,
    lazyVStack,
    scroll,
    list,
    section,
    form,
    group,
    groupBox,
    disclosure,
    grid,
    gridRow,
    navigation,
    tabView,
    tab,
    window,
    text,
    label,
    image,
    button,
    link,
    menu,
    toggle,
    picker,
    option,
    slider,
    datePicker,
    stepper,
    textField,
    secureField,
    textEditor,
    progress,
    gauge,
    chart,
    divider,
    spacer,
    sheet,
    alert,
    confirmationDialog,
    popover,
};

const char* toString(NodeKind kind);

// One value of a chart: the series it belongs to, its position and its value.
struct ChartPoint {
    std::string series;
    double x = 0;
    double y = 0;
    bool operator==(const ChartPoint&) const = default;
};

// A node of a view's tree. A view's `body()` returns one; a front end draws it and tests read it.
// Everything a view decides — texts, symbols, colours, fonts, spacing, identifiers, enablement —
// is held here as plain values, so what a person would see can be checked without a screen.
struct Node {
    NodeKind kind = NodeKind::group;
    // The node's text: a text's content, a label's or button's title, a control's title.
    std::string text;
    // A system symbol's name (image, label, button).
    std::string symbol;
    std::string accessibilityIdentifier;
    std::string accessibilityLabel;
    std::string accessibilityHint;
    // Presentation values by name ("font", "foregroundStyle", "spacing", "padding", "alignment",
    // "width", "tint", "role", "style", ...), written as the view decides them.
    std::map<std::string, std::string> properties;
    bool enabled = true;
    bool hidden = false;
    std::vector<Node> children;

    // Controls. A button, link or menu item runs `action`; a toggle holds `isOn` and reports a
    // change through `onToggle`; pickers, text fields and sliders hold `value` / `number` and
    // report through `onChange` / `onNumberChange`.
    std::function<void()> action;
    std::optional<bool> isOn;
    std::function<void(bool)> onToggle;
    std::string value;
    std::function<void(const std::string&)> onChange;
    std::optional<double> number;
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::optional<double> step;
    std::function<void(double)> onNumberChange;
    // A slider reports when a drag begins (true) and ends (false).
    std::function<void(bool)> onEditingChanged;
    // A list whose rows can be deleted reports the offsets of the rows the person deletes.
    std::function<void(const std::vector<std::size_t>&)> onDelete;
    // Presented content (sheet, alert, popover) is shown only while `isPresented` holds. A file
    // panel (a sheet presented as "fileExporter" or "fileImporter") reports the chosen file
    // through `onChange`; presented content the person dismisses without choosing (Cancel,
    // Escape) reports it through `onDismiss`.
    bool isPresented = true;
    std::function<void()> onDismiss;
    std::vector<ChartPoint> points;

    // Modifiers, chained while a body is built.
    Node& id(std::string identifier);
    Node& label(std::string text);
    Node& hint(std::string text);
    Node& set(const std::string& name, std::string value);
    Node& font(std::string name);
    Node& foreground(std::string style);
    Node& disabled(bool isDisabled);
    Node& hide(bool isHidden);
    Node& add(Node child);

    // A property's value, or an empty text.
    std::string property(const std::string& name) const;
};

// Children for a builder, moved in: the nodes of a braced list can only be copied, with every node
// below them, which for a long list costs more than building it.
template <typename... Nodes>
std::vector<Node> nodes(Nodes&&... children) {
    std::vector<Node> list;
    list.reserve(sizeof...(children));
    (list.push_back(std::forward<Nodes>(children)), ...);
    return list;
}

// Builders, named for what they make.
Node VStack(std::vector<Node> children, std::optional<double> spacing = std::nullopt);
Node HStack(std::vector<Node> children, std::optional<double> spacing = std::nullopt);
Node ZStack(std::vector<Node> children);
Node Group(std::vector<Node> children);
Node Container(NodeKind kind, std::string title, std::vector<Node> children);
Node Text(std::string text);
Node Label(std::string title, std::string symbol);
Node Image(std::string symbol);
Node Button(std::string title, std::function<void()> action);
Node Toggle(std::string title, bool isOn, std::function<void(bool)> onToggle);
Node Picker(std::string title, std::string selection, std::vector<Node> options,
            std::function<void(const std::string&)> onChange);
Node Option(std::string title, std::string value);
Node Slider(std::string title, double value, double minimum, double maximum, std::function<void(double)> onChange);
// A date and time chooser over seconds since the reference date; "components" says which parts
// it shows ("hourAndMinute", "date", ...).
Node DatePicker(std::string title, double date, std::string components, std::function<void(double)> onChange);
Node TextField(std::string title, std::string value, std::function<void(const std::string&)> onChange);
Node Progress(std::string title, std::optional<double> fraction);
Node Chart(std::string title, std::vector<ChartPoint> points);
Node Divider();
Node Spacer();

// Formats a number the way the views write presentation values: whole numbers without a
// fraction, others with what they need.
std::string number(double value);

}  // namespace zolvat::ui

/*
 * Assembles the page, card, row and dialog nodes that the cockpit's sections are made of. Each
 * function builds a fresh node from its arguments and keeps no state, so a caller that wants
 * something changed builds the node again. Content vectors are taken by value and moved into the
 * tree.
 */
#include "app/cockpit/CockpitLayout.hpp"

#include "base/LocalizedStrings.hpp"

namespace zolvat::cockpit {

using ui::Node;
using ui::NodeKind;

Node page(const std::string& navigationTitle, double maxWidth, std::vector<Node> content) {
    Node column = ui::VStack(std::move(content), 18);
    column.set("alignment", "leading").set("padding", "28").set("maxWidth", ui::number(maxWidth))
        .set("frameAlignment", "leading");
    // The title goes on the scroll container, the outermost node returned, while width limit and
    // padding stay on the column inside it.
    Node scroll = ui::Container(NodeKind::scroll, {}, ui::nodes(std::move(column)));
    scroll.set("axis", "vertical").set("navigationTitle", navigationTitle);
    return scroll;
}

Node header(const std::string& title, const std::string& subtitle) {
    Node stack = ui::VStack({ui::Text(title).font("largeTitle.bold"), ui::Text(subtitle).foreground("secondary")}, 6);
    stack.set("alignment", "leading");
    return stack;
}

Node card(std::vector<Node> content, double spacing) {
    Node stack = ui::VStack(std::move(content), spacing);
    // `alignment` lines the children up with one another; `frameAlignment` keeps the stack at the
    // leading edge once the infinite width stretches the card beyond its content.
    stack.set("alignment", "leading")
        .set("padding", "18")
        .set("maxWidth", "infinity")
        .set("frameAlignment", "leading")
        .set("background", "background.secondary")
        .set("shape", "roundedRectangle.continuous")
        .set("cornerRadius", "16");
    return stack;
}

Node heading(const std::string& title, const std::string& symbol) { return ui::Label(title, symbol).font("headline"); }

Node labeledRow(const std::string& label, const std::string& value) {
    Node row = ui::HStack({ui::Text(label), ui::Spacer(), ui::Text(value).foreground("secondary")});
    row.set("style", "labeledContent");
    return row;
}

Node emptyState(const std::string& title, const std::string& symbol, const std::string& description) {
    Node view = ui::VStack({ui::Label(title, symbol), ui::Text(description).foreground("secondary")});
    view.set("style", "contentUnavailable");
    return view;
}

Node warningLine(const std::string& text) {
    Node line = ui::Label(text, "exclamationmark.triangle.fill").font("caption").foreground("primary,orange");
    line.set("verbatim", "true");
    return line;
}

Node confirmation(const std::string& title, const std::string& message, const std::string& actionTitle,
                  bool isPresented, std::function<void()> onConfirm, std::function<void()> onClose) {
    // The close callback runs before the confirmed action, so state that `onConfirm` sets is not
    // overwritten by the closing. Either callback may be empty.
    Node action = ui::Button(actionTitle, [onConfirm, onClose] {
        if (onClose) onClose();
        if (onConfirm) onConfirm();
    });
    action.set("role", "destructive");
    Node cancel = ui::Button(localizedString("Cancel"), [onClose] {
        if (onClose) onClose();
    });
    cancel.set("role", "cancel");
    Node dialog = ui::Container(NodeKind::confirmationDialog, title, {ui::Text(message), std::move(action), std::move(cancel)});
    // Only a snapshot: the buttons do not change it, so the caller has to clear its own flag in
    // `onClose`.
    dialog.isPresented = isPresented;
    dialog.set("titleVisibility", "visible");
    return dialog;
}

}  // namespace zolvat::cockpit

/*
 * Stacks a symbol-marked headline over one smaller, secondary line, aligned to the leading edge,
 * and passes the column through finishSnippet as its last step.
 */
#include "app/intents/ActionConfirmationSnippet.hpp"

#include "app/intents/IntentSnippet.hpp"

namespace zolvat {

ui::Node ActionConfirmationSnippet::body() const {
    ui::Node stack = ui::VStack({ui::Label(title, symbol).font("headline"),
                                 ui::Text(detail).font("caption").foreground("secondary")},
                                8);
    stack.set("alignment", "leading");
    return finishSnippet(std::move(stack));
}

}  // namespace zolvat

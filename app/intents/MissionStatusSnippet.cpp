/*
 * Stacks the headline with its symbol, the state and the secondary detail, aligned to the leading
 * edge, and lets finishSnippet complete the view.
 */
#include "app/intents/MissionStatusSnippet.hpp"

#include "app/intents/IntentSnippet.hpp"

namespace zolvat {

ui::Node MissionStatusSnippet::body() const {
    ui::Node stack = ui::VStack({ui::Label(title, symbol()).font("headline"),
                                 ui::Text(state).font("title3.semibold"),
                                 ui::Text(detail).font("caption").foreground("secondary")},
                                10);
    stack.set("alignment", "leading");
    return finishSnippet(std::move(stack));
}

}  // namespace zolvat

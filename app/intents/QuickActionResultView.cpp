#include "app/intents/QuickActionResultView.hpp"

namespace zolvat {

ui::Node QuickActionResultView::body() const {
    std::vector<ui::Node> rows{ui::Text(result_.dialog).font("body")};
    // A refusal says what refused it and what to do, as the launcher's answer does.
    if (!result_.reason.empty()) rows.push_back(ui::Text(result_.reason).font("callout").foreground("secondary"));
    if (result_.snippet) rows.push_back(snippetBody(*result_.snippet));
    ui::Node stack = ui::VStack(std::move(rows), 12);
    stack.set("alignment", "leading").set("padding", "default");
    return stack.id(kIdentifier);
}

}  // namespace zolvat

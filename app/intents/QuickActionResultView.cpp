#include "app/intents/QuickActionResultView.hpp"

namespace zolvat {

ui::Node QuickActionResultView::body() const {
    std::vector<ui::Node> rows{ui::Text(result_.dialog).font("body")};
    if (result_.snippet) rows.push_back(snippetBody(*result_.snippet));
    ui::Node stack = ui::VStack(std::move(rows), 12);
    stack.set("alignment", "leading").set("padding", "default");
    return stack.id(kIdentifier);
}

}  // namespace zolvat

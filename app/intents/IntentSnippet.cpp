#include "app/intents/IntentSnippet.hpp"

#include "ui/Query.hpp"

namespace zolvat {

ui::Node snippetBody(const IntentSnippet& snippet) {
    return std::visit([](const auto& view) { return view.body(); }, snippet);
}

ui::Node finishSnippet(ui::Node stack) {
    std::string sentence;
    for (const std::string& text : ui::visibleTexts(stack)) {
        if (text.empty()) continue;
        if (!sentence.empty()) sentence += ", ";
        sentence += text;
    }
    stack.set("padding", "default").set("accessibilityElement", "combine").label(std::move(sentence));
    return stack;
}

}  // namespace zolvat

/*
 * Treats the snippet variants alike: one function gives the view to draw, another the same content
 * as JSON, and a third finishes a stack of texts with shared padding and accessibility. The first
 * two dispatch with std::visit on the type held.
 */
#include "app/intents/IntentSnippet.hpp"

#include "base/JSONValue.hpp"
#include "ui/Query.hpp"

namespace zolvat {

ui::Node snippetBody(const IntentSnippet& snippet) {
    return std::visit([](const auto& view) { return view.body(); }, snippet);
}

JSONValue snippetFields(const IntentSnippet& snippet) {
    // One overload per variant alternative; a new snippet type without one does not compile. The
    // keys title, state, value, detail and symbol are those
    // IntentRequestHandler::launcherNotification looks up.
    struct Fields {
        JSONValue operator()(const ActionConfirmationSnippet& view) const {
            return JSONObject{{"view", "ActionConfirmationSnippet"},
                              {"title", view.title},
                              {"detail", view.detail},
                              {"symbol", view.symbol}};
        }
        JSONValue operator()(const MissionStatusSnippet& view) const {
            return JSONObject{{"view", "MissionStatusSnippet"}, {"title", view.title},       {"state", view.state},
                              {"detail", view.detail},          {"isActive", view.isActive}, {"symbol", view.symbol()}};
        }
        JSONValue operator()(const EnergyStatusSnippet& view) const {
            return JSONObject{{"view", "EnergyStatusSnippet"}, {"title", view.title},   {"value", view.value},
                              {"detail", view.detail},         {"symbol", view.symbol}, {"tint", view.tint}};
        }
    };
    return std::visit(Fields{}, snippet);
}

// Empty texts are skipped so that no stray separator is read: "Energy", "" and "80%" become
// "Energy, 80%".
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

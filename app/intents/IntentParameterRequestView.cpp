/*
 * Builds the form that asks for one missing intent parameter and hands back the value or a
 * cancellation. The button and field callbacks share one State with the view, so an edit, OK,
 * Cancel and a call to cancel() all act on the same value and the same answer callback. Both ways
 * of ending go through finish, which lets the callback run once.
 */
#include "app/intents/IntentParameterRequestView.hpp"

#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"

namespace zolvat {

using ui::Node;

IntentParameterRequestView::IntentParameterRequestView(IntentParameterRequest request,
                                                       std::function<void(std::optional<std::string>)> answer)
    : state_(std::make_shared<State>(State{std::move(request), std::move(answer), {}})) {
    // The picker starts on the first option, so OK can be enabled before the person touches
    // anything; a text field starts empty.
    if (!state_->request.options.empty()) state_->value = state_->request.options.front();
}

bool IntentParameterRequestView::accepts(const IntentParameterRequest& request, const std::string& value) {
    // The value goes to the intent as typed: a number exactly as the intent reads one.
    if (request.wholeNumbers) return request.wholeNumbers->accepts(value);
    // One of only spaces is no answer.
    return !Unicode::trimmingWhitespacesAndNewlines(value).empty();
}

// The callback is taken out and the member cleared before the call, so a second finish, such as
// the window closing after OK, finds nothing to run. The explicit nullptr matters: a moved-from
// std::function is not guaranteed to be empty, and isAnswered() reads this member.
void IntentParameterRequestView::finish(State& state, std::optional<std::string> value) {
    auto answer = std::move(state.answer);
    state.answer = nullptr;
    if (answer) answer(std::move(value));
}

Node IntentParameterRequestView::body() const {
    // The lambdas below capture this shared pointer rather than the view, which keeps the State
    // alive as long as a node holds them.
    auto state = state_;
    const IntentParameterRequest& request = state->request;
    Node kind = ui::Text(request.kind);
    kind.font("caption").foreground("secondary");
    auto edit = [state](const std::string& text) { state->value = text; };
    Node field;
    if (request.options.empty()) {
        field = ui::TextField(request.title, state->value, edit);
    } else {
        std::vector<Node> options;
        for (const std::string& option : request.options) options.push_back(ui::Option(option, option));
        field = ui::Picker(request.title, state->value, std::move(options), edit);
    }
    const bool answerable = accepts(request, state->value);
    Node buttons = ui::HStack(
        {ui::Button(localizedString("Cancel"), [state] { finish(*state, std::nullopt); })
             .set("keyboardShortcut", "cancelAction")
             .id("intentParameter.cancel"),
         ui::Spacer(),
         ui::Button(localizedString("OK"),
                    [state] {
                        // Checked again on the current value, because `answerable` was worked out
                        // when the body was built and edits since then change only the State.
                        if (!accepts(state->request, state->value)) return;
                        finish(*state, state->value);
                    })
             .set("keyboardShortcut", "defaultAction")
             .disabled(!answerable)
             .id("intentParameter.ok")});
    Node column = ui::VStack({ui::Text(request.intentTitle).font("headline"), ui::Text(request.request).id("intentParameter.request"),
                              std::move(kind).id("intentParameter.kind"), std::move(field).id("intentParameter.value"),
                              std::move(buttons)},
                             12);
    column.set("alignment", "leading").set("padding", "standard").set("width", "360");
    return column;
}

}  // namespace zolvat

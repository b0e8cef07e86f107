/*
 * Runs intents for a launcher and for quick actions: missing parameters are asked for one at a
 * time, then the intent runs through the dispatcher and its answer becomes a notification. The
 * chain is asynchronous, with each question's callback carrying the name, the arguments gathered
 * so far and the questions still open. A cancelled question ends the chain before the intent runs.
 */
#include "app/intents/IntentRequestHandler.hpp"

#include <utility>

#include "base/JSONValue.hpp"
#include "platform/UserNotificationCenter.hpp"
#include "ui/SymbolIconNames.hpp"

namespace zolvat {

platform::UserNotificationRequest IntentRequestHandler::launcherNotification(const std::string& intentTitle,
                                                                            const platform::IntentAnswer& answer) {
    // One notification per intent, replaced by its next answer rather than piled up.
    platform::UserNotificationRequest request{"com.mervadon.zolvat.intent." + intentTitle, intentTitle, answer.dialog,
                                              false};
    // The snippet below the dialog, a line for each of its texts in the order it shows them: the
    // headline, the state or reading shown large, the detail. Its symbol is the icon.
    const JSONValue snippet = parseJSON(answer.snippetJSON);
    // Fields that are absent, not strings or empty add no line. A dialog "Done" with title
    // "Energy", value "80%" and an empty detail gives "Done", "Energy" and "80%" on three lines.
    for (const char* field : {"title", "state", "value", "detail"}) {
        const JSONValue* text = snippet.find(field);
        if (text != nullptr && text->isString() && !text->asString().empty()) request.body += "\n" + text->asString();
    }
    // Only the first theme name is used; without a symbol or a name for it, iconName keeps its
    // initial value.
    if (const JSONValue* symbol = snippet.find("symbol"); symbol != nullptr && symbol->isString()) {
        const std::vector<std::string> names = ui::SymbolIconNames::themeNames(symbol->asString());
        if (!names.empty()) request.iconName = names.front();
    }
    return request;
}

void IntentRequestHandler::activateAction(const std::string& name) {
    // Such an action starts with no arguments, so every required parameter is asked for. Its
    // answer callback is empty because askNext already posts the notification.
    if (std::optional<std::string> intent = QuickActions::intentAskingForParameters(name)) {
        runIntentFromLauncher(*intent, {}, [](const platform::IntentAnswer&) {});
        return;
    }
    // The display callback is copied into the lambda, so showing the result does not reach back
    // into the handler.
    QuickActions::run(controller_, name, [show = showQuickActionResult_](std::optional<QuickActionResult> result) {
        if (result && show) show(*result);
    });
}

void IntentRequestHandler::runIntentFromLauncher(const std::string& name, const platform::IntentArguments& arguments,
                                                 std::function<void(platform::IntentAnswer)> answer) {
    // The missing parameters are worked out once, here; askNext then only shortens that list.
    askNext(name, arguments, dispatcher_.missingParameters(name, arguments), std::move(answer));
}

// Each call either runs the intent or asks the first open question and calls itself again from the
// answer. With two parameters missing it is entered three times: two questions, then the run.
void IntentRequestHandler::askNext(std::string name, platform::IntentArguments arguments,
                                   std::vector<IntentParameterRequest> missing,
                                   std::function<void(platform::IntentAnswer)> answer) {
    if (missing.empty()) {
        dispatcher_.runIntent(name, arguments, [this, name, answer = std::move(answer)](platform::IntentAnswer result) {
            notifications_.add(launcherNotification(name, result));
            answer(std::move(result));
        });
        return;
    }
    // Copied before the erase, which would leave a reference to the front element invalid.
    IntentParameterRequest request = missing.front();
    missing.erase(missing.begin());
    // The lambda is mutable so that it can move its captures onward, which leaves them spent: it
    // relies on `ask` answering only once.
    asking_.ask(request, [this, name = std::move(name), arguments = std::move(arguments), missing = std::move(missing),
                          parameter = request.parameterName,
                          answer = std::move(answer)](std::optional<std::string> value) mutable {
        if (!value) return answer(platform::IntentAnswer{true, kCancelledText, "null", "null"});
        arguments[parameter] = std::move(*value);
        askNext(std::move(name), std::move(arguments), std::move(missing), std::move(answer));
    });
}

}  // namespace zolvat

#include "app/intents/IntentRequestHandler.hpp"

#include <utility>

#include "platform/UserNotificationCenter.hpp"

namespace zolvat {

platform::UserNotificationRequest IntentRequestHandler::launcherNotification(const std::string& intentTitle,
                                                                            const platform::IntentAnswer& answer) {
    // One notification per intent, replaced by its next answer rather than piled up.
    return platform::UserNotificationRequest{"com.mervadon.zolvat.intent." + intentTitle, intentTitle, answer.dialog,
                                             false};
}

void IntentRequestHandler::runIntentFromLauncher(const std::string& name, const platform::IntentArguments& arguments,
                                                 std::function<void(platform::IntentAnswer)> answer) {
    askNext(name, arguments, dispatcher_.missingParameters(name, arguments), std::move(answer));
}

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
    IntentParameterRequest request = missing.front();
    missing.erase(missing.begin());
    asking_.ask(request, [this, name = std::move(name), arguments = std::move(arguments), missing = std::move(missing),
                          parameter = request.parameterName,
                          answer = std::move(answer)](std::optional<std::string> value) mutable {
        if (!value) return answer(platform::IntentAnswer{true, kCancelledText, "null", "null"});
        arguments[parameter] = std::move(*value);
        askNext(std::move(name), std::move(arguments), std::move(missing), std::move(answer));
    });
}

}  // namespace zolvat

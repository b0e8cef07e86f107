#include "app/intents/SendSentinelSignalIntent.hpp"

#include "app/ZolvatController.hpp"
#include "app/sentinel/SentinelSignalOutcome.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

std::vector<std::string> SendSentinelSignalIntent::missingParameters() const {
    std::vector<std::string> missing;
    if (!signalIdentifier) missing.push_back(localizedString(kSignalIdentifierTitle));
    if (!signalValue) missing.push_back(localizedString(kSignalValueTitle));
    return missing;
}

IntentResult SendSentinelSignalIntent::perform(ZolvatController& controller) const {
    // An unset parameter arrives empty; the controller decides what that means.
    SentinelSignalOutcome outcome = controller.receiveSentinelSignal(
        signalIdentifier.value_or(""), signalValue.value_or(""), controller.appState().clock().now());
    // Only a recorded or completing signal was taken; every other verdict turned it away.
    const bool taken = outcome == SentinelSignalOutcome::recorded || outcome == SentinelSignalOutcome::completed;
    return IntentResult{sentinelSignalOutcomeDialog(outcome), {}, !taken};
}

}  // namespace zolvat

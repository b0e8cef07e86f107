#include "app/intents/RuleIntents.hpp"

#include <algorithm>

#include "app/ZolvatController.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"

namespace zolvat {

namespace {

void switchRule(ZolvatController& controller, const std::string& ruleName, bool enabled,
                const std::function<void(IntentResult)>& completion) {
    AppState& state = controller.appState();
    std::vector<AutomationRule> rules = state.rules.value();
    auto match = std::find_if(rules.begin(), rules.end(), [&](const AutomationRule& rule) {
        return Unicode::localizedCaseInsensitiveContains(rule.name, ruleName);
    });
    if (match == rules.end()) {
        completion(IntentResult{localizedFormat("No rule found matching '%@'.", {ruleName}), {}, true});
        return;
    }
    // Written even when unchanged, so the list is stored again either way; a failed save is
    // AppState's to report.
    match->isEnabled = enabled;
    std::string dialog = localizedFormat(enabled ? "Rule '%@' enabled." : "Rule '%@' disabled.", {match->name});
    state.rules = std::move(rules);
    RuleEngineControlling& engine = controller.ruleEngine();
    engine.requestEvaluation();
    engine.whenEvaluationFinished(
        [completion, dialog = std::move(dialog)] { completion(IntentResult{dialog, {}}); });
}

std::vector<std::string> missingRuleName(const std::optional<std::string>& ruleName) {
    if (ruleName) return {};
    return {localizedString("Rule Name")};
}

}  // namespace

std::vector<std::string> EnableRuleIntent::missingParameters() const { return missingRuleName(ruleName); }

void EnableRuleIntent::perform(ZolvatController& controller, std::function<void(IntentResult)> completion) const {
    // An unset name matches nothing: the empty text is found in no name.
    switchRule(controller, ruleName.value_or(""), true, completion);
}

std::vector<std::string> DisableRuleIntent::missingParameters() const { return missingRuleName(ruleName); }

void DisableRuleIntent::perform(ZolvatController& controller, std::function<void(IntentResult)> completion) const {
    switchRule(controller, ruleName.value_or(""), false, completion);
}

}  // namespace zolvat

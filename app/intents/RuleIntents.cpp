#include "app/intents/RuleIntents.hpp"

#include <algorithm>

#include "app/ZolvatController.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"

namespace zolvat {

namespace {

// Two names a person cannot tell apart by speaking them.
bool sameName(const std::string& a, const std::string& b) {
    return Unicode::localizedCaseInsensitiveContains(a, b) && Unicode::localizedCaseInsensitiveContains(b, a);
}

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
    // Of two rules under one name the first would change while the person may mean the other, and
    // the answer could not say which: neither changes.
    const std::string name = match->name;
    if (std::any_of(std::next(match), rules.end(), [&](const AutomationRule& rule) { return sameName(rule.name, name); })) {
        completion(IntentResult{
            localizedFormat("More than one rule is named '%@'. Rename one in Zolvat's settings to switch it by name.", {name}),
            {},
            true});
        return;
    }
    // Written even when unchanged, so the list is stored again either way.
    const UUID id = match->id;
    const RuleType type = match->type;
    match->isEnabled = enabled;
    state.rules = std::move(rules);
    // A save that failed put the stored list back: the answer says so rather than the change.
    const auto& now = state.rules.value();
    auto stored = std::find_if(now.begin(), now.end(), [&](const AutomationRule& rule) { return rule.id == id; });
    if (stored == now.end() || stored->isEnabled != enabled) {
        auto issue = state.persistenceIssue(AutomationPersistenceDomain::rules);
        completion(IntentResult{localizedFormat("Rule '%@' could not be changed: the rule list could not be saved.", {name}),
                                {},
                                true,
                                issue ? issue->message() : std::string()});
        return;
    }
    // A network rule is stored enabled but never holds here; an answer of "enabled" alone would
    // promise a mission that never comes.
    std::string dialog =
        !enabled ? localizedFormat("Rule '%@' disabled.", {name})
        : type == RuleType::network
            ? localizedFormat("Rule '%@' enabled, but a network rule never holds here: change it to another type in "
                              "Zolvat's settings.",
                              {name})
            : localizedFormat("Rule '%@' enabled.", {name});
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

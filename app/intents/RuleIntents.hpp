#pragma once

// Switch one automation rule on or off by name: the first rule whose name contains the given
// text, letter case ignored. The intent answers once the rule engine has evaluated the change.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/intents/AppIntent.hpp"

namespace zolvat {

class ZolvatController;

struct EnableRuleIntent {
    static constexpr const char* kTitle = "Enable Automation Rule";
    static constexpr const char* kRuleNameTitle = "Rule Name";

    // No default: the system asks for it before the intent runs.
    std::optional<std::string> ruleName;

    std::vector<std::string> missingParameters() const;
    // `completion` runs on the main thread after the evaluation the change asked for, if the
    // engine started one; at once otherwise.
    void perform(ZolvatController& controller, std::function<void(IntentResult)> completion) const;
};

struct DisableRuleIntent {
    static constexpr const char* kTitle = "Disable Automation Rule";
    static constexpr const char* kRuleNameTitle = "Rule Name";

    std::optional<std::string> ruleName;

    std::vector<std::string> missingParameters() const;
    void perform(ZolvatController& controller, std::function<void(IntentResult)> completion) const;
};

}  // namespace zolvat

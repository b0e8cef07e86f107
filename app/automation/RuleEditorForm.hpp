#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Date.hpp"
#include "core/records/AutomationRule.hpp"
#include "ui/Node.hpp"

namespace zolvat {

// What the add and edit sheets hold while they are open. The fields of the types are independent:
// switching the type only switches the section shown, and only the selected type is saved.
struct RuleEditorFields {
    std::string name;
    RuleType selectedType = RuleType::app;
    std::string appBundleIDs;
    std::string appNames;
    Date scheduleStart;
    Date scheduleEnd;
    std::set<Weekday> activeDays;
    std::string networkDeviceName;
    ActivityRuleConfig activityConfig;
};

// The rule types a sheet offers; network rules can no longer be created.
inline constexpr std::array<RuleType, 3> kOfferedRuleTypes{RuleType::app, RuleType::activity, RuleType::schedule};

// All three monitors on, 1,000,000 B/s network and 5,000,000 B/s disk thresholds.
ActivityRuleConfig defaultActivityRuleConfig();
// "Sun" ... "Sat", shown as they stand.
std::string weekdayLabel(Weekday day);

// The days of a schedule, Sunday first ("Mon, Fri"), or that it has none.
std::string weekdaysText(const std::set<Weekday>& days);

// Both sheets: a name with something besides blanks, a type other than network, and for an
// application rule at least one application named.
bool canSaveRule(const RuleEditorFields& fields);
// The hours and minutes of the two dates in the local calendar (a missing part counts as 0).
ScheduleRuleConfig scheduleConfiguration(const RuleEditorFields& fields);
// The configuration of the selected type, its lists split by `parseList`; none for network rules,
// which can no longer be saved.
using RuleListParser = std::vector<std::string> (*)(std::string_view);
std::optional<RuleConfiguration> ruleConfiguration(const RuleEditorFields& fields, RuleListParser parseList);
// Trims spaces and tabs only, at both ends.
std::string trimmingWhitespace(std::string_view text);

// The form of both sheets. `offersNetworkType` adds the legacy network option while it is the
// selected type of an edited rule.
ui::Node ruleEditorForm(const std::shared_ptr<RuleEditorFields>& fields, bool offersNetworkType);
// The sheet around a form: title, form, a notice when there is one, and the Cancel / confirm row.
ui::Node ruleEditorSheet(std::string title, double width, ui::Node form, const std::string& confirmTitle,
                         bool canConfirm, std::optional<std::string> notice, std::function<void()> cancel,
                         std::function<void()> confirm);

}  // namespace zolvat

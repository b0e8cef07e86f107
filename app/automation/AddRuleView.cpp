#include "app/automation/AddRuleView.hpp"

#include "app/AppState.hpp"
#include "app/automation/EditRuleView.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

namespace {

// Splits at commas and drops the empty pieces; a piece of blanks stays as an empty entry.
std::vector<std::string> splitKeepingBlankEntries(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (end > start) pieces.push_back(trimmingWhitespace(text.substr(start, end - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

}  // namespace

AddRuleView::AddRuleView(AppState& appState, std::function<void()> dismiss)
    : state_(std::make_shared<State>(State{appState, std::move(dismiss), {}})) {
    RuleEditorFields& fields = state_->fields;
    // A window that holds from the start, the edit sheet's 09:00 to 17:00: the moment the sheet
    // opened as both start and end would be an empty window that never makes the rule active.
    Date now = appState.clock().now();
    fields.scheduleStart = EditRuleView::dateForTime(9, 0, now);
    fields.scheduleEnd = EditRuleView::dateForTime(17, 0, now);
    fields.activeDays = std::set<Weekday>(kAllWeekdays.begin(), kAllWeekdays.end());
    fields.activityConfig = defaultActivityRuleConfig();
    // The form edits the fields through this alias, which shares the state's lifetime.
    fields_ = std::shared_ptr<RuleEditorFields>(state_, &state_->fields);
}

void AddRuleView::addRule(State& state) {
    const RuleEditorFields& fields = state.fields;
    auto configuration = ruleConfiguration(fields, splitKeepingBlankEntries);
    if (!configuration) return;  // network rules are never offered here
    AutomationRule rule{UUID::random(), fields.name, fields.selectedType, true, std::move(*configuration)};
    state.appState.rules.modify([&](std::vector<AutomationRule>& rules) { rules.push_back(std::move(rule)); });
}

ui::Node AddRuleView::body() const {
    auto state = state_;
    return ruleEditorSheet(
        localizedString("Add Automation Rule"), 400, ruleEditorForm(fields_, false), "Add", canSave(), std::nullopt,
        [state] {
            auto dismiss = state->dismiss;
            if (dismiss) dismiss();
        },
        [state] {
            if (!canSaveRule(state->fields)) return;
            addRule(*state);
            auto dismiss = state->dismiss;
            if (dismiss) dismiss();
        });
}

}  // namespace zolvat

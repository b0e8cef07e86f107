#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/automation/RuleEditorForm.hpp"
#include "ui/View.hpp"

namespace zolvat {

class AppState;

// The sheet that changes one stored automation rule in place.
class EditRuleView : public ui::View {
public:
    EditRuleView(AppState& appState, AutomationRule rule, std::function<void()> dismiss);
    ui::Node body() const override;

    const AutomationRule& rule() const { return state_->rule; }
    RuleEditorFields& fields() { return *state_->fields; }
    bool canSave() const { return canSaveRule(*state_->fields) && !changedSinceOpened(*state_); }
    void saveChanges() { saveChanges(*state_); }
    // Whether the stored rule's name, type or conditions changed after the sheet opened (in
    // another sheet, say): saving would put back what that change wrote, so the sheet refuses.
    bool changedSinceOpened() const { return changedSinceOpened(*state_); }

    // Splits at commas, trims blanks and line breaks and drops empty pieces; order and
    // duplicates stay.
    static std::vector<std::string> parseCommaSeparatedList(std::string_view text);
    // Today at the clamped hour and minute in the local calendar: a time the day skips becomes
    // the next time that exists, a time it repeats its first occurrence; `now` when there is no
    // such date.
    static Date dateForTime(int hour, int minute, Date now);

private:
    struct State {
        AppState& appState;
        AutomationRule rule;
        std::function<void()> dismiss;
        std::shared_ptr<RuleEditorFields> fields;
    };
    static void saveChanges(State& state);
    static bool changedSinceOpened(const State& state);

    std::shared_ptr<State> state_;
};

}  // namespace zolvat

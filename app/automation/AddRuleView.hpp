#pragma once

#include <functional>
#include <memory>

#include "app/automation/RuleEditorForm.hpp"
#include "ui/View.hpp"

namespace zolvat {

class AppState;

// The sheet that creates an automation rule and appends it to the state's list.
class AddRuleView : public ui::View {
public:
    // `dismiss` closes the sheet; the schedule times start at the moment the sheet is made.
    AddRuleView(AppState& appState, std::function<void()> dismiss);
    ui::Node body() const override;

    RuleEditorFields& fields() { return state_->fields; }
    bool canSave() const { return canSaveRule(state_->fields); }
    void addRule() { addRule(*state_); }

private:
    struct State {
        AppState& appState;
        std::function<void()> dismiss;
        RuleEditorFields fields;
    };
    static void addRule(State& state);

    // Shared with the tree's callbacks, which may outlive this value once the sheet closes.
    std::shared_ptr<State> state_;
    std::shared_ptr<RuleEditorFields> fields_;
};

}  // namespace zolvat

#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>

#include "app/automation/AddRuleView.hpp"
#include "app/automation/EditRuleView.hpp"
#include "ui/View.hpp"

namespace zolvat {

class AppState;

// The Automation tab: the rules of the state with their switches, the add and edit sheets and a
// confirmed deletion. Every change goes to `AppState.rules`, which stores the list at once.
class AutomationSettingsView : public ui::View {
public:
    explicit AutomationSettingsView(AppState& appState);
    ui::Node body() const override;

    bool showingAddRule() const { return state_->showingAddRule; }
    const std::optional<AutomationRule>& editingRule() const { return state_->editingRule; }
    // The rules the open confirmation names, by identity, in list order when it opened.
    const std::optional<std::vector<UUID>>& pendingDeletion() const { return state_->pendingDeletion; }

    // "Delete “Name”?" for the first named rule still in the list, else the general question.
    static std::string deletionTitle(const std::vector<AutomationRule>& rules, const std::vector<UUID>& ruleIDs);

private:
    struct State : std::enable_shared_from_this<State> {
        explicit State(AppState& state) : appState(state) {}
        AppState& appState;
        bool showingAddRule = false;
        std::optional<AutomationRule> editingRule;
        std::optional<std::vector<UUID>> pendingDeletion;
        // The open sheets; each opening makes a fresh editor.
        std::optional<AddRuleView> addSheet;
        std::optional<EditRuleView> editSheet;

        void presentAddRule();
        void presentEditRule(const AutomationRule& rule);
        void askToDelete(const std::vector<std::size_t>& offsets);
        void confirmDeletion();
    };
    static ui::Node ruleRow(const std::shared_ptr<State>& state, const AutomationRule& rule);

    std::shared_ptr<State> state_;
};

}  // namespace zolvat

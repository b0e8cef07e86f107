#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/automation/LidHook.hpp"
#include "ui/View.hpp"

namespace zolvat {

class AppState;

// The sheet that adds a Shortcut hook to the state's list.
class AddHookView : public ui::View {
public:
    // Shell scripts can still be listed but are no longer created.
    enum class HookActionType { shellScript, shortcut };

    struct Fields {
        std::string name;
        LidEvent event = LidEvent::lidClose;
        HookActionType actionType = HookActionType::shortcut;
        std::string script;  // no control edits it
        std::string shortcutName;
    };

    AddHookView(AppState& appState, std::function<void()> dismiss);
    ui::Node body() const override;

    Fields& fields() { return state_->fields; }
    // The runner's own test, so that every hook made here can run.
    bool isValid() const { return isValid(state_->fields); }
    static bool isValid(const Fields& fields);

private:
    struct State {
        AppState& appState;
        std::function<void()> dismiss;
        Fields fields;
    };
    static void addHook(State& state);

    std::shared_ptr<State> state_;
};

std::string_view toString(AddHookView::HookActionType type);  // "Shell Script", "Shortcut"

}  // namespace zolvat

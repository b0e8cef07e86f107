#pragma once

#include <memory>
#include <optional>

#include "app/automation/AddHookView.hpp"
#include "ui/View.hpp"

namespace zolvat {

class AppState;

// The Hooks tab: the lid hooks of the state with their switches, deletion and the add sheet.
// Every change goes to `AppState.hooks`, which stores the list at once.
class HooksSettingsView : public ui::View {
public:
    explicit HooksSettingsView(AppState& appState, HookProgramFolder shortcutFolder = {});
    ui::Node body() const override;

    bool showingAddHook() const { return state_->showingAddHook; }

private:
    struct State : std::enable_shared_from_this<State> {
        State(AppState& state, HookProgramFolder folder) : appState(state), shortcutFolder(std::move(folder)) {}
        AppState& appState;
        HookProgramFolder shortcutFolder;
        bool showingAddHook = false;
        std::optional<AddHookView> addSheet;

        void presentAddHook();
    };
    static ui::Node hookRow(AppState& appState, const LidHook& hook);

    std::shared_ptr<State> state_;
};

}  // namespace zolvat

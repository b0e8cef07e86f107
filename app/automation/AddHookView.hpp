#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/records/LidHook.hpp"
#include "platform/ShortcutCommands.hpp"
#include "ui/View.hpp"

namespace zolvat {

class AppState;

// Where a hook's Shortcut comes from, when the user keeps it in a folder of theirs: the editor
// names that folder, says whether the typed name can run there, and opens it.
struct HookProgramFolder {
    const platform::ShortcutCommands* commands = nullptr;  // none: the system's own Shortcuts
    std::function<void()> open;
};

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

    AddHookView(AppState& appState, std::function<void()> dismiss, HookProgramFolder folder = {});
    ui::Node body() const override;

    Fields& fields() { return state_->fields; }
    // The runner's own test, so that every hook made here can run, and the folder's, where the
    // user keeps the programs: only a program the folder would start now is added.
    bool isValid() const { return isValid(*state_); }
    static bool isValid(const Fields& fields);
    // What the editor says of the typed name in the folder; nothing while the name is not one
    // the runner would try, or without a folder.
    std::optional<std::string> shortcutStatus() const;

private:
    struct State {
        AppState& appState;
        std::function<void()> dismiss;
        HookProgramFolder folder;
        Fields fields;
    };
    // The typed name as the runner would try it, and what the folder says of it.
    struct FolderLook {
        std::string name;
        platform::ShortcutCommands::Resolution resolution;
    };
    static bool isValid(const State& state);
    // Nothing while the name is not one the runner would try, or without a folder.
    static std::optional<FolderLook> lookInFolder(const State& state);
    static std::optional<std::string> shortcutStatus(const State& state);
    static std::optional<ui::Node> folderSection(const State& state);
    static void addHook(State& state);

    std::shared_ptr<State> state_;
};

std::string_view toString(AddHookView::HookActionType type);  // "Shell Script", "Shortcut"

}  // namespace zolvat

/*
 * Builds the sheet that adds a Shortcut hook and, where the programs live in a folder of the
 * user's, checks there whether the typed name can run. The controls write into one shared state
 * that the tree's callbacks also hold, so it lives as long as they do. The status line, its color
 * and the Add button's check go through the same folder look, so they follow one rule. Pressing
 * Add checks once more, appends the hook to the application's list and then dismisses the sheet.
 */
#include "app/automation/AddHookView.hpp"

#include "app/AppState.hpp"
#include "app/automation/HookRunner.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"
#include "platform/ShortcutCommands.hpp"

namespace zolvat {

using ui::Node;

// The untranslated text serves as the picker's option value; only the title shown is localized.
std::string_view toString(AddHookView::HookActionType type) {
    return type == AddHookView::HookActionType::shellScript ? "Shell Script" : "Shortcut";
}

// The state keeps a reference to the AppState, which must therefore outlive the view and also the
// callbacks of every tree it built.
AddHookView::AddHookView(AppState& appState, std::function<void()> dismiss, HookProgramFolder folder)
    : state_(std::make_shared<State>(State{appState, std::move(dismiss), std::move(folder), {}})) {}

std::optional<std::string> AddHookView::shortcutStatus() const { return shortcutStatus(*state_); }

// Wraps the typed name in a throwaway hook so that the runner's own test decides whether it is a
// name to try. An empty result means there is no verdict from a folder, which is not the same as a
// refusal.
std::optional<AddHookView::FolderLook> AddHookView::lookInFolder(const State& state) {
    if (state.folder.commands == nullptr || !state.folder.commands->folder()) return std::nullopt;
    LidHook candidate;
    candidate.action.value = HookAction::Shortcut{state.fields.shortcutName};
    auto name = HookRunner::runnableShortcutName(candidate);
    if (!name) return std::nullopt;
    // The same look the runner takes before it starts the program.
    return FolderLook{*name, state.folder.commands->resolve(*name)};
}

std::optional<std::string> AddHookView::shortcutStatus(const State& state) {
    auto look = lookInFolder(state);
    if (!look) return std::nullopt;
    // The name quoted is the one the runner's test returned, not the raw text of the field.
    // Without a command, the resolution's own refusal is shown instead.
    return look->resolution.command ? "\"" + look->name + "\" is there and can run." : look->resolution.refusal;
}

std::optional<Node> AddHookView::folderSection(const State& state) {
    if (state.folder.commands == nullptr) return std::nullopt;
    auto folder = state.folder.commands->folder();
    if (!folder) return std::nullopt;
    Node where = ui::Text("Hook programs run from " + folder->string() + ": an executable file of yours, by its name.");
    where.font("caption").foreground("secondary");
    Node section = ui::VStack({std::move(where).id("hooks.folder")});
    section.set("alignment", "leading");
    if (auto status = shortcutStatus(state)) {
        Node line = ui::Text(*status);
        line.font("caption");
        // Why the program cannot run is a warning, not help.
        if (auto look = lookInFolder(state); look && !look->resolution.command) line.foreground("orange");
        section.add(std::move(line).id("hooks.programStatus"));
    }
    // A copy, so that the button's callback holds just this function and not the whole state. It
    // may be empty, hence the test before the call.
    auto open = state.folder.open;
    section.add(ui::Button("Open Hooks Folder", [open] {
                    if (open) open();
                }).id("hooks.openFolder"));
    return section;
}

// The name is trimmed for this test alone: "  " is refused, while " Lamp " passes and is stored
// with its blanks.
bool AddHookView::isValid(const Fields& fields) {
    if (Unicode::trimmingWhitespacesAndNewlines(fields.name).empty()) return false;
    // The picker offers Shortcut alone, but a type set through fields() can still be shellScript
    // and is refused here.
    if (fields.actionType != HookActionType::shortcut) return false;
    LidHook candidate;
    candidate.action.value = HookAction::Shortcut{fields.shortcutName};
    return HookRunner::runnableShortcutName(candidate).has_value();
}

bool AddHookView::isValid(const State& state) {
    // This test has to come first: once it has passed, an empty look below can only mean that
    // there is no folder, no longer that the name is unusable.
    if (!isValid(state.fields)) return false;
    // Where the user keeps the programs, a hook is added only once the sheet says it can run:
    // otherwise the lid would start nothing, and the list would not say so.
    auto look = lookInFolder(state);
    return !look || look->resolution.command.has_value();
}

// Does no check of its own, so callers test isValid beforehand.
void AddHookView::addHook(State& state) {
    // Name and shortcut are kept as typed; the runner trims the shortcut name when it runs it.
    LidHook hook{UUID::random(), state.fields.name, state.fields.event,
                 HookAction{HookAction::Shortcut{state.fields.shortcutName}}, true};
    state.appState.hooks.modify([&](std::vector<LidHook>& hooks) { hooks.push_back(std::move(hook)); });
}

Node AddHookView::body() const {
    // The callbacks capture this copy of the shared pointer instead of the view, which may be gone
    // before they run.
    auto state = state_;
    const Fields& fields = state->fields;
    std::vector<Node> events;
    for (LidEvent event : kAllLidEvents) events.push_back(ui::Option(std::string(toString(event)), std::string(toString(event))));
    Node form = ui::Container(
        ui::NodeKind::form, {},
        {ui::TextField(localizedString("Hook Name"), fields.name, [state](const std::string& text) { state->fields.name = text; }),
         ui::Picker(localizedString("Trigger"), std::string(toString(fields.event)), std::move(events),
                    [state](const std::string& raw) {
                        // Text that names no event leaves the earlier choice in place.
                        if (auto event = fromString<LidEvent>(raw)) state->fields.event = *event;
                    }),
         ui::Picker(localizedString("Action Type"), std::string(toString(fields.actionType)),
                    {ui::Option(localizedString(toString(HookActionType::shortcut)),
                                std::string(toString(HookActionType::shortcut)))},
                    [state](const std::string&) { state->fields.actionType = HookActionType::shortcut; }),
         ui::TextField(localizedString("Shortcut Name"), fields.shortcutName,
                       [state](const std::string& text) { state->fields.shortcutName = text; })});
    if (auto section = folderSection(*state)) form.add(std::move(*section));
    auto close = [state] {
        // The local copy keeps the function alive during its own call, even if dismissing drops
        // the state that stores it.
        auto dismiss = state->dismiss;
        if (dismiss) dismiss();
    };
    Node buttons = ui::HStack({ui::Button(localizedString("Cancel"), close).set("keyboardShortcut", "cancelAction"),
                               ui::Spacer(),
                               ui::Button(localizedString("Add"),
                                          [state, close] {
                                              // The disabled flag was computed when the tree was
                                              // built; the fields or the folder may have changed
                                              // since, so the press decides anew.
                                              if (!isValid(*state)) return;
                                              addHook(*state);
                                              close();
                                          })
                                   .set("keyboardShortcut", "defaultAction")
                                   .disabled(!isValid(*state))});
    Node sheet = ui::VStack({ui::Text(localizedString("Add Lid Hook")).font("headline"), std::move(form), std::move(buttons)}, 16);
    sheet.set("padding", "standard").set("width", "400");
    return sheet;
}

}  // namespace zolvat

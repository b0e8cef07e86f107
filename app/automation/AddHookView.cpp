#include "app/automation/AddHookView.hpp"

#include "app/AppState.hpp"
#include "app/automation/HookRunner.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"

namespace zolvat {

using ui::Node;

std::string_view toString(AddHookView::HookActionType type) {
    return type == AddHookView::HookActionType::shellScript ? "Shell Script" : "Shortcut";
}

AddHookView::AddHookView(AppState& appState, std::function<void()> dismiss)
    : state_(std::make_shared<State>(State{appState, std::move(dismiss), {}})) {}

bool AddHookView::isValid(const Fields& fields) {
    if (Unicode::trimmingWhitespacesAndNewlines(fields.name).empty()) return false;
    if (fields.actionType != HookActionType::shortcut) return false;
    LidHook candidate;
    candidate.action.value = HookAction::Shortcut{fields.shortcutName};
    return HookRunner::runnableShortcutName(candidate).has_value();
}

void AddHookView::addHook(State& state) {
    // Name and shortcut are kept as typed; the runner trims the shortcut name when it runs it.
    LidHook hook{UUID::random(), state.fields.name, state.fields.event,
                 HookAction{HookAction::Shortcut{state.fields.shortcutName}}, true};
    state.appState.hooks.modify([&](std::vector<LidHook>& hooks) { hooks.push_back(std::move(hook)); });
}

Node AddHookView::body() const {
    auto state = state_;
    const Fields& fields = state->fields;
    std::vector<Node> events;
    for (LidEvent event : kAllLidEvents) events.push_back(ui::Option(std::string(toString(event)), std::string(toString(event))));
    Node form = ui::Container(
        ui::NodeKind::form, {},
        {ui::TextField(localizedString("Hook Name"), fields.name, [state](const std::string& text) { state->fields.name = text; }),
         ui::Picker(localizedString("Trigger"), std::string(toString(fields.event)), std::move(events),
                    [state](const std::string& raw) {
                        if (auto event = fromString<LidEvent>(raw)) state->fields.event = *event;
                    }),
         ui::Picker(localizedString("Action Type"), std::string(toString(fields.actionType)),
                    {ui::Option(std::string(toString(HookActionType::shortcut)),
                                std::string(toString(HookActionType::shortcut)))},
                    [state](const std::string&) { state->fields.actionType = HookActionType::shortcut; }),
         ui::TextField(localizedString("Shortcut Name"), fields.shortcutName,
                       [state](const std::string& text) { state->fields.shortcutName = text; })});
    auto close = [state] {
        auto dismiss = state->dismiss;
        if (dismiss) dismiss();
    };
    Node buttons = ui::HStack({ui::Button(localizedString("Cancel"), close).set("keyboardShortcut", "cancelAction"),
                               ui::Spacer(),
                               ui::Button(localizedString("Add"),
                                          [state, close] {
                                              if (!isValid(state->fields)) return;
                                              addHook(*state);
                                              close();
                                          })
                                   .set("keyboardShortcut", "defaultAction")
                                   .disabled(!isValid(fields))});
    Node sheet = ui::VStack({ui::Text(localizedString("Add Lid Hook")).font("headline"), std::move(form), std::move(buttons)}, 16);
    sheet.set("padding", "standard").set("width", "400");
    return sheet;
}

}  // namespace zolvat

/*
 * Builds the settings pane that lists the lid hooks, switches them on or off, deletes them and
 * opens the sheet for adding one. Each call of body() reads the current hook list and attaches
 * closures to the nodes, which write back through the app state's hooks.modify. Whether the add
 * sheet shows is kept in a shared State that the button's and the sheet's closures hold only
 * weakly.
 */
#include "app/automation/HooksSettingsView.hpp"

#include <algorithm>
#include <set>

#include "app/AppState.hpp"
#include "app/automation/PersistenceIssueBanner.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

HooksSettingsView::HooksSettingsView(AppState& appState, HookProgramFolder shortcutFolder)
    : state_(std::make_shared<State>(appState, std::move(shortcutFolder))) {}

void HooksSettingsView::State::presentAddHook() {
    showingAddHook = true;
    // The state owns the sheet that receives this closure; a strong pointer in it could make the
    // state keep itself alive.
    std::weak_ptr<State> weak = weak_from_this();
    addSheet.emplace(appState, [weak] {
        if (auto self = weak.lock()) {
            self->showingAddHook = false;
            self->addSheet.reset();
        }
    }, shortcutFolder);
}

Node HooksSettingsView::hookRow(AppState& appState, const LidHook& hook) {
    const auto* shortcut = std::get_if<HookAction::Shortcut>(&hook.action.value);
    UUID id = hook.id;
    // Captured as a raw pointer, so the app state has to outlive the node.
    AppState* state = &appState;
    Node toggle = ui::Toggle(hook.name, hook.isEnabled, [state, id](bool on) {
        const auto& hooks = state->hooks.value();
        // Looked up by id at the moment of the switch, because the row's position may have shifted
        // since it was built; a hook deleted meanwhile is left alone.
        auto found = std::find_if(hooks.begin(), hooks.end(), [&](const LidHook& h) { return h.id == id; });
        if (found == hooks.end()) return;
        std::size_t index = static_cast<std::size_t>(found - hooks.begin());
        state->hooks.modify([&](std::vector<LidHook>& list) { list[index].isEnabled = on; });
    });
    std::string action = shortcut ? localizedString("Shortcut: ") + shortcut->name : localizedString("Shell Script");
    Node caption = ui::HStack({ui::Text(std::string(toString(hook.event))), ui::Text("\u00B7"), ui::Text(std::move(action))});
    caption.font("caption").foreground("secondary");
    // The label is content of its own, so the name is part of it: a toggle so described shows no title.
    Node label = ui::VStack({ui::Text(hook.name).font("body"), std::move(caption)});
    label.set("alignment", "leading");
    toggle.add(std::move(label));
    // Shell-script hooks never run, so they cannot be switched on either.
    toggle.disabled(shortcut == nullptr);
    return toggle.id(hook.id.uuidString());
}

Node HooksSettingsView::body() const {
    State& state = *state_;
    std::weak_ptr<State> weak = state_;
    Node column = ui::VStack({});
    column.set("alignment", "leading").set("navigationTitle", localizedString("Hooks"));
    if (auto banner = persistenceBanner(state.appState, AutomationPersistenceDomain::hooks)) column.add(*banner);

    const auto& hooks = state.appState.hooks.value();
    Node list = ui::Container(NodeKind::list, {}, {});
    if (hooks.empty()) {
        Node empty = ui::VStack({ui::Label(localizedString("No Lid Hooks"), "terminal"),
                                 ui::Text(localizedString("Add hooks to run scripts or Shortcuts when the lid opens or closes."))});
        empty.set("style", "contentUnavailable");
        list.add(std::move(empty).id("hooks.empty"));
    } else {
        for (const LidHook& hook : hooks) list.add(hookRow(state.appState, hook));
        AppState* appState = &state.appState;
        list.onDelete = [appState](const std::vector<std::size_t>& offsets) {
            // The set sorts the offsets and drops repeats, and the check drops those past the end:
            // with three hooks, 2, 0, 2, 7 becomes 0, 2.
            std::set<std::size_t> valid;
            for (std::size_t offset : offsets) {
                if (offset < appState->hooks.value().size()) valid.insert(offset);
            }
            // Without a valid offset, modify is not called, so nothing is written.
            if (valid.empty()) return;
            appState->hooks.modify([&](std::vector<LidHook>& list) {
                // Erases from the highest offset down, so the remaining offsets stay right: for 0
                // and 2, erasing 0 first would move the third hook to 1.
                for (auto offset = valid.rbegin(); offset != valid.rend(); ++offset) {
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*offset));
                }
            });
        };
    }
    column.add(std::move(list).id("hooks.list"));
    column.add(ui::HStack({ui::Button(localizedString("Add Hook..."),
                                      [weak] {
                                          if (auto locked = weak.lock()) locked->presentAddHook();
                                      }),
                           ui::Spacer()})
                   .set("padding", "standard"));

    Node sheet = ui::Container(NodeKind::sheet, {}, {});
    // Needs both the flag and the sheet, so an empty sheet is never presented.
    sheet.isPresented = state.showingAddHook && state.addSheet.has_value();
    if (state.addSheet) sheet.add(state.addSheet->body());
    column.add(std::move(sheet).id("hooks.addHook"));
    return column;
}

}  // namespace zolvat

/*
 * Builds the tab that lists the automation rules and carries out their switching, editing, adding
 * and deletion. One shared state records which sheet or dialog is open; the body reads it together
 * with the rule list and makes a new tree from both. Callbacks in that tree change the state or
 * the list, and the next tree shows the result. Deletion takes two steps: the request records rule
 * ids, and the confirmation erases whichever of them are still listed.
 */
#include "app/automation/AutomationSettingsView.hpp"

#include <algorithm>

#include "app/AppState.hpp"
#include "app/automation/PersistenceIssueBanner.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

// The state has to be owned by a shared pointer: weak_from_this gives an empty pointer otherwise,
// and dismissing a sheet would then do nothing.
AutomationSettingsView::AutomationSettingsView(AppState& appState) : state_(std::make_shared<State>(appState)) {}

void AutomationSettingsView::State::presentAddRule() {
    showingAddRule = true;
    // The sheet's tree may outlive the tab; it must neither keep it alive nor reach it once gone.
    std::weak_ptr<State> weak = weak_from_this();
    // Emplacing replaces an editor left from before, so text typed into an earlier sheet does not
    // come back.
    addSheet.emplace(appState, [weak] {
        if (auto self = weak.lock()) {
            self->showingAddRule = false;
            // This destroys the editor that stores this very callback. The add sheet calls a local
            // copy of it, so the running function survives.
            self->addSheet.reset();
        }
    });
}

void AutomationSettingsView::State::presentEditRule(const AutomationRule& rule) {
    // The rule and its editor are set and cleared together, because the body presents the sheet
    // only when both are there.
    editingRule = rule;
    std::weak_ptr<State> weak = weak_from_this();
    editSheet.emplace(appState, rule, [weak] {
        if (auto self = weak.lock()) {
            self->editingRule.reset();
            self->editSheet.reset();
        }
    });
}

// The confirmation names rules, not places: the list may change while it is open (the cockpit
// shows it too), and a rule that moved into a deleted one's place must not go with it.
void AutomationSettingsView::State::askToDelete(const std::vector<std::size_t>& offsets) {
    const auto& rules = appState.rules.value();
    std::vector<UUID> ids;
    // The set sorts the offsets and drops repeats: 3, 1, 3 becomes 1, 3. The ids thus follow the
    // list's order, and the title names the topmost rule.
    for (std::size_t offset : std::set<std::size_t>(offsets.begin(), offsets.end())) {
        // An offset past the end is skipped, as the list may have shrunk since the rows were
        // built.
        if (offset < rules.size()) ids.push_back(rules[offset].id);
    }
    pendingDeletion = std::move(ids);
}

void AutomationSettingsView::State::confirmDeletion() {
    if (!pendingDeletion) return;
    const std::set<UUID> ids(pendingDeletion->begin(), pendingDeletion->end());
    // Cleared before the list is looked at, so the dialog closes on the early return below as
    // well.
    pendingDeletion.reset();
    const auto& rules = appState.rules.value();
    // Rules deleted meanwhile name nothing; with none left there is nothing to write.
    if (std::none_of(rules.begin(), rules.end(), [&](const AutomationRule& rule) { return ids.contains(rule.id); })) {
        return;
    }
    // All the rules go in a single modify, so the list is stored once and not once for each rule.
    appState.rules.modify([&](std::vector<AutomationRule>& list) {
        std::erase_if(list, [&](const AutomationRule& rule) { return ids.contains(rule.id); });
    });
}

// Names one rule even when several are pending. With ids A and B where A is already gone, the
// title names B; with neither left, it asks the general question.
std::string AutomationSettingsView::deletionTitle(const std::vector<AutomationRule>& rules,
                                                  const std::vector<UUID>& ruleIDs) {
    for (const UUID& id : ruleIDs) {
        auto found = std::find_if(rules.begin(), rules.end(), [&](const AutomationRule& rule) { return rule.id == id; });
        if (found != rules.end()) return localizedString("Delete") + " \u201C" + found->name + "\u201D?";
    }
    return localizedString("Delete this automation rule?");
}

Node AutomationSettingsView::ruleRow(const std::shared_ptr<State>& state, const AutomationRule& rule) {
    UUID id = rule.id;
    // The switch needs no tab state, so it works on the AppState directly; that object must
    // outlive the tree.
    AppState* appState = &state->appState;
    Node toggle = ui::Toggle(rule.name, rule.isEnabled, [appState, id](bool on) {
        const auto& rules = appState->rules.value();
        auto found = std::find_if(rules.begin(), rules.end(), [&](const AutomationRule& r) { return r.id == id; });
        if (found == rules.end()) return;
        std::size_t index = static_cast<std::size_t>(found - rules.begin());
        // The index was found within this same call, so it still fits the list. One captured when
        // the row was built could point at another rule after a deletion.
        appState->rules.modify([&](std::vector<AutomationRule>& list) { list[index].isEnabled = on; });
    });
    // The label is content of its own, so the name is part of it: a toggle so described shows no title.
    std::string caption = title(rule.type);
    // A schedule's row says which days it holds.
    if (const auto* schedule = std::get_if<ScheduleRuleConfig>(&rule.configuration.value)) {
        caption += " \u00B7 " + weekdaysText(schedule->activeDays);
    }
    Node label = ui::VStack({ui::Text(rule.name).font("body"), ui::Text(caption).font("caption").foreground("secondary")});
    label.set("alignment", "leading");
    toggle.add(std::move(label));
    // Only the switch is locked for a network rule; its edit button and delete entry stay usable.
    toggle.disabled(rule.type == RuleType::network);

    std::weak_ptr<State> weak = state;
    // Captures the rule as it was when the row was built, so the editor opens with the values the
    // row shows.
    Node edit = ui::Button({}, [weak, rule] {
                    if (auto locked = weak.lock()) locked->presentEditRule(rule);
                }).set("style", "borderless").set("width", "28").set("height", "28").label(localizedString("Edit rule"));
    edit.symbol = "pencil";

    Node deleteEntry = ui::Button(localizedString("Delete Rule\u2026"), [weak, id] {
                           // The id is already known here, so no offsets are translated; setting
                           // the same field leads to the same confirmation as deleting from the
                           // list.
                           if (auto locked = weak.lock()) locked->pendingDeletion = std::vector<UUID>{id};
                       }).set("role", "destructive");
    Node contextMenu = ui::Container(NodeKind::menu, {}, {std::move(deleteEntry)});
    contextMenu.set("presentation", "contextMenu");

    Node row = ui::HStack({std::move(toggle), ui::Spacer(), std::move(edit), std::move(contextMenu)});
    row.set("alignment", "center");
    return row.id(rule.id.uuidString());
}

Node AutomationSettingsView::body() const {
    State& state = *state_;
    // Callbacks that hold this and outlive the tab find it empty and do nothing.
    std::weak_ptr<State> weak = state_;
    auto openAdd = [weak] {
        if (auto locked = weak.lock()) locked->presentAddRule();
    };

    Node column = ui::VStack({});
    column.set("alignment", "leading").set("navigationTitle", localizedString("Automation"));
    if (auto banner = persistenceBanner(state.appState, AutomationPersistenceDomain::rules)) column.add(*banner);

    const auto& rules = state.appState.rules.value();
    Node list = ui::Container(NodeKind::list, {}, {});
    if (rules.empty()) {
        Node empty = ui::VStack({ui::Label(localizedString("No Automation Rules"), "wand.and.stars"),
                                 ui::Text(localizedString("Add rules to automatically keep your Mac awake.")),
                                 ui::Button(localizedString("Create a Rule\u2026"), openAdd).set("style", "borderedProminent")});
        empty.set("style", "contentUnavailable");
        list.add(std::move(empty).id("automation.empty"));
    } else {
        // Rows are added in the order of the rules, because askToDelete reads the offsets reported
        // below as indexes into that list.
        for (const AutomationRule& rule : rules) list.add(ruleRow(state_, rule));
        list.onDelete = [weak](const std::vector<std::size_t>& offsets) {
            if (auto locked = weak.lock()) locked->askToDelete(offsets);
        };
    }
    column.add(std::move(list).id("automation.rules"));
    column.add(ui::HStack({ui::Button(localizedString("Add Rule..."), openAdd), ui::Spacer()}).set("padding", "standard"));

    Node addSheet = ui::Container(NodeKind::sheet, {}, {});
    // The sheet's node is part of the tree even while closed; this flag alone says whether it is
    // shown.
    addSheet.isPresented = state.showingAddRule && state.addSheet.has_value();
    if (state.addSheet) addSheet.add(state.addSheet->body());
    column.add(std::move(addSheet).id("automation.addRule"));

    Node editSheet = ui::Container(NodeKind::sheet, {}, {});
    editSheet.isPresented = state.editingRule.has_value() && state.editSheet.has_value();
    if (state.editSheet) editSheet.add(state.editSheet->body());
    column.add(std::move(editSheet).id("automation.editRule"));

    // With nothing pending, the empty id list yields the general title, which stays unseen because
    // the dialog is not presented.
    Node confirmation = ui::Container(
        NodeKind::confirmationDialog,
        deletionTitle(rules, state.pendingDeletion.value_or(std::vector<UUID>{})),
        {ui::Text(localizedString("This cannot be undone. Missions already recorded are not affected.")),
         ui::Button(localizedString("Confirm Delete"),
                    [weak] {
                        if (auto locked = weak.lock()) locked->confirmDeletion();
                    })
             .set("role", "destructive"),
         ui::Button(localizedString("Cancel"),
                    [weak] {
                        // Cancelling just forgets the ids; the rule list is not touched.
                        if (auto locked = weak.lock()) locked->pendingDeletion.reset();
                    })
             .set("role", "cancel")});
    confirmation.isPresented = state.pendingDeletion.has_value();
    confirmation.set("titleVisibility", "visible");
    column.add(std::move(confirmation).id("automation.deleteConfirmation"));
    return column;
}

}  // namespace zolvat

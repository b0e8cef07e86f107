/*
 * Draws the settings window as a sidebar beside the page of one tab, and applies the switches that
 * need more than a stored value. The selected tab lives in the user defaults: the sidebar's action
 * writes it there and the next body() reads it back. detail() then reuses the view it holds or has
 * makeView() build one for the new tab. The shared State carries that view, the scene phase and a
 * pending scroll request. Tab views reach the controller through references, pointers and
 * callbacks, so the controller has to outlive them.
 */
#include "app/settings/SettingsView.hpp"

#include "app/brightness/BrightnessRecoveryResolutionAction.hpp"
#include "app/hardware/HardwareCapabilityPresentation.hpp"
#include "app/ZolvatController.hpp"
#include "app/automation/AutomationSettingsView.hpp"
#include "app/automation/HooksSettingsView.hpp"
#include "app/settings/AudioSettingsView.hpp"
#include "app/settings/DashboardView.hpp"
#include "app/settings/GeneralSettingsView.hpp"
#include "app/settings/ThermalSettingsView.hpp"
#include "platform/Pasteboard.hpp"
#include "app/settings/TipsLibraryView.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

namespace {
// These texts are what the defaults store and, through title(), the localization keys. After a
// changed entry, an earlier stored choice is no longer recognised and selectedTab() falls back to
// general. They stand in the order of SettingsTab's values.
constexpr std::array<std::string_view, 8> kSettingsTabNames{"General", "Automation", "Thermal", "Audio",
                                                            "Hooks",   "Dashboard",  "Tips",    "Support"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SettingsTab, kSettingsTabNames)

std::string title(SettingsTab tab) { return localizedString(toString(tab)); }

std::string symbol(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general: return "gear";
        case SettingsTab::automation: return "wand.and.stars";
        case SettingsTab::thermal: return "thermometer.medium";
        case SettingsTab::audio: return "speaker.wave.2";
        case SettingsTab::hooks: return "terminal";
        case SettingsTab::dashboard: return "chart.xyaxis.line";
        case SettingsTab::tips: return "lightbulb";
        case SettingsTab::support: return "lifepreserver";
    }
    return {};
}

struct SettingsView::State {
    ZolvatController& controller;
    platform::LoginItemService& loginItems;
    const SessionHistoryStore& sessions;
    ScenePhase scenePhase;
    ProvidedTabs provided;
    // The shown tab's view, kept while its tab stays selected.
    std::optional<SettingsTab> shownTab;
    std::shared_ptr<ui::View> shownView;
    // A part of the General tab the next body scrolls into view.
    std::optional<std::string> revealInGeneral;

    UserDefaults& defaults() { return controller.appState().defaults(); }
    std::shared_ptr<ui::View> makeView(SettingsTab tab);
};

// State is filled by position: the last three values are shownTab, shownView and revealInGeneral,
// so a field added or moved there has to be matched here. No tab view is built until detail()
// first runs.
SettingsView::SettingsView(ZolvatController& controller, platform::LoginItemService& loginItems,
                           const SessionHistoryStore& sessions, ScenePhase scenePhase, ProvidedTabs provided)
    : state_(std::make_shared<State>(State{controller, loginItems, sessions, scenePhase, std::move(provided),
                                           std::nullopt, nullptr, std::nullopt})) {}

SettingsView::~SettingsView() = default;

// Read from the defaults on each call, so no second copy can disagree with the stored one. A
// stored "thermal" does not match "Thermal" and gives general.
SettingsTab SettingsView::selectedTab() const {
    auto stored = state_->defaults().stringForKey(kSelectedTabKey);
    if (!stored) return SettingsTab::general;
    return fromString<SettingsTab>(*stored).value_or(SettingsTab::general);
}

void SettingsView::select(SettingsTab tab) { state_->defaults().set(kSelectedTabKey, JSONValue(toString(tab))); }

// The scroll is just requested here; detail() turns the request into a scroll position and clears
// it. Until General is drawn the request stays.
void SettingsView::revealPendingMCPApproval() {
    if (!state_->controller.pendingMCPMutationChallenge().value()) return;
    select(SettingsTab::general);
    state_->revealInGeneral = GeneralSettingsView::kPendingMCPApprovalIdentifier;
}

void SettingsView::setScenePhase(ScenePhase phase) {
    // A repeated phase ends here, so a second active in a row does not ask the helper for its
    // status again.
    if (phase == state_->scenePhase) return;
    state_->scenePhase = phase;
    if (phase == ScenePhase::active) state_->controller.hardwareHelper().refreshSuiteStatus();
}

// The setting is stored first, then the energy guardian is updated, and shouldKeepDisplayAwake()
// is asked last, so its answer comes after both changes. With no active assertion this function
// acquires none itself.
void SettingsView::applySmartPresenceEnergySaving(ZolvatController& controller, bool enabled) {
    controller.appState().defaults().set("smartPresenceEnergySavingEnabled", JSONValue(enabled));
    controller.updateEnergyGuardian();
    // The held assertion follows the new setting; a refusal keeps the previous one.
    if (controller.sleepEngine().isAssertionActive()) {
        controller.sleepEngine().acquireAssertion(controller.shouldKeepDisplayAwake());
    }
}

// The new value is in the defaults before dimming is applied again; the other order would run
// applyPresenceDimming() while the old value is still stored.
void SettingsView::applyAutomaticPresenceDimming(ZolvatController& controller, bool enabled) {
    controller.appState().defaults().set("automaticPresenceDimmingEnabled", JSONValue(enabled));
    controller.applyPresenceDimming();
}

namespace {

// A tab whose view another part of the application provides.
class ProvidedTabView final : public ui::View {
public:
    ProvidedTabView(std::function<Node()> make, SettingsTab tab) : make_(std::move(make)), tab_(tab) {}
    Node body() const override {
        // The supplied function runs on each body(). With none, as for Support without a provider,
        // the page is an empty form that carries the tab's title.
        if (make_) return make_();
        Node page = ui::Container(NodeKind::form, {}, {});
        return page.set("navigationTitle", title(tab_));
    }

private:
    std::function<Node()> make_;
    SettingsTab tab_;
};

}  // namespace

// Builds a fresh view, so the transient state of an earlier visit to the tab is gone. The
// callbacks capture the controller's address and ask it when they run, not when the view is built.
std::shared_ptr<ui::View> SettingsView::State::makeView(SettingsTab tab) {
    ZolvatController* c = &controller;
    AppState& appState = controller.appState();
    switch (tab) {
        case SettingsTab::general: {
            auto view = std::make_shared<GeneralSettingsView>(GeneralSettingsView::Fields{
                appState,
                [c](EnergyProfile profile) { c->setEnergyProfile(profile); },
                [c](bool on) { c->setKeepDisplayAwakeDuringMission(on); },
                [c](bool on) { SettingsView::applySmartPresenceEnergySaving(*c, on); },
                [c](bool on) { SettingsView::applyAutomaticPresenceDimming(*c, on); },
                [c]() -> std::optional<GeneralSettingsView::BrightnessSummary> {
                    using Case = AutomaticBrightnessRuntimeState::Case;
                    const auto& state = c->displayBrightnessMonitor().fields().automaticState.value();
                    return GeneralSettingsView::BrightnessSummary{
                        localizedSummary(state),
                        state.kind == Case::recoveryPending || state.kind == Case::failedSafely || state.kind == Case::unsafeLocked};
                },
                [c, showing = std::make_shared<bool>(false)]() -> std::optional<Node> {
                    // The action is made anew on each call, while showing is allocated once with
                    // the callback; what is kept there outlasts a redraw.
                    BrightnessRecoveryResolutionAction action(c->displayBrightnessMonitor(), [c] { c->applyPresenceDimming(); }, showing);
                    if (!action.isAvailable()) return std::nullopt;
                    return action.body();
                },
                [c] { return c->mcpBridgeAvailable().value(); },
                [c] { return c->pendingMCPMutationChallenge().value(); },
                [c](bool on) { c->setMCPMutationRequestsEnabled(on); },
                [c] { c->approvePendingMCPMutation(); },
                [c] { c->denyPendingMCPMutation(); },
                &controller.companionService(),
                [c](bool on) { c->setCompanionPairingEnabled(on); },
                loginItems,
                [c] { return c->mcpBridgeFailure().value(); },
                provided.localModel,
                [c](const UUID& id) -> std::optional<std::string> {
                    // Names a mission just while it is the active one; the id of another mission
                    // gives nothing.
                    const auto mission = c->activeMission();
                    if (!mission || mission->id != id) return std::nullopt;
                    return mission->name;
                }});
            // Called once per built view, before its first body(), not on each draw.
            view->onAppear();
            return view;
        }
        case SettingsTab::automation: return std::make_shared<AutomationSettingsView>(appState);
        case SettingsTab::thermal:
            if (provided.thermal) return std::make_shared<ProvidedTabView>(provided.thermal, tab);
            return std::make_shared<ThermalSettingsView>(
                appState, controller.thermalMonitor(), controller.hardwareHelper(),
                ThermalSettingsView::Actions{[c] { return c->now(); }, &loginItems,
                                             provided.pasteboard ? &provided.pasteboard->get() : &platform::generalPasteboard()});
        case SettingsTab::audio: return std::make_shared<AudioSettingsView>(appState, controller.audioRouter());
        case SettingsTab::hooks: return std::make_shared<HooksSettingsView>(appState, provided.hookPrograms);
        case SettingsTab::dashboard: return std::make_shared<DashboardView>(appState, sessions);
        case SettingsTab::tips: return std::make_shared<TipsLibraryView>();
        case SettingsTab::support:
            if (provided.support) return provided.support();
            return std::make_shared<ProvidedTabView>(nullptr, tab);
    }
    return nullptr;
}

Node SettingsView::detail() const {
    SettingsTab tab = selectedTab();
    // One view is held at a time: going from General to Audio and back builds General twice, while
    // redraws of the same tab reuse it.
    if (state_->shownTab != tab || !state_->shownView) {
        state_->shownView = state_->makeView(tab);
        state_->shownTab = tab;
    }
    Node page = state_->shownView->body();
    // Cleared once used, so the next draw does not pull the page back to the approval after the
    // person has scrolled away.
    if (tab == SettingsTab::general && state_->revealInGeneral) {
        page.set("scrollTo", *state_->revealInGeneral).set("scrollAnchor", "center");
        state_->revealInGeneral.reset();
    }
    return page;
}

Node SettingsView::body() const {
    SettingsTab selected = selectedTab();
    // The weak reference lets a drawn tree outlast the window without keeping State alive; a
    // choice made after that does nothing.
    std::weak_ptr<State> weak = state_;
    std::vector<Node> rows;
    for (SettingsTab tab : kAllSettingsTabs) {
        rows.push_back(ui::Option(title(tab), std::string(toString(tab))));
        rows.back().symbol = symbol(tab);
    }
    Node sidebar = ui::Picker({}, std::string(toString(selected)), std::move(rows), [weak](const std::string& raw) {
        auto state = weak.lock();
        if (!state) return;
        // An unknown text is ignored. The write uses the same key and form as select() and changes
        // no view; detail() does that at the next body().
        if (auto tab = fromString<SettingsTab>(raw)) state->defaults().set(kSelectedTabKey, JSONValue(toString(*tab)));
    });
    sidebar.set("style", "sidebarList").set("width", "180").label(localizedString("Settings"));
    Node split = ui::HStack({std::move(sidebar.id("settings.sidebar")), ui::Group({detail()}).id("settings.detail")});
    split.set("style", "navigationSplitView").set("minWidth", "600").set("minHeight", "400").set("alignment", "center");
    return split;
}

}  // namespace zolvat

/*
 * Builds the cockpit window: a sidebar listing the sections beside the view of the chosen one.
 * Picking a row passes its text name through `fromString` to `select`, which only stores the
 * choice; the next `body` call has `detailView` notice the difference and build the matching view.
 * That view is cached, so repeated `body` calls reuse it and its state. The settings section is a
 * landing page whose link calls the environment's `openSettings`.
 */
#include "app/cockpit/CockpitView.hpp"

#include "app/ZolvatController.hpp"
#include "app/automation/AutomationSettingsView.hpp"
#include "app/cockpit/CockpitLayout.hpp"
#include "app/cockpit/DevicesCockpitView.hpp"
#include "app/cockpit/EnergyCockpitView.hpp"
#include "app/cockpit/MissionsCockpitView.hpp"
#include "app/cockpit/NowCockpitView.hpp"
#include "app/cockpit/ReportsCockpitView.hpp"
#include "app/sentinel/MissionSentinelDraftCard.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

namespace {

// These names serve as the sidebar's picker values and as parts of node ids, for example
// "cockpit.sidebar.missions". They stay unlocalised; `title` gives the wording shown to the user.
constexpr std::array<std::string_view, 7> kCockpitSectionNames{"now",     "missions", "energy",  "automations",
                                                                "devices", "reports",  "settings"};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(CockpitSection, kCockpitSectionNames)

std::string title(CockpitSection section) {
    switch (section) {
        case CockpitSection::now: return localizedString("Now");
        case CockpitSection::missions: return localizedString("Missions");
        case CockpitSection::energy: return localizedString("Energy");
        case CockpitSection::automations: return localizedString("Automations");
        case CockpitSection::devices: return localizedString("Devices");
        case CockpitSection::reports: return localizedString("Reports");
        case CockpitSection::settings: return localizedString("Settings");
    }
    return {};
}

std::string symbol(CockpitSection section) {
    switch (section) {
        case CockpitSection::now: return "scope";
        case CockpitSection::missions: return "list.bullet.rectangle.portrait";
        case CockpitSection::energy: return "bolt.circle";
        case CockpitSection::automations: return "wand.and.stars";
        case CockpitSection::devices: return "macbook.and.iphone";
        case CockpitSection::reports: return "chart.xyaxis.line";
        case CockpitSection::settings: return "gearshape";
    }
    return {};
}

// ---- Settings landing ----

SettingsLandingView::SettingsLandingView(std::function<void()> openSettings) : openSettings_(std::move(openSettings)) {}

Node SettingsLandingView::body() const {
    Node icon = ui::Image("gearshape.2").foreground("secondary");
    icon.set("font", "system(size: 48)");
    Node explanation = ui::Text(localizedString("Safety, automation, audio, and advanced controls remain in the dedicated "
                                                "macOS Settings window."))
                           .foreground("secondary");
    explanation.set("multilineTextAlignment", "center").set("maxWidth", "430");
    // Holds its own copy of the callback, so the node does not depend on this view's lifetime; an
    // empty callback makes the press do nothing.
    Node link = ui::Button(localizedString("Open Zolvat Settings"), [open = openSettings_] {
        if (open) open();
    });
    // Created as a button to carry the action, then turned into a link for its appearance.
    link.kind = NodeKind::link;
    link.symbol = "arrow.up.forward.app";
    link.set("style", "borderedProminent").set("controlSize", "large").id("cockpit.settings.open");
    Node stack = ui::VStack({std::move(icon), ui::Text(localizedString("Settings")).font("largeTitle.bold"),
                             std::move(explanation), std::move(link)},
                            18);
    stack.set("alignment", "center").set("maxWidth", "infinity").set("maxHeight", "infinity")
        .set("navigationTitle", localizedString("Settings")).id("cockpit.settings");
    return stack;
}

// ---- Window ----

CockpitView::CockpitView(CockpitEnvironment environment, std::optional<CockpitSection> selection)
    : environment_(std::move(environment)), selection_(selection) {}

CockpitView::~CockpitView() = default;

void CockpitView::select(std::optional<CockpitSection> section) { selection_ = section; }

// Returns a new view on each call; keeping one alive between calls is left to `detailView`.
std::unique_ptr<ui::View> CockpitView::makeView(CockpitSection section) const {
    ZolvatController& controller = environment_.controller;
    switch (section) {
        case CockpitSection::now: return std::make_unique<NowCockpitView>(controller);
        case CockpitSection::missions:
            return std::make_unique<MissionsCockpitView>(
                controller, std::make_unique<MissionSentinelDraftCard>(MissionSentinelDraftCardEnvironment{
                                controller, environment_.mainLoop, environment_.languageModel, environment_.workspace}));
        case CockpitSection::energy:
            return std::make_unique<EnergyCockpitView>(controller, EnergyCockpitView::Actions{environment_.openSettings});
        case CockpitSection::automations: return std::make_unique<AutomationSettingsView>(controller.appState());
        case CockpitSection::devices: return std::make_unique<DevicesCockpitView>(controller);
        case CockpitSection::reports: return std::make_unique<ReportsCockpitView>(controller);
        case CockpitSection::settings: return std::make_unique<SettingsLandingView>(environment_.openSettings);
    }
    // Reached only for a value outside the enumerators, so the caller still gets a view it can
    // dereference.
    return std::make_unique<NowCockpitView>(controller);
}

// Builds lazily inside a const call, so rendering can replace the cached view. Going from now to
// energy and back to now builds three views, and the second "now" starts afresh. The returned
// reference holds until a call that finds another section shown.
ui::View& CockpitView::detailView() const {
    CockpitSection section = shownSection();
    // A new section starts from its initial state; the shown one keeps its own until then.
    if (builtSection_ != section || !builtView_) {
        // The old view is destroyed before its successor is built, so the two never exist
        // together. Should `makeView` throw, the empty pointer makes the next call build again.
        builtView_.reset();
        builtView_ = makeView(section);
        builtSection_ = section;
    }
    return *builtView_;
}

Node CockpitView::detail() const { return ui::Group(ui::nodes(detailView().body())).id("cockpit.detail"); }

Node CockpitView::sidebarRow(CockpitSection section) const {
    // The second argument is the value the picker hands back on selection, so it must be text that
    // `fromString` can read.
    Node row = ui::Option(title(section), std::string(toString(section)));
    row.symbol = symbol(section);
    row.set("symbolRenderingMode", "monochrome").id("cockpit.sidebar." + std::string(toString(section)));
    return row;
}

Node CockpitView::sidebar() const {
    std::vector<Node> rows;
    for (CockpitSection section : kAllCockpitSections) rows.push_back(sidebarRow(section));
    // `body` is const but picking a row changes the selection. The handler keeps this raw pointer,
    // so the view must outlive the nodes it returns.
    auto* self = const_cast<CockpitView*>(this);
    Node list = ui::Picker({}, selection_ ? std::string(toString(*selection_)) : std::string(), std::move(rows),
                           [self](const std::string& raw) { self->select(fromString<CockpitSection>(raw)); });
    list.set("style", "sidebarList").set("minWidth", "190").set("idealWidth", "210").set("maxWidth", "250")
        .set("navigationTitle", localizedString("Zolvat")).id("cockpit.sidebar");
    return list;
}

Node CockpitView::body() const {
    Node split = ui::HStack(ui::nodes(sidebar(), detail()));
    // With the sidebar at its widest, 250, the minimum width of 760 leaves about 510 for the
    // detail side.
    split.set("style", "navigationSplitView").set("minWidth", "760").set("minHeight", "560").set("alignment", "center")
        .id("cockpit");
    return split;
}

}  // namespace zolvat

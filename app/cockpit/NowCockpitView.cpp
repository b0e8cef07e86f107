/*
 * Draws the page that tells whether a mission runs and lets the user start or end one. body()
 * reads the controller afresh and assembles warnings, the hero, a pending system action, the
 * status tiles, the latest receipt and the dialogs. Button callbacks either call the controller or
 * change one of three members: two dialog flags and the last refusal. The next draw turns those
 * members into presented dialogs, so a callback never opens a dialog directly. The callbacks hold
 * raw pointers, which means that the view and the controller must outlive the nodes built here.
 */
#include "app/cockpit/NowCockpitView.hpp"

#include <algorithm>

#include "app/AppState.hpp"
#include "app/ZolvatController.hpp"
#include "app/automation/AutomationHoldCaption.hpp"
#include "app/automation/EnergyProfile.hpp"
#include "app/cockpit/CockpitLayout.hpp"
#include "app/cockpit/MetricCard.hpp"
#include "app/cockpit/MissionCaptions.hpp"
#include "app/monitors/ThermalMonitor.hpp"
#include "app/sentinel/SentinelSystemActionHandoffView.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

namespace {

// One row when it fits, else one column.
Node rowThenColumn(std::vector<Node> children, double spacing) {
    Node row = ui::HStack(std::move(children), spacing);
    // The stack is built as a row; the attribute only asks the renderer to fall back to a column,
    // so the order of the children counts for both layouts.
    row.set("layout", "rowThenColumn");
    return row;
}

Node largeButton(const std::string& title, const std::string& symbol, std::function<void()> action) {
    Node button = ui::Button(title, std::move(action));
    button.symbol = symbol;
    button.set("controlSize", "large");
    return button;
}

}  // namespace

NowCockpitView::NowCockpitView(ZolvatController& controller) : controller_(controller) {}

// A duration of 0 starts a mission that runs until it is stopped; the timed menu passes 60, 240 or
// 480.
void NowCockpitView::startManualMission(std::int64_t minutes) {
    // The call returns a value only when the start is refused. Keeping it in startRefusal_ makes
    // dialogs() present the alert on the next draw, while a successful start leaves the member as
    // it was.
    if (auto refusal = controller_.startMission(minutes, MissionOrigin::manual)) startRefusal_ = *refusal;
}

// Ends in one of two alerts: the refusal, or the instructions on how to lock the Mac. The
// instructions claim that Private Work is active, so they may be raised only once the controller
// has accepted the start.
void NowCockpitView::confirmPrivateWorkStart() {
    if (auto refusal = controller_.startPrivateWork(0)) {
        startRefusal_ = *refusal;
    } else {
        showPrivateWorkInstructions_ = true;
    }
}

// Also serves as the template for the settings file banner: body() calls it for the looks and then
// replaces the label and the id set here.
Node NowCockpitView::historyWarning(const std::string& warning) const {
    Node banner = ui::Label(warning, "exclamationmark.triangle.fill").foreground("primary,orange");
    banner.set("verbatim", "true").set("maxWidth", "infinity").set("frameAlignment", "leading").set("padding", "12")
        .set("background", "orange@0.10").set("cornerRadius", "12").set("shape", "roundedRectangle.continuous")
        .label(localizedFormat("Mission history warning: %@", {warning})).id("now.historyWarning");
    return banner;
}

// The mission must have a lease, because the optional is dereferenced without a check;
// missionPills() tests it before calling.
Node NowCockpitView::leaseCountdownPill(const Mission& mission) const {
    // Clamped at zero: a lease that expired 3 seconds ago gives -3, which becomes 0 instead of a
    // negative countdown. The time comes from the controller's clock, so the pill follows whatever
    // clock the controller was given.
    double remaining = std::max(0.0, mission.lease->expiresAt.timeIntervalSince(controller_.clock().now()));
    Node pill = StatusPill(missionDurationText(remaining), "timer").body();
    // Redrawn once a second while it is shown.
    pill.set("timeline", "periodic(1)").id("now.mission.countdown");
    return pill;
}

Node NowCockpitView::missionPills(const Mission& mission) const {
    std::vector<Node> pills{StatusPill(missionStateCaption(mission.state), "waveform.path.ecg").body().id("now.mission.state"),
                            StatusPill(missionOriginCaption(mission.origin), "arrow.triangle.branch").body().id("now.mission.origin")};
    // A mission without a lease has no end time to count down to, so it shows two pills instead of
    // three.
    if (mission.lease) pills.push_back(leaseCountdownPill(mission));
    return rowThenColumn(std::move(pills), 8).id("now.mission.pills");
}

Node NowCockpitView::startControls() const {
    // Drawing is const but the buttons have to change the view, hence the cast. This is well
    // defined only as long as the view object itself was not declared const.
    auto* self = const_cast<NowCockpitView*>(this);
    Node untilStopped = largeButton(localizedString("Start until stopped"), "infinity", [self] { self->startManualMission(0); });
    untilStopped.set("style", "borderedProminent").set("minLabelWidth", "165").set("keyboardShortcut", "cmd+r")
        .set("help", localizedString("Runs until you stop it, protected by a rolling safety lease")).id("now.start.untilStopped");

    std::vector<Node> items;
    // The minutes serve twice, as the duration passed on and as the end of the id: "4 hours" calls
    // startManualMission(240) and gets "now.start.timed.240". A changed duration therefore changes
    // the id as well.
    for (auto [title, minutes] : {std::pair{"1 hour", 60}, std::pair{"4 hours", 240}, std::pair{"8 hours", 480}}) {
        // The minutes are copied into the callback by value, since the loop variable is gone by
        // the time the button is pressed.
        items.push_back(ui::Button(localizedString(title), [self, minutes = minutes] { self->startManualMission(minutes); })
                            .id("now.start.timed." + std::to_string(minutes)));
    }
    Node timed = ui::Container(NodeKind::menu, localizedString("Timed mission"), std::move(items));
    timed.symbol = "timer";
    timed.set("controlSize", "large").set("help", localizedString("Runs for a fixed duration, then returns the Mac to normal sleep"))
        .id("now.start.timed");

    // Starts nothing yet: it raises the flag that presents the confirmation, and the start happens
    // in that dialog's confirm button.
    Node privateWork = largeButton(localizedString("Private Work"), "lock.shield", [self] { self->confirmPrivateWork_ = true; });
    privateWork.set("style", "bordered").set("minLabelWidth", "145")
        .set("help", localizedString("Keeps the mission alive while macOS owns the lock screen and authentication"))
        .id("now.start.privateWork");
    return rowThenColumn({std::move(untilStopped), std::move(timed), std::move(privateWork)}, 10).id("now.start");
}

// The hero has three forms. A running mission shows its name, pills and the end button; a pending
// system action shows its sentence without start controls; otherwise an explanation and the start
// controls appear.
Node NowCockpitView::missionHero() const {
    auto mission = controller_.activeMission();
    // A finished sentinel's sleep or shutdown refuses every start: the hero tells it instead, and
    // the countdown card below holds its Cancel.
    auto pendingAction = SentinelSystemActionHandoffView::pendingSentence(controller_, controller_.systemActionNow().value());
    Node eyebrow = ui::Text(localizedString(mission ? "MISSION LIVE" : "READY")).font("caption.bold").foreground("secondary");
    eyebrow.set("tracking", "1.4");
    // The mission's name takes precedence over a pending action's sentence, and the general
    // greeting appears only when there is neither.
    Node title = ui::Text(mission ? mission->name : pendingAction.value_or(localizedString("Your Mac is autonomous")));
    title.set("font", "system(size: 32, weight: semibold, design: rounded)").set("minimumScaleFactor", "0.75")
        .id("now.hero.title");
    // A mission's name is data and not one of the app's own texts, so it is marked to be shown as
    // it is.
    if (mission) title.set("verbatim", "true");
    Node hero = ui::VStack({std::move(eyebrow), std::move(title)}, 14);
    if (mission) {
        hero.add(missionPills(*mission));
        // The end button needs only the controller, so it captures that pointer and not the view.
        ZolvatController* controller = &controller_;
        Node end = largeButton(localizedString("End mission"), "stop.fill", [controller] { controller->endMission(); });
        // The shortcut is the same as that of "Start until stopped". They don't clash, because the
        // start controls are added only in the branch without a mission, so Command-R starts or
        // ends depending on the state.
        end.set("style", "borderedProminent").set("minLabelWidth", "150").set("keyboardShortcut", "cmd+r")
            .set("help", localizedString("Ends the active mission and releases sleep prevention")).id("now.end");
        hero.add(std::move(end));
    } else if (!pendingAction) {
        hero.add(ui::Text(localizedString("No background promise is active. Start a bounded mission when work must stay alive."))
                     .foreground("secondary"));
        hero.add(startControls());
    }
    hero.set("alignment", "leading").set("padding", "24").set("maxWidth", "infinity").set("frameAlignment", "leading")
        .set("shape", "roundedRectangle.continuous").set("cornerRadius", "22")
        .set("background", mission ? "linearGradient(topLeading→bottomTrailing: accent@0.34, indigo@0.18)"
                                   : "linearGradient(topLeading→bottomTrailing: secondary@0.20, secondary@0.08)")
        .set("accessibilityElement", "contain")
        .label(localizedString(mission ? "Active mission" : "No active mission"))
        .id("now.hero");
    return hero;
}

Node NowCockpitView::statusCards() const {
    BatteryMonitoring& battery = controller_.batteryMonitor();
    ThermalMonitoring& thermal = controller_.thermalMonitor();
    AppState& appState = controller_.appState();
    // The profile is read from the stored defaults on each draw, not from the AppState instance,
    // so the tile shows what is saved at that time.
    EnergyProfile profile = AppState::energyProfile(controller_.defaults());
    // Read once and used for both the detail text and the tint, so the thermal tile can't pair a
    // reassuring text with the orange tint.
    bool warning = thermal.isWarning();
    // The order here is the order in the grid. Each MetricCard is a temporary that is gone after
    // its body() has returned a node, so a tile shows the readings of this draw and changes only
    // with the next one.
    std::vector<Node> cards{
        MetricCard(localizedString("Battery"), std::to_string(battery.batteryLevel()) + "%",
                   localizedString(battery.isOnBattery() ? "On battery" : "Power adapter"), "battery.75percent", "green")
            .body(),
        MetricCard(localizedString("Thermal"), ThermalMonitor::stateTitle(thermal.currentState()),
                   localizedString(warning ? "Policy is watching closely" : "Within safety policy"), "thermometer.medium",
                   warning ? "orange" : "blue")
            .body(),
        MetricCard(localizedString("Display"), localizedString(appState.isExternalDisplayConnected.value() ? "Connected" : "Built-in"),
                   localizedString(appState.isLidClosed.value() ? "Lid closed" : "Lid open"), "display", "indigo")
            .body(),
        automationsCard(),
        MetricCard(localizedString("Profile"), title(profile), caption(profile), "dial.medium", "teal").body(),
    };
    Node grid = ui::Container(NodeKind::grid, {}, std::move(cards));
    grid.set("columns", "adaptive(minimum: 240)").set("spacing.horizontal", "14").set("spacing.vertical", "14")
        .set("lazy", "true").id("now.status");
    return grid;
}

Node NowCockpitView::automationsCard() const {
    const AppState& appState = controller_.appState();
    // Counts the active rules, not the configured ones; the same number goes into both forms of
    // the tile. With 2 active rules it reads "2 held back" or "2 active".
    const std::string count = std::to_string(appState.activeRuleIDs.value().size());
    // Rules held back are active without holding the machine: the card says which, why and until when.
    if (auto held = automationHoldCaption(controller_)) {
        return MetricCard(localizedString("Automations"), localizedFormat("%@ held back", {count}), *held,
                          "wand.and.stars", "orange")
            .body();
    }
    return MetricCard(localizedString("Automations"), localizedFormat("%@ active", {count}),
                      localizedFormat("%@ configured", {std::to_string(appState.rules.value().size())}),
                      "wand.and.stars", "purple")
        .body();
}

// Needs at least one stored receipt, as back() on an empty list is undefined; body() checks this
// before calling.
Node NowCockpitView::latestReceiptCard() const {
    // The runtime keeps its receipts oldest first, so the last one is the latest.
    const MissionReceipt& receipt = controller_.missionRuntime().value().receipts().back();
    std::vector<Node> rows{cockpit::heading(localizedString("Latest receipt"), "checkmark.seal"),
                           cockpit::labeledRow(localizedString("Mission"), receipt.missionName),
                           cockpit::labeledRow(localizedString("Outcome"), missionOutcomeCaption(receipt.outcome)),
                           cockpit::labeledRow(localizedString("Duration"),
                                               missionDurationText(receipt.endedAt.timeIntervalSince(receipt.startedAt)))};
    // The reason is optional, and its row is left out when there is none, so no empty value is
    // shown beside the caption.
    if (receipt.reason) rows.push_back(cockpit::labeledRow(localizedString("Reason"), missionEndReasonCaption(*receipt.reason)));
    Node card = cockpit::card(std::move(rows));
    card.set("accessibilityElement", "contain").id("now.latestReceipt");
    return card;
}

// The three dialogs are built on every draw and differ only in isPresented, so opening or closing
// one is a matter of changing a member and drawing again.
Node NowCockpitView::dialogs() const {
    auto* self = const_cast<NowCockpitView*>(this);
    Node confirm = ui::Container(
        NodeKind::confirmationDialog, localizedString("Start Private Work?"),
        {ui::Text(localizedString("The mission stays alive while the display sleeps. You lock this Mac yourself with "
                                  "Control-Command-Q, and only macOS authentication unlocks it. Zolvat never handles your "
                                  "password.")),
         ui::Button(localizedString("Confirm Private Work"),
                    [self] {
                        // The question is taken down before the start is tried, so it is no longer
                        // flagged as presented when the start raises the instructions or the
                        // refusal alert.
                        self->confirmPrivateWork_ = false;
                        self->confirmPrivateWorkStart();
                    }),
         ui::Button(localizedString("Cancel"), [self] { self->confirmPrivateWork_ = false; }).set("role", "cancel")});
    confirm.isPresented = confirmPrivateWork_;
    confirm.set("titleVisibility", "visible").id("now.privateWork.confirmation");

    Node instructions = ui::Container(
        NodeKind::alert, localizedString("Private Work is active"),
        {ui::Text(localizedString("Zolvat is keeping the mission alive while allowing the display to sleep. Lock this Mac "
                                  "with Control-Command-Q; only macOS authentication can unlock it.")),
         ui::Button(localizedString("OK"), [self] { self->showPrivateWorkInstructions_ = false; }).set("role", "cancel")});
    instructions.isPresented = showPrivateWorkInstructions_;
    instructions.id("now.privateWork.instructions");

    // The alert is built even when there is no refusal, so its title and text fall back to empty
    // strings; reading the empty optional would be undefined behaviour.
    Node refusal = ui::Container(
        NodeKind::alert, startRefusal_ ? startRefusal_->title() : std::string(),
        {ui::Text(startRefusal_ ? startRefusal_->recoverySuggestion() : std::string()),
         ui::Button(localizedString("OK"), [self] { self->startRefusal_.reset(); }).set("role", "cancel")});
    // The refusal doubles as the flag: the alert shows while one is stored, and its OK button
    // resets it.
    refusal.isPresented = startRefusal_.has_value();
    refusal.id("now.refusal");
    return ui::Group({std::move(confirm), std::move(instructions), std::move(refusal)});
}

Node NowCockpitView::body() const {
    std::vector<Node> content;
    // The optional is tested before it is read: without a warning no banner is added, and the hero
    // comes first on the page.
    if (const auto& warning = controller_.missionPersistenceWarning().value()) content.push_back(historyWarning(*warning));
    if (const auto& warning = controller_.settingsFileWarning().value()) {
        // Takes the looks of the history banner but replaces its spoken label and id. Both
        // warnings can be present in one draw, and they need distinct ids.
        Node banner = historyWarning(*warning);
        content.push_back(std::move(banner.label(*warning).id("now.settingsFileWarning")));
    }
    content.push_back(missionHero());
    // Adds the card only while a system action is pending. This is the counterpart of the hero's
    // form without start controls, so the action can still be cancelled from this page.
    if (auto handoff = SentinelSystemActionHandoffView(controller_, "now").pendingBody()) {
        content.push_back(cockpit::card({std::move(*handoff)}).id("now.systemAction"));
    }
    content.push_back(statusCards());
    // This check is what latestReceiptCard() relies on, so the two belong together.
    if (!controller_.missionRuntime().value().receipts().empty()) content.push_back(latestReceiptCard());
    content.push_back(dialogs());
    Node page = cockpit::page(localizedString("Now"), 1150, std::move(content));
    page.set("background", "windowBackground").id("cockpit.now");
    return page;
}

}  // namespace zolvat

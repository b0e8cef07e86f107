/*
 * Builds the menu bar window as a tree of ui nodes. body() stacks the sections, and each section
 * reads the controller's state or the stored defaults at that moment, so the tree is a snapshot
 * that must be built again to show a change. Buttons and toggles call back into the controller,
 * mostly through a copy of the view. What has to outlast one build, such as the last start
 * refusal, is reached through a pointer that the copies share.
 */
#include "app/menubar/MenuBarView.hpp"

#include <algorithm>

#include "app/AppState.hpp"
#include "app/ZolvatController.hpp"
#include "app/automation/AutomationHoldCaption.hpp"
#include "app/automation/ClamshellStatus.hpp"
#include "app/automation/EnergyProfile.hpp"
#include "app/cockpit/StatusPresentation.hpp"
#include "app/monitors/BatteryMonitoring.hpp"
#include "app/monitors/PresenceMonitoring.hpp"
#include "app/monitors/ThermalMonitor.hpp"
#include "app/menubar/FanMenuProfile.hpp"
#include "app/menubar/MenuBrightnessControlRow.hpp"
#include "app/sentinel/SentinelSystemActionHandoffView.hpp"
#include "app/hardware/HardwareCapabilityPresentation.hpp"
#include "app/settings/SettingSaveFailure.hpp"
#include "ui/DateText.hpp"
#include "ui/NumberText.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/sentinel/SentinelMonitoringSession.hpp"

namespace zolvat {

using ui::Node;

// The nodes' actions keep a reference to the controller, so it must outlive this view and every
// tree built from it.
MenuBarView::MenuBarView(ZolvatController& controller, const UserDefaults& defaults, ApplicationActions actions,
                         SentinelSessionSource sentinelSession)
    : controller_(controller),
      defaults_(defaults),
      actions_(std::move(actions)),
      sentinelSession_(std::move(sentinelSession)) {}

// Colours the header and the mission card alike. Every status other than an active one or a
// thermal warning is cyan.
std::string MenuBarView::statusTint(const ClamshellStatus& status) {
    if (std::holds_alternative<ClamshellStatus::Active>(status.value)) return "green";
    if (std::holds_alternative<ClamshellStatus::ThermalWarning>(status.value)) return "orange";
    return "cyan";
}

// Returns copies in the order of the rule list, not of the ID set. An ID without a matching rule
// is passed over.
std::vector<AutomationRule> MenuBarView::activeRules(const AppState& appState) {
    std::vector<AutomationRule> active;
    const std::set<UUID>& ids = appState.activeRuleIDs;
    for (const auto& rule : static_cast<const std::vector<AutomationRule>&>(appState.rules)) {
        if (ids.count(rule.id) != 0) active.push_back(rule);
    }
    return active;
}

Node MenuBarView::header() const {
    std::string tint = statusTint(controller_.appState().status);
    // The symbol and the caption follow the mission, while the tint follows the status.
    bool live = controller_.activeMission().has_value();
    Node icon = ui::ZStack({ui::Image(live ? "scope" : "bolt.fill").foreground(tint)});
    icon.set("width", "38").set("height", "38").set("fill", tint + "@0.14").set("stroke", tint + "@0.22")
        .set("accessibilityHidden", "true");
    Node titles = ui::VStack({ui::Text(localizedString("Zolvat")).font("headline"),
                              ui::Text(localizedString(live ? "Mission live" : "Ready")).font("caption").foreground("secondary")});
    titles.set("alignment", "leading");
    Node dot = ui::Image("circle.fill").foreground(tint);
    dot.set("width", "6").set("height", "6");
    Node pill = ui::HStack({std::move(dot), ui::Text(title(AppState::energyProfile(defaults_))).font("caption2")});
    pill.id("menu.header.profile").set("background", "quaternary").set("shape", "capsule.continuous")
        .set("accessibilityElement", "combine");
    Node spacer = ui::Spacer();
    spacer.set("minLength", "10");
    Node row = ui::HStack({std::move(icon), std::move(titles), std::move(spacer), std::move(pill)});
    row.id("menu.header").set("padding.horizontal", "16").set("padding.top", "15").set("padding.bottom", "13");
    return row;
}

// Shows the mission and the settings file warnings alike; body() gives the second an id of its
// own.
Node MenuBarView::persistenceWarningBanner(const std::string& warning) const {
    Node banner = ui::Label(warning, "exclamationmark.triangle.fill").font("caption");
    banner.id("menu.persistenceWarning").set("verbatim", "true").foreground("primary,orange")
        .set("maxWidth", "infinity").set("alignment", "leading").set("padding", "11")
        .set("background", "orange@0.09").set("cornerRadius", "12");
    return banner;
}

Node MenuBarView::refusalBanner(const MissionStartRefusal& refusal) const {
    // The button keeps its own copy of the pointer, so dismissing clears the very refusal that
    // startMission stored, even if this view object is gone by then.
    auto state = startRefusal_;
    Node dismiss = ui::Button("", [state] { state->reset(); });
    dismiss.symbol = "xmark";
    // The button shows only a symbol and has an empty title, so the label is what names it for
    // accessibility.
    dismiss.id("menu.refusal.dismiss").label(localizedString("Dismiss")).set("style", "borderless")
        .set("width", "20").set("height", "20");
    Node heading = ui::HStack({ui::Image("exclamationmark.triangle.fill").foreground("primary,orange"),
                               ui::Text(localizedString("Mission not started")).font("caption.semibold"), ui::Spacer(),
                               std::move(dismiss)});
    Node banner = ui::VStack({std::move(heading), ui::Text(refusal.title()),
                              ui::Text(refusal.recoverySuggestion()).font("caption").foreground("secondary")});
    banner.id("menu.refusal").set("alignment", "leading").set("maxWidth", "infinity").set("padding", "12")
        .set("background", "orange@0.10").set("cornerRadius", "14").set("border", "orange@0.22")
        .set("accessibilityElement", "contain");
    return banner;
}

// The first match wins: a sentinel session that still runs, then a timer that someone set, then
// the general sentence.
std::string MenuBarView::missionEndCondition() const {
    // The source may be unset and may also return null; both mean that there is no session.
    const SentinelMonitoringSession* session = sentinelSession_ ? sentinelSession_() : nullptr;
    if (session != nullptr && !session->isTerminal()) {
        return localizedFormat("Ends when · %@", {session->plan().title});
    }
    // A timer's end is a time; the rules' short lease is no end anyone chose.
    auto mission = controller_.activeMission();
    // All four conditions count: a rolling lease has no chosen end, and neither has a mission that
    // the automation rules started, even with a fixed lease.
    if (mission && mission->lease && mission->leaseMode == MissionLeaseMode::fixed &&
        mission->origin != MissionOrigin::automation) {
        Date end = mission->lease->expiresAt;
        Date now = controller_.appState().clock().now();
        // At 10:00, an end at 18:00 shows the time alone, while an end 26 hours away also shows
        // the date, since the time by itself could be taken for the wrong day. Exactly 12 hours
        // still shows only the time.
        auto style = timeBetween(now, end) > Hours(12) ? ui::DateTextStyle::dateTime : ui::DateTextStyle::time;
        return localizedFormat("Ends at %@ · or when you stop it, or a safety bound trips", {ui::dateText(end, style)});
    }
    return localizedString("Ends when · you stop it, or a safety bound trips");
}

void MenuBarView::startMission(std::int64_t minutes) const {
    auto refusal = controller_.startMission(minutes, MissionOrigin::manual);
    // A success leaves an earlier refusal on screen until it is dismissed.
    if (refusal) *startRefusal_ = *refusal;
}

// The card has three forms: a running mission with a button to end it, an idle state with the
// start buttons, and a pending system action with no button at all.
Node MenuBarView::missionCard() const {
    std::string tint = statusTint(controller_.appState().status);
    auto mission = controller_.activeMission();
    // A finished sentinel's sleep or shutdown refuses every start: the card tells it instead, and
    // the countdown card below holds its Cancel.
    auto pendingAction = SentinelSystemActionHandoffView::pendingSentence(controller_, controller_.systemActionNow().value());
    Node lines = ui::VStack({});
    lines.set("alignment", "leading");
    if (mission) {
        // A name an agent chose may be long: it gives up its end rather than widen the window.
        lines.add(ui::Text(mission->name).font("title3").set("lineLimit", "1").set("truncationMode", "tail"));
        // Every lease mode other than rollingUntilStopped reads as timed.
        lines.add(ui::Text(localizedString(mission->leaseMode == MissionLeaseMode::rollingUntilStopped ? "Until stopped"
                                                                                                      : "Timed"))
                      .font("caption").foreground("secondary").set("lineLimit", "2"));
        lines.add(ui::Text(missionEndCondition()).font("caption2").foreground("secondary").set("lineLimit", "2"));
    } else {
        lines.add(ui::Text(localizedString("No active mission")).font("title3").set("lineLimit", "1"));
        // The pending action's sentence takes the place of the idle text, so that the missing
        // start buttons are explained.
        lines.add(ui::Text(pendingAction ? *pendingAction : localizedString("Your Mac is autonomous"))
                      .font("caption").foreground("secondary").set("lineLimit", "2").id("menu.mission.summary"));
    }
    Node symbol = ui::Image(mission ? "waveform.path.ecg" : "checkmark.shield.fill").foreground(tint);
    symbol.set("accessibilityHidden", "true").set("renderingMode", "hierarchical");
    Node summary = ui::HStack({std::move(lines), ui::Spacer(), std::move(symbol)});
    summary.set("alignment", "top");

    Node card = ui::VStack({std::move(summary)}, 12);
    // The buttons outlive this call, so they hold a copy of the view instead of this. The copy
    // shares the refusal, which is how a refused start reaches the next build's banner.
    auto view = *this;
    if (mission) {
        Node end = ui::Button(localizedString("End mission"), [&controller = controller_] { controller.endMission(); });
        end.symbol = "stop.fill";
        // The start button has the same shortcut. They never compete, as the card holds one or the
        // other.
        end.id("menu.mission.end").set("role", "destructive").set("style", "borderedProminent")
            .set("controlSize", "large").set("maxWidth", "infinity").set("keyboardShortcut", "cmd+k");
        card.add(std::move(end));
    } else if (!pendingAction) {
        // Left out while a system action is pending, because every start would be refused then.
        Node start = ui::Button(localizedString("Keep awake until I stop it"), [view] { view.startMission(0); });
        start.symbol = "infinity";
        start.id("menu.mission.start").set("style", "borderedProminent").set("controlSize", "large")
            .set("maxWidth", "infinity").set("keyboardShortcut", "cmd+k");
        card.add(std::move(start));
        Node timed = ui::HStack({});
        // Each text is a localization key beside its length in minutes: "4 h" goes with 240.
        for (auto [label, minutes] : {std::pair{"1 h", 60}, std::pair{"4 h", 240}, std::pair{"8 h", 480}}) {
            // The explicit minutes = minutes is needed because a structured binding cannot be
            // captured by name before C++20.
            Node button = ui::Button(localizedString(label), [view, minutes = minutes] { view.startMission(minutes); });
            button.set("style", "bordered").set("controlSize", "regular").set("maxWidth", "infinity");
            timed.add(std::move(button));
        }
        card.add(std::move(timed));
    }
    card.id("menu.missionCard").set("alignment", "leading").set("padding", "14").set("cornerRadius", "16")
        .set("background", "gradient(" + tint + "@0.13," + tint + "@0.045)").set("border", tint + "@0.18")
        .set("accessibilityElement", "contain")
        .label(localizedString(mission ? "Active mission" : "No active mission"));
    return card;
}

// The title is repeated in the tile's accessibility label, since the tile hides its children from
// accessibility.
Node MenuBarView::statusTileHeader(const std::string& symbol, const std::string& tint, const std::string& title) {
    Node image = ui::Image(symbol).font("system12.semibold").foreground(tint);
    return ui::HStack({std::move(image), ui::Text(title).font("caption2").foreground("secondary")});
}

// Charging wins over the level. Otherwise 25 gives the quarter symbol, 26 to 75 the half one, and
// 76 or more the full one.
std::string MenuBarView::batterySymbol(int batteryLevel, bool isCharging) {
    if (isCharging) return "battery.100percent.bolt";
    if (batteryLevel < 26) return "battery.25percent";
    if (batteryLevel < 76) return "battery.50percent";
    return "battery.100percent";
}

// A low level keeps its colour on the power adapter too: 15 is red and 30 orange either way. From
// 31 on the colour tells the source, green for the battery and cyan for the adapter.
std::string MenuBarView::batteryTint(int batteryLevel, bool isOnBattery) {
    if (batteryLevel <= 15) return "red";
    if (batteryLevel <= 30) return "orange";
    return isOnBattery ? "green" : "cyan";
}

// Only 0 to 3 are known levels, from calm to severe; any other number gets the neutral colour
// instead of a misleading one.
std::string MenuBarView::thermalTint(int thermalState) {
    switch (thermalState) {
        case 0: return "cyan";
        case 1: return "yellow";
        case 2: return "orange";
        case 3: return "red";
        default: return "secondary";
    }
}

std::string MenuBarView::guardianTitle(EnergyGuardianState state) { return status::guardianTitle(state); }

std::string MenuBarView::presenceTitle(PresenceState state) { return status::presenceTitle(state); }

std::string MenuBarView::presenceDetail() const {
    // What the held assertion does, not the setting: at rest nothing keeps the display awake, and an
    // agent's mission may let it sleep whatever the setting says.
    const SleepEngine& engine = controller_.sleepEngine();
    // Both conditions are needed: an assertion that is held but does not cover the display still
    // reads as "Allowed".
    bool blocked = engine.isAssertionActive() && engine.keepsDisplayAwake();
    return localizedString("Display sleep") + " · " + localizedString(blocked ? "Blocked" : "Allowed");
}

// Makes the battery, thermal and presence tiles through one local helper, so they share layout and
// accessibility.
std::vector<Node> MenuBarView::statusGrid() const {
    auto tile = [](const std::string& id, Node header, const std::string& title, const std::string& value,
                   const std::string& detail) {
        Node valueText = ui::Text(value).font("callout.semibold.monospacedDigit");
        // A long value shrinks to three quarters of its size at the least before it is cut, which
        // keeps the three narrow tiles in one row.
        valueText.set("lineLimit", "1").set("minimumScaleFactor", "0.75");
        Node detailText = ui::Text(detail).font("caption2").foreground("secondary");
        detailText.set("lineLimit", "2").set("minimumScaleFactor", "0.85");
        Node tile = ui::VStack({std::move(header), std::move(valueText), std::move(detailText)});
        // The children are ignored for accessibility and the tile speaks for them: a battery tile
        // is labelled "Battery" with the value "80%, On battery".
        tile.id(id).label(title).set("accessibilityValue", value + ", " + detail).set("accessibilityElement", "ignore")
            .set("alignment", "leading").set("padding", "11").set("background", "secondary.windowBackground")
            .set("cornerRadius", "13").set("maxHeight", "infinity").set("contentAlignment", "top");
        return tile;
    };
    BatteryMonitoring& battery = controller_.batteryMonitor();
    int level = battery.batteryLevel();
    bool onBattery = battery.isOnBattery();
    std::string batteryTitle = localizedString("Battery");
    Node batteryTile = tile("menu.status.battery",
                            statusTileHeader(batterySymbol(level, battery.isCharging()), batteryTint(level, onBattery),
                                             batteryTitle),
                            batteryTitle, std::to_string(level) + "%",
                            localizedString(onBattery ? "On battery" : "Power adapter"));

    int thermalState = controller_.thermalMonitor().currentState();
    std::string thermalTitle = localizedString("Thermal pressure");
    // The small line under the thermal state tells what the energy guardian does, not more about
    // the temperature.
    Node thermalTile = tile("menu.status.thermal",
                            statusTileHeader("thermometer.medium", thermalTint(thermalState), thermalTitle),
                            thermalTitle, ThermalMonitor::stateTitle(thermalState),
                            guardianTitle(controller_.energyGuardianState()));

    std::string presence = localizedString("Presence");
    Node presenceTile = tile("menu.status.presence", statusTileHeader("person.crop.circle.badge.clock", "purple", presence),
                             presence, presenceTitle(controller_.presenceMonitor().state()), presenceDetail());
    return {std::move(batteryTile), std::move(thermalTile), std::move(presenceTile)};
}

// The caption beside the heading describes the profile stored in the defaults, the same one the
// picker below selects.
Node MenuBarView::energyProfileHeader() const {
    Node label = ui::Label(localizedString("ENERGY PROFILE"), "dial.medium").font("caption2.bold").foreground("secondary");
    Node captionText = ui::Text(caption(AppState::energyProfile(defaults_))).font("caption2").foreground("secondary");
    captionText.set("lineLimit", "2");
    return ui::HStack({std::move(label), ui::Spacer(), std::move(captionText)});
}

// Used by both the energy and the fan picker. The title is for the reader; the value is what the
// picker compares and hands back.
Node MenuBarView::pickerOption(const std::string& title, const std::string& value) { return ui::Option(title, value); }

Node MenuBarView::energyProfileCard() const {
    std::vector<Node> options;
    // The option values are the enum's text names, so the selection below must be made with
    // toString as well, or no segment would be marked.
    for (EnergyProfile profile : kAllEnergyProfiles) options.push_back(pickerOption(title(profile), std::string(toString(profile))));
    // The selection is read from the defaults each time, so after a pick the next build shows what
    // is stored there, not what was asked for.
    Node picker = ui::Picker(localizedString("Energy profile"), std::string(toString(AppState::energyProfile(defaults_))),
                             std::move(options), [&controller = controller_](const std::string& picked) {
                                 // A text that is no profile name is ignored, and the profile
                                 // stays as it is.
                                 if (auto profile = fromString<EnergyProfile>(picked)) controller.setEnergyProfile(*profile);
                             });
    picker.id("menu.energyProfile.picker").set("style", "segmented").set("labelsHidden", "true");
    Node card = ui::VStack({energyProfileHeader(), std::move(picker)}, 8);
    // The caption is there only after a failed save and stands under the picker, where the pick
    // seems to have had no effect.
    if (auto caption = energyProfileSaveFailureCaption(defaults_)) card.add(std::move(*caption));
    card.set("alignment", "leading");
    return card;
}

Node MenuBarView::activeAutomationRow(const AutomationRule& rule) {
    Node name = ui::Text(rule.name).font("caption");
    name.set("lineLimit", "1");
    Node row = ui::HStack({ui::Image("checkmark.circle.fill").foreground("green"), std::move(name)}, 7);
    // The rule's UUID keeps the ids apart even when two rules have the same name.
    row.id("menu.activeRule." + rule.id.uuidString());
    return row;
}

// Returns nothing when no rule is active, and body() then leaves the whole section out.
std::optional<Node> MenuBarView::activeAutomationsCard() const {
    auto rules = activeRules(controller_.appState());
    if (rules.empty()) return std::nullopt;
    Node card = ui::VStack({ui::Text(localizedString("ACTIVE AUTOMATIONS")).font("caption2.bold").foreground("secondary")}, 7);
    card.set("alignment", "leading");
    // Shows the first three in the order of the rule list. With five active rules, the other two
    // are not mentioned.
    for (std::size_t i = 0; i < rules.size() && i < 3; ++i) card.add(activeAutomationRow(rules[i]));
    if (auto held = automationHoldCaption(controller_)) {
        Node caption = ui::Text(*held).font("caption2").foreground("orange");
        caption.set("fixedSize.vertical", "true").id("menu.activeAutomations.held");
        card.add(std::move(caption));
    }
    return card;
}

// The position counts from 0 and the row's number from 1, so the first display is number 1. The
// row object is made anew for each build; its state comes from brightnessRows_, which persists
// between them.
MenuBrightnessControlRow MenuBarView::brightnessRow(std::size_t position, const DisplayBrightnessReading& reading,
                                                   DisplayBrightnessMonitoring& monitor) const {
    return MenuBrightnessControlRow(static_cast<int>(position) + 1, reading, monitor, brightnessRows_->stateFor(reading));
}

bool MenuBarView::isRoomModeOn() const { return controller_.audioRouter().roomModeActive(); }

// Switching goes through the controller, although the state above is read straight from the audio
// router.
void MenuBarView::setRoomMode(bool on) const { controller_.setRoomMode(on); }

// Only informs: the row has no control, and its help text points to the system setting that does
// the work.
Node MenuBarView::keyboardBacklightRow() const {
    Node note = ui::Text(localizedString("Managed by macOS")).font("caption2").foreground("secondary");
    note.set("lineLimit", "2").set("multilineTextAlignment", "trailing");
    Node row = ui::HStack({ui::Image("keyboard.badge.ellipsis").foreground("secondary"),
                           ui::Text(localizedString("Keyboard backlight")).font("caption"), ui::Spacer(), std::move(note)},
                          7);
    row.id("menu.light.keyboard")
        .set("help", localizedString("Keyboard lighting remains managed by macOS. Set Keyboard Settings › Turn keyboard "
                                     "backlight off after inactivity for a fully dark room."));
    return row;
}

Node MenuBarView::lightAndAmbienceCard() const {
    Node card = ui::VStack({ui::Label(localizedString("LIGHT & AMBIENCE"), "sun.max.fill").font("caption2.bold").foreground("secondary")}, 10);
    DisplayBrightnessMonitoring& monitor = controller_.displayBrightnessMonitor();
    const std::vector<DisplayBrightnessReading>& readings = monitor.fields().readings.value();
    // With no readings a sentence takes the place of the rows, so the section never starts with an
    // empty gap above the divider.
    if (readings.empty()) {
        card.add(ui::Label(localizedString("No public brightness channel detected"), "display.trianglebadge.exclamationmark")
                     .font("caption").foreground("secondary"));
    } else {
        for (std::size_t i = 0; i < readings.size(); ++i) {
            // The id uses the reading's own id rather than its position, so a row keeps its id
            // when another display comes or goes.
            card.add(brightnessRow(i, readings[i], monitor).body().id("menu.light.brightness." + std::to_string(readings[i].id)));
        }
    }
    card.add(ui::Divider());
    auto view = *this;
    // Shows the state that the router reports, not the last request, so a change that was not
    // carried out reads as off again in the next build.
    Node roomMode = ui::Toggle(localizedString("Room mode"), isRoomModeOn(), [view](bool on) { view.setRoomMode(on); });
    roomMode.id("menu.light.roomMode").set("style", "switch").set("controlSize", "small").set("maxWidth", "infinity")
        .set("alignment", "leading");
    card.add(std::move(roomMode));
    // A refused switch springs back: why stands beside it, as the cockpit shows it.
    const RoomSilenceRuntimeState silence = controller_.audioRouter().roomSilenceState();
    // Only these two states are explained here; the others add no line.
    if (silence == RoomSilenceRuntimeState::unsupported || silence == RoomSilenceRuntimeState::recoveryRequired) {
        const status::RoomModeStatusLook look = status::roomModeStatusLook(silence);
        card.add(ui::Label(status::roomModeStatusTitle(silence), look.symbol).font("caption").foreground(look.colour)
                     .id("menu.light.roomMode.reason").set("maxWidth", "infinity").set("alignment", "leading"));
    }
    card.add(keyboardBacklightRow());
    card.id("menu.lightCard").set("alignment", "leading").set("padding", "12").set("maxWidth", "infinity")
        .set("background", "secondary.windowBackground").set("cornerRadius", "14").set("accessibilityElement", "contain");
    return card;
}

// The pill says "Read-only" even when fans were found, because nothing in this menu changes their
// speed.
Node MenuBarView::fanControlHeader(bool hasFanHardware) {
    Node pill = ui::Text(localizedString(hasFanHardware ? "Read-only" : "Unavailable")).font("caption2.semibold")
                    .foreground(hasFanHardware ? "orange" : "secondary");
    pill.id("menu.fan.pill").set("padding.horizontal", "7").set("padding.vertical", "3").set("background", "quaternary")
        .set("shape", "capsule.continuous");
    return ui::HStack({ui::Label(localizedString("FAN CONTROL"), "fan.fill").font("caption2.bold").foreground("secondary"),
                       ui::Spacer(), std::move(pill)},
                      7);
}

// Fans are numbered from 0 inside and from 1 on screen: index 0 reads "Fan 1" but has the id
// "menu.fan.0". The speed is shown without decimals.
Node MenuBarView::fanSpeedRow(const FanHardwareEnvelope::Fan& fan) {
    Node speed = ui::Text(localizedFormat("%@ RPM", {ui::decimalText(fan.currentRPM, 0, 0)})).font("caption.semibold.monospacedDigit");
    Node row = ui::HStack({ui::Text(localizedFormat("Fan %@", {std::to_string(fan.index + 1)})).font("caption"), ui::Spacer(),
                           std::move(speed)});
    return row.id("menu.fan." + std::to_string(fan.index));
}

// With a range of 1200 to 6000, a reading of 0 puts the slider at 1200 and one of 7000 at 6000. If
// the minimum is not below the maximum, the reading is passed on as it is, because std::clamp is
// undefined for a reversed range.
Node MenuBarView::customFanRow(const FanHardwareEnvelope::Fan& fan) {
    // A stopped fan reads 0, below its range: the locked slider sits at the range's end instead.
    const double value = fan.minimumRPM < fan.maximumRPM ? std::clamp(fan.currentRPM, fan.minimumRPM, fan.maximumRPM)
                                                         : fan.currentRPM;
    // The slider only displays: its action is empty and it is disabled just below.
    Node slider = ui::Slider(localizedString("Custom"), value, fan.minimumRPM, fan.maximumRPM, [](double) {});
    // The row's caption already says "Custom"; the title stays the slider's accessibility label.
    slider.disabled(true).set("labelsHidden", "true");
    Node row = ui::HStack({ui::Text(localizedString("Custom")).font("caption2").foreground("secondary"), std::move(slider),
                           ui::Text(localizedString("RPM")).font("caption2.monospacedDigit").foreground("secondary")},
                          8);
    return row.id("menu.fan.custom");
}

// Fetches the live values and leaves the building to the overload below, which needs no controller
// and depends on its arguments alone.
Node MenuBarView::fanControlCard() const {
    const HardwareHelperManaging& helper = controller_.hardwareHelper();
    return fanControlCard(helper.fanHardware().value(),
                          standInSource(helper.sensorProbes().value(), HardwareSensorBackend::appleSMC));
}

// No envelope means that the fans cannot be read, and the card asks for the helper. An envelope
// with an empty list is another case: the pill and the locked picker appear, but no fan rows,
// source or slider.
Node MenuBarView::fanControlCard(const std::optional<FanHardwareEnvelope>& fans, const std::optional<std::string>& source) {
    Node card = ui::VStack({fanControlHeader(fans.has_value())}, 10);
    if (fans) {
        for (const auto& fan : fans->fans) card.add(fanSpeedRow(fan));
        // The source is named only when there is at least one speed for it to refer to.
        if (source && !fans->fans.empty()) {
            card.add(ui::Text(localizedFormat("Read from %@", {*source})).font("caption2").foreground("secondary")
                         .id("menu.fan.source"));
        }
        std::vector<Node> options;
        for (FanMenuProfile profile : kAllFanMenuProfiles) {
            options.push_back(pickerOption(title(profile), std::string(toString(profile))));
        }
        // Fixed on automatic until crash-safe restoration is qualified; a pick changes nothing.
        Node picker = ui::Picker(localizedString("Fan profile"), std::string(toString(FanMenuProfile::automatic)),
                                 std::move(options), [](const std::string&) {});
        picker.id("menu.fan.profile").set("style", "segmented").set("labelsHidden", "true").disabled(true);
        card.add(std::move(picker));
        // The slider stands for the first fan only. The check matters, as front() is undefined on
        // an empty vector.
        if (!fans->fans.empty()) card.add(customFanRow(fans->fans.front()));
    } else {
        card.add(ui::Text(localizedString("Install and qualify the secure helper to read fan speed.")).font("caption")
                     .foreground("secondary"));
    }
    // Added in both cases, with or without fans, so the reason for the lock is always on the card.
    card.add(ui::Label(localizedString("Profiles and custom boost stay locked until crash-safe Apple automatic restoration is "
                                       "physically qualified on this Mac."),
                       "lock.shield")
                 .font("caption2")
                 .foreground("secondary")
                 .set("fixedSize.vertical", "true"));
    card.id("menu.fanCard").set("alignment", "leading").set("padding", "12").set("background", "secondary.windowBackground")
        .set("cornerRadius", "14").set("accessibilityElement", "contain");
    return card;
}

// Each state has its own text down to the last line: whatever is not tested above counts as still
// connecting, so a new state would read that way until it gets a line here.
std::string MenuBarView::helperStatusTitle(const HardwareHelperLifecycleState& state) {
    using S = HardwareHelperLifecycleState;
    if (state.is<S::Healthy>()) return localizedString("Connected");
    if (state.is<S::Failed>()) return localizedString("Unavailable");
    if (state.is<S::UnavailableInBuild>()) return localizedString("Not in this build");
    if (state.is<S::NotInstalled>()) return localizedString("Not installed");
    if (state.is<S::ApprovalRequired>()) return localizedString("Approval required");
    return localizedString("Connecting…");
}

Node MenuBarView::sensorStripTitle(const HardwareHelperLifecycleState& state) {
    Node stack = ui::VStack({ui::Text(localizedString("Temperature sensors")).font("caption.medium"),
                             ui::Text(helperStatusTitle(state)).font("caption2").foreground("secondary")},
                            1);
    stack.set("alignment", "leading");
    return stack;
}

// Takes the helper's present state and capabilities and passes them to the overload that builds
// the strip from values alone.
Node MenuBarView::sensorStrip() const {
    const HardwareHelperManaging& helper = controller_.hardwareHelper();
    return sensorStrip(helper.state().value(), helper.capabilities());
}

Node MenuBarView::sensorStrip(const HardwareHelperLifecycleState& state, const HardwareHelperCapabilities& capabilities) {
    // Only a healthy helper is green. A failed one is grey like one that was never installed, and
    // the text tells them apart.
    std::string tint = state.is<HardwareHelperLifecycleState::Healthy>() ? "green" : "secondary";
    Node icon = ui::Image("sensor.tag.radiowaves.forward").foreground(tint);
    icon.id("menu.sensors.icon").set("size", "14").set("weight", "semibold").set("width", "24").set("height", "24")
        .set("background", tint + "@0.11");
    Node titles = sensorStripTitle(state);
    const auto& assessments = capabilities.assessments;
    // The strip's third line is about the fan policy, not the sensors. A policy without an
    // assessment reads "Unavailable".
    auto fanPolicy = assessments.find(HardwareCapability::fanPolicy);
    titles.add(ui::Text(fanPolicy != assessments.end() ? localizedTitle(HardwareCapability::fanPolicy, fanPolicy->second.availability)
                                                       : localizedString("Unavailable"))
                   .font("caption2")
                   .foreground("secondary")
                   .set("lineLimit", "1"));
    Node strip = ui::HStack({std::move(icon), std::move(titles)}, 10);
    strip.id("menu.sensorStrip").set("alignment", "center").set("padding.horizontal", "11").set("padding.vertical", "9")
        .set("background", "secondary.windowBackground").set("cornerRadius", "13");
    return strip;
}

// An action that was not supplied makes the call do nothing, without a message; quitting and
// opening the settings behave alike.
void MenuBarView::showWindow(const std::string& identifier) const {
    if (actions_.openWindow) actions_.openWindow(identifier);
}

// No confirmation: the shell's termination handling winds the controller down.
void MenuBarView::quitApplication() const {
    if (actions_.terminate) actions_.terminate();
}

Node MenuBarView::footer() const {
    // The footer's actions hold this copy, as they may run after the view that built them has
    // gone.
    auto view = *this;
    Node cockpit = ui::Button(localizedString("Open Cockpit"), [view] { view.showWindow("cockpit"); });
    cockpit.symbol = "gauge.with.dots.needle.67percent";
    cockpit.id("menu.footer.cockpit").set("style", "plain").set("keyboardShortcut", "cmd+0").font("callout.medium");

    // The icon buttons are created with empty titles, so the helper supplies the spoken label
    // together with the symbol and the common size.
    auto iconControl = [](Node control, const std::string& symbol, const std::string& label) {
        control.symbol = symbol;
        control.label(localizedString(label)).set("style", "borderless").set("width", "28").set("height", "28");
        return control;
    };
    Node support = iconControl(ui::Button("", [view] { view.showWindow("support"); }), "lifepreserver", "Zolvat Support");
    support.id("menu.footer.support").set("help", localizedString("Zolvat Support…"));

    // Needs only the actions, so it captures a copy of them instead of the whole view.
    Node settings = ui::Button("", [actions = actions_] {
        if (actions.openSettings) actions.openSettings();
    });
    // Changes the kind of the finished button to a link; its action stays attached.
    settings.kind = ui::NodeKind::link;
    settings = iconControl(std::move(settings), "gearshape", "Settings");
    settings.id("menu.footer.settings").set("help", localizedString("Settings…")).set("keyboardShortcut", "cmd+,");

    Node quit = ui::Button(localizedString("Quit Zolvat"), [view] { view.quitApplication(); });
    quit.id("menu.footer.quit").set("keyboardShortcut", "cmd+q");
    // Quitting sits inside the "More options" menu, one step away from an accidental click.
    Node more = iconControl(ui::Container(ui::NodeKind::menu, "", {std::move(quit)}), "ellipsis", "More options");
    more.id("menu.footer.more").set("menuIndicator", "hidden").set("fixedSize", "true");

    Node row = ui::HStack({std::move(cockpit), ui::Spacer(), std::move(support), std::move(settings), std::move(more)}, 8);
    row.id("menu.footer").set("padding.horizontal", "14").set("padding.vertical", "11");
    return row;
}

// The order puts first what needs attention: warnings, then a refused start, the mission and any
// pending system action, and only then the status and the controls. Sections without content are
// left out rather than shown empty.
Node MenuBarView::body() const {
    Node sections = ui::VStack({}, 12);
    sections.set("alignment", "leading").set("padding", "14");
    const std::optional<std::string>& warning = controller_.missionPersistenceWarning();
    if (warning) sections.add(persistenceWarningBanner(*warning));
    if (const auto& settingsWarning = controller_.settingsFileWarning().value()) {
        // The new id keeps this banner apart from the mission warning when both are shown.
        sections.add(persistenceWarningBanner(*settingsWarning).id("menu.settingsFileWarning"));
    }
    // The first star follows the shared pointer, the second opens the optional that is empty when
    // no refusal is stored.
    if (*startRefusal_) sections.add(refusalBanner(**startRefusal_));
    sections.add(missionCard());
    // Has to come right after the mission card: while an action is pending that card has no
    // buttons, and the Cancel is found here.
    if (auto handoff = SentinelSystemActionHandoffView(controller_, "menu").pendingBody()) {
        handoff->set("padding", "12").set("maxWidth", "infinity").set("background", "orange@0.10")
            .set("cornerRadius", "14");
        sections.add(std::move(*handoff));
    }
    Node grid = ui::HStack(statusGrid(), 8);
    grid.id("menu.statusGrid").set("alignment", "top");
    sections.add(std::move(grid));
    // Frames the energy profile card, which brings no background of its own. The light and fan
    // cards set theirs themselves, so they are added without it.
    auto card = [](Node content, const std::string& id) {
        content.id(id).set("padding", "12").set("background", "secondary.windowBackground").set("cornerRadius", "14");
        return content;
    };
    sections.add(card(energyProfileCard(), "menu.energyProfile"));
    sections.add(lightAndAmbienceCard());
    sections.add(fanControlCard());
    // The automations card gets its frame here as well, in green to mark it as active.
    if (auto automations = activeAutomationsCard()) {
        automations->id("menu.activeAutomations").set("padding", "12").set("background", "green@0.06")
            .set("cornerRadius", "14");
        sections.add(std::move(*automations));
    }
    sections.add(sensorStrip());
    Node scroll = ui::Container(ui::NodeKind::scroll, "", {std::move(sections)});
    // Long content scrolls within 520 to 600 points of height instead of stretching the window.
    scroll.set("axis", "vertical").set("showsIndicators", "true").set("minHeight", "520").set("maxHeight", "600");
    // The header and the footer stay outside the scrolling part, so the profile and the Cockpit,
    // settings and quit controls remain in view.
    Node root = ui::VStack({header(), ui::Divider(), std::move(scroll), ui::Divider(), footer()}, 0);
    root.id("menu").set("width", "360").set("background", "material.regular");
    return root;
}

}  // namespace zolvat

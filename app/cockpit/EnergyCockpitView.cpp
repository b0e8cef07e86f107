/*
 * Builds the Energy section as a node tree from the controller's stored settings and runtime
 * state, and sends changes back through closures on its controls. body() wraps the stack from
 * sections() in a scroll area and decides whether to scroll to the room mode status. What must
 * last from one build to the next, such as the last room mode seen and the open confirmations,
 * sits behind state_, which copies of the view held by closures share. Controls do not alter the
 * tree they sit in; their effect shows in the next one built.
 */
#include "app/cockpit/EnergyCockpitView.hpp"

#include "app/AppState.hpp"
#include "app/ZolvatController.hpp"
#include "app/automation/EnergyProfile.hpp"
#include "app/brightness/BrightnessRecoveryResolutionAction.hpp"
#include "app/cockpit/StatusPresentation.hpp"
#include "app/hardware/HardwareCapabilityPresentation.hpp"
#include "app/settings/SettingSaveFailure.hpp"
#include "app/settings/SettingsView.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

using ui::Node;

namespace {

Node energyCaption(const std::string& text) { return ui::Text(text).font("caption").foreground("secondary"); }

// Gives a finished stack the look shared by the section's cards. It returns the node so that the
// caller can still chain an id or a width onto it.
Node card(Node content) {
    content.set("alignment", "leading").set("padding", "18").set("background", "secondary.windowBackground")
        .set("cornerRadius", "16").set("cornerStyle", "continuous");
    return content;
}

// A label that warns: primary text, orange symbol.
Node warningLabel(const std::string& text, const std::string& symbol) {
    return ui::Label(text, symbol).font("caption").foreground("primary,orange");
}

}  // namespace

// Only the controller's address is kept, so the controller must outlive this view and also the
// copies of it that closures carry.
EnergyCockpitView::EnergyCockpitView(ZolvatController& controller, Actions actions)
    : controller_(&controller), actions_(std::move(actions)) {}

const TelemetryBuffer& EnergyCockpitView::buffer() const { return controller_->telemetryRecorder().buffer(); }
DisplayBrightnessMonitoring& EnergyCockpitView::brightnessMonitor() const {
    return controller_->displayBrightnessMonitor();
}

// ---- Layout ----

Node EnergyCockpitView::body() const {
    Node content = sections();
    Node scroll = ui::Container(ui::NodeKind::scroll, {}, {std::move(content)});
    scroll.set("axis", "vertical").set("scrollPositionReader", "true");
    bool roomMode = controller_->audioRouter().roomModeActive();
    // Each change of room mode, in either direction, brings its status into view; the value
    // found when the section first appears does not.
    if (state_->lastRoomModeActive && *state_->lastRoomModeActive != roomMode) {
        // The target is the id that energyControlsCard() gives the room mode status label; the two
        // strings must stay equal or the scroll has nothing to find.
        scroll.set("scrollTo", "energy.roomMode.status").set("scrollAnchor", "center").set("scrollAnimation", "easeInOut(0.2)");
    }
    // Must follow the comparison, or no change would be noticed. On the first build the stored
    // value is empty, so nothing scrolls. If it then holds false and room mode turns on, one build
    // asks for the scroll; the next finds true on both sides and does not. Building the tree thus
    // uses up the change.
    state_->lastRoomModeActive = roomMode;
    scroll.id("energy").set("navigationTitle", localizedString("Energy"));
    return scroll;
}

// The profile, controls and hardware access parts get the shared card look here, while the metric
// grid and the evidence section are added without it.
Node EnergyCockpitView::sections() const {
    Node stack = ui::VStack({header(), card(profileCard()).id("energy.profile"),
                             card(energyControlsCard()).id("energy.controls").set("maxWidth", "infinity"), metricGrid(),
                             evidenceSection(), card(hardwareAccessCard()).id("energy.hardwareAccess")},
                            18);
    stack.set("alignment", "leading").set("maxWidth", "1050").set("frameAlignment", "leading").set("padding", "24");
    return stack;
}

Node EnergyCockpitView::header() const {
    Node stack = ui::VStack({ui::Text(localizedString("Energy & performance")).font("largeTitle.bold"),
                             ui::Text(localizedString("Live public macOS signals, with explicit limits. No invented "
                                                      "temperatures or watt values."))
                                 .foreground("secondary")},
                            6);
    stack.id("energy.header").set("alignment", "leading");
    return stack;
}

// The selection comes from the stored profile each time, and the caption under the picker
// describes that same value.
Node EnergyCockpitView::profileCard() const {
    EnergyProfile current = AppState::energyProfile(controller_->appState().defaults());
    std::vector<Node> options;
    for (EnergyProfile profile : kAllEnergyProfiles) options.push_back(ui::Option(title(profile), std::string(toString(profile))));
    ZolvatController* controller = controller_;
    Node picker = ui::Picker(localizedString("Profile"), std::string(toString(current)), std::move(options),
                             [controller](const std::string& picked) {
                                 // The picker hands back the text made by toString() for the
                                 // option. Text that matches no profile gives an empty result and
                                 // is ignored, leaving the current profile in place.
                                 if (auto profile = fromString<EnergyProfile>(picked)) controller->setEnergyProfile(*profile);
                             });
    picker.id("energy.profile.picker").set("style", "segmented").set("labelsHidden", "true");
    Node card = ui::VStack({ui::Text(localizedString("Profile")).font("headline"), std::move(picker),
                            ui::Text(caption(current)).foreground("secondary"),
                            energyCaption(localizedString("Profiles adjust Zolvat's battery floor and monitoring cadence. macOS "
                                                          "remains in control of CPU clocks, thermal throttling, and Low "
                                                          "Power Mode."))},
                           12);
    // Added only when there is a save failure to report, so the card normally ends with the
    // explanation above.
    if (auto caption = energyProfileSaveFailureCaption(controller_->appState().defaults())) card.add(std::move(*caption));
    return card;
}

// The switch has no default, so a compiler can warn when a new state is not handled. The return
// after it covers a value outside the listed states and treats it as nominal. guardianColour()
// follows the same pattern and groups the same two states, so keep both in step.
std::string EnergyCockpitView::guardianSymbol(EnergyGuardianState state) {
    switch (state) {
        case EnergyGuardianState::nominal: return "checkmark.shield";
        case EnergyGuardianState::lowPower:
        case EnergyGuardianState::batteryConservation: return "leaf";
        case EnergyGuardianState::thermalMitigation: return "thermometer.high";
        case EnergyGuardianState::emergency: return "exclamationmark.octagon.fill";
    }
    return "checkmark.shield";
}

std::string EnergyCockpitView::guardianColour(EnergyGuardianState state) {
    switch (state) {
        case EnergyGuardianState::nominal: return "green";
        case EnergyGuardianState::lowPower:
        case EnergyGuardianState::batteryConservation: return "yellow";
        case EnergyGuardianState::thermalMitigation: return "orange";
        case EnergyGuardianState::emergency: return "red";
    }
    return "green";
}

// The state is read once, so the symbol, the pill's title and its colour agree with each other.
Node EnergyCockpitView::energyGuardianHeader() const {
    EnergyGuardianState state = controller_->energyGuardianState();
    std::string colour = guardianColour(state);
    Node pill = ui::Text(status::guardianTitle(state)).font("caption.semibold").foreground(colour);
    pill.id("energy.guardian.pill").set("padding.horizontal", "9").set("padding.vertical", "5")
        .set("background", colour + "@0.12").set("shape", "capsule.continuous");
    return ui::HStack({ui::Label(localizedString("Energy Guardian"), guardianSymbol(state)).font("headline"), ui::Spacer(),
                       std::move(pill)});
}

// Uses the function that SettingsView provides for this switch and does not write the default
// here, so the steps tied to the change stay in one place. Automatic presence dimming does the
// same.
void EnergyCockpitView::setSmartPresenceEnergySaving(bool on) const {
    SettingsView::applySmartPresenceEnergySaving(*controller_, on);
}

void EnergyCockpitView::setAutomaticPresenceDimming(bool on) const {
    SettingsView::applyAutomaticPresenceDimming(*controller_, on);
}

void EnergyCockpitView::setRoomMode(bool on) const { controller_->setRoomMode(on); }

// Review is offered only when recovery is required, a boot identifier exists and the default
// output can be read. If one of these is missing, the button and its alert are both left out.
bool EnergyCockpitView::showsSoundRecoveryReview() const {
    const AudioRouting& router = controller_->audioRouter();
    // In this order, so the output is read only in the recovery state.
    return router.roomSilenceState() == RoomSilenceRuntimeState::recoveryRequired && router.bootIdentifier().has_value() &&
           router.readDefaultOutput().has_value();
}

// Records no outcome here; whether the review button stays depends on what
// showsSoundRecoveryReview() finds at the next build.
void EnergyCockpitView::archiveSoundRecovery() const {
    controller_->audioRouter().archiveRoomSilenceRecovery();
}

namespace {

// The pointers are not owned. They refer to string literals, which last for the whole program;
// text built at run time would dangle once the function returned.
struct Look {
    const char* symbol;
    const char* colour;
};

// Only the three states that need attention are named. Any other state, including one added later,
// gets the quiet look through default, so a new problem state must be listed here to be noticed.
Look automaticBrightnessLook(AutomaticBrightnessRuntimeState::Case state) {
    using Case = AutomaticBrightnessRuntimeState::Case;
    switch (state) {
        case Case::recoveryPending:
        case Case::failedSafely:
        case Case::unsafeLocked: return {"exclamationmark.triangle.fill", "orange"};
        default: return {"sun.max", "secondary"};
    }
}

}  // namespace

Node EnergyCockpitView::energyControlsCard() const {
    const UserDefaults& defaults = controller_->appState().defaults();
    ZolvatController* controller = controller_;
    // Closures capture this copy, not the this pointer, so they can run after the view that built
    // them is gone. The copy carries the same controller and state_ pointers, so it acts on the
    // same data.
    auto view = *this;
    Node stack = ui::VStack({}, 12);
    stack.add(energyGuardianHeader());
    stack.add(ui::Text(status::guardianExplanation(controller_->energyGuardianState())).foreground("secondary"));

    // The toggle shows the stored default and not the last click. If a change was not stored, the
    // next build shows the old value again.
    Node keepAwake = ui::Toggle(localizedString("Keep display awake during missions"),
                                defaults.boolForKey("keepDisplayAwakeDuringMission"),
                                [controller](bool on) { controller->setKeepDisplayAwakeDuringMission(on); });
    stack.add(std::move(keepAwake.id("energy.keepDisplayAwake")));
    stack.add(energyCaption(localizedString("Off by default. System sleep is prevented, but the display may dim and sleep to "
                                      "save energy.")));
    // The failure text is shown as the controller supplies it, without a lookup through
    // localizedString(), and the line is absent when there is no failure.
    if (const auto& failure = controller_->displayPolicyFailure().value()) {
        Node label = warningLabel(*failure, "exclamationmark.triangle.fill");
        stack.add(std::move(label.id("energy.keepDisplayAwake.failure").set("verbatim", "true")));
    }
    Node smart = ui::Toggle(localizedString("Smart presence energy saving"), defaults.boolForKey("smartPresenceEnergySavingEnabled"),
                            [view](bool on) { view.setSmartPresenceEnergySaving(on); });
    stack.add(std::move(smart.id("energy.smartPresence")));
    Node presence = ui::HStack({ui::Text(localizedString("Presence")), ui::Spacer(),
                                ui::Text(status::presenceTitle(controller_->presenceMonitor().state())).foreground("secondary")});
    stack.add(std::move(presence.id("energy.presence").set("style", "labeledContent")));
    stack.add(energyCaption(localizedString("Privacy-first: only aggregate idle time and session/display state are used. No input "
                                      "content is captured.")));
    stack.add(ui::Divider());

    Node dimming = ui::Toggle(localizedString("Dim qualified displays when away"),
                              defaults.boolForKey("automaticPresenceDimmingEnabled"),
                              [view](bool on) { view.setAutomaticPresenceDimming(on); });
    stack.add(std::move(dimming.id("energy.presenceDimming")));
    const AutomaticBrightnessRuntimeState& automatic = brightnessMonitor().fields().automaticState.value();
    // The status line is there in every state; only its symbol and colour change, for example to
    // an orange triangle when recovery is pending.
    Look automaticLook = automaticBrightnessLook(automatic.kind);
    Node automaticStatus = ui::Label(localizedSummary(automatic), automaticLook.symbol).font("caption")
                               .foreground(automaticLook.colour);
    stack.add(std::move(automaticStatus.id("energy.brightness.recovery.status")));
    // The action object is a temporary that is gone once body() has returned its node, so the flag
    // for its open state is kept in state_ and passed in.
    stack.add(BrightnessRecoveryResolutionAction(brightnessMonitor(), [controller] { controller->applyPresenceDimming(); },
                                                 state_->showingBrightnessRecovery)
                  .body());
    stack.add(ui::Divider());

    // Unlike the toggles above, this one shows the router's runtime state and not a stored
    // default, so it reads on only while the router reports room mode as active.
    Node roomMode = ui::Toggle(localizedString("Room mode"), controller_->audioRouter().roomModeActive(),
                               [view](bool on) { view.setRoomMode(on); });
    stack.add(std::move(roomMode.id("energy.roomMode.toggle")));
    RoomSilenceRuntimeState silence = controller_->audioRouter().roomSilenceState();
    const status::RoomModeStatusLook silenceLook = status::roomModeStatusLook(silence);
    Node roomStatus = ui::Label(status::roomModeStatusTitle(silence), silenceLook.symbol).font("caption.semibold")
                          .foreground(silenceLook.colour);
    // Added whatever the silence state is, so the scroll requested by body() has its target
    // whether room mode was turned on or off.
    stack.add(std::move(roomStatus.id("energy.roomMode.status").set("maxWidth", "infinity").set("alignment", "leading")));
    for (const char* text :
         {"Silences the current output, allows the display to sleep, and restores sound after the next keyboard, mouse, or "
          "trackpad activity. Existing mute and later user changes always win.",
          "Keyboard lighting remains managed by macOS. Set Keyboard Settings › Turn keyboard backlight off after inactivity "
          "for a fully dark room."}) {
        stack.add(energyCaption(localizedString(text)).set("maxWidth", "infinity").set("alignment", "leading")
                      .set("fixedSize.vertical", "true"));
    }
    if (showsSoundRecoveryReview()) {
        // The closures below share this pointer. A flag they set is therefore seen by the next
        // build, even if another copy of the view makes it.
        auto state = state_;
        Node review = ui::Button(localizedString("Review sound recovery…"), [state] { state->isConfirmingSoundRecovery = true; });
        Node alert = ui::Container(
            ui::NodeKind::alert, localizedString("Is the current sound state comfortable?"),
            {ui::Text(localizedString("Zolvat will archive the invalid recovery evidence and accept the current mute state. It "
                                      "will not change the volume or mute setting.")),
             ui::Button(localizedString("Cancel"), [state] { state->isConfirmingSoundRecovery = false; }).set("role", "cancel"),
             ui::Button(localizedString("Archive recovery evidence"), [state, view] {
                 // Lowered before archiving, so the alert is closed for the next build whatever
                 // the archiving does. Cancel lowers the flag and does nothing else.
                 state->isConfirmingSoundRecovery = false;
                 view.archiveSoundRecovery();
             })});
        // Copied at build time: pressing the review button raises the flag in the state, and the
        // alert is presented only by a tree built after that.
        alert.isPresented = state_->isConfirmingSoundRecovery;
        stack.add(ui::Group({std::move(review.id("energy.soundRecovery.review")), std::move(alert.id("energy.soundRecovery.alert"))}));
    }
    return stack;
}

}  // namespace zolvat

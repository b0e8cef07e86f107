/*
 * Builds the General tab from six fixed sections and an optional one for the local model, and
 * keeps the Launch at Login switch in step with the system's login item. The sections read the
 * defaults, the app state and the companion service whenever body runs; their handlers hold shared
 * state, pointers or callbacks and never the view, so they work after it is gone. The login
 * selection and its issue are cached in that shared state: body only reads them, so
 * refreshLaunchAtLogin must run first for the switch to show the system's answer.
 */
#include "app/settings/GeneralSettingsView.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/AppState.hpp"
#include "app/companion/CompanionService.hpp"
#include "app/settings/SettingSaveFailure.hpp"
#include "base/ASCII.hpp"
#include "base/LocalizedStrings.hpp"
#include "platform/LoginItemService.hpp"
#include "ui/DateText.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

namespace {

Node captionText(std::string text, const std::string& colour = "secondary") {
    return ui::Text(std::move(text)).font("caption").foreground(colour);
}

// The title is a localization key and is translated here; the rows arrive finished.
Node generalSection(const std::string& title, std::vector<Node> rows) {
    return ui::Container(NodeKind::section, localizedString(title), std::move(rows));
}

// A section's rows, ended by the line saying that a change of one of its settings was not saved.
void addSaveFailure(std::vector<Node>& rows, const UserDefaults& defaults, std::initializer_list<std::string_view> keys) {
    if (auto caption = settingSaveFailureCaption(defaults, keys)) rows.push_back(std::move(*caption));
}

Node box(std::vector<Node> rows) {
    Node stack = ui::VStack(std::move(rows), 8);
    stack.set("alignment", "leading");
    return stack;
}

// Styles the two answers here, so the MCP and companion questions look alike: the approval stands
// out and the refusal is marked destructive.
Node generalButtonRow(Node approve, Node reject) {
    Node row = ui::HStack({std::move(approve.set("style", "borderedProminent")), std::move(reject.set("role", "destructive"))});
    row.set("alignment", "center");
    return row;
}

// Where the pairing keys are kept; when in software, why, what guards them, and what would let the
// TPM hold new ones.
std::string companionKeysCaption(const std::optional<platform::SoftwareKeyReason>& softwareKeyReason,
                                 platform::KeychainStorage storage) {
    using Reason = platform::SoftwareKeyReason::Case;
    // No reason for software keys means that the TPM holds them, so the storage kind does not
    // matter for this sentence.
    if (!softwareKeyReason) {
        return localizedString("The pairing keys are kept in this computer's TPM and cannot be used on any other computer.");
    }
    const std::string guard =
        localizedString(storage == platform::KeychainStorage::ownerOnlyFiles ? "owner-only files" : "the keychain");
    switch (softwareKeyReason->kind) {
        // Leaves the switch for the general sentence at the end, which names no device because
        // none is usable.
        case Reason::noUsableHardware: break;
        case Reason::hardwareNotPermitted:
            // Without a group there is nothing to join, so the advice with the usermod command is
            // left out and only the state is told.
            if (softwareKeyReason->deviceGroup.empty()) {
                return localizedFormat("The TPM (%@) is closed to this user, so the pairing keys are kept in software, "
                                       "guarded only by %@.",
                                       {softwareKeyReason->device, guard});
            }
            // The four values fill the placeholders in order: device, guard, then the group twice,
            // once in the sentence and once in the command.
            return localizedFormat("The TPM (%@) is closed to this user, so the pairing keys are kept in software, guarded "
                                   "only by %@. Members of the group %@ may use it: join with "
                                   "\"sudo usermod -aG %@ $USER\", then log in again.",
                                   {softwareKeyReason->device, guard, softwareKeyReason->deviceGroup,
                                    softwareKeyReason->deviceGroup});
        case Reason::madeBeforeHardwareWasUsable:
            return localizedFormat("The pairing keys were made in software before the TPM could be used and stay there, "
                                   "guarded only by %@.",
                                   {guard});
    }
    return localizedFormat("No usable TPM: the pairing keys are kept in software, guarded only by %@.", {guard});
}

// What keeps the companion from finding this computer while the pairing switch is on: a listener
// that is not advertised, with the service to start, or a listener that could not start, and why.
std::optional<std::string> companionListenerIssue(const CompanionServiceFields& fields, bool pairingEnabled) {
    using Kind = platform::NetworkAdvertisementState::Kind;
    // With the switch off nobody expects the computer to be found, so a silent listener is no
    // issue.
    if (!pairingEnabled) return std::nullopt;
    if (!fields.isListening.value()) {
        const auto& failure = fields.startFailure.value();
        // Not listening without a recorded failure gives no cause to name, so no line appears.
        if (!failure) return std::nullopt;
        return localizedFormat("The companion listener could not start: %@", {*failure});
    }
    const auto& advertisement = fields.advertisement.value();
    // An advertisement not yet reported is treated like one that is offered: a warning needs a
    // known problem.
    if (!advertisement || advertisement->kind == Kind::offered) return std::nullopt;
    if (advertisement->kind == Kind::serviceNotRunning) {
        // Where the package is missing, the unit to start is missing too: both steps are named.
        return localizedFormat("Not advertised: %@ is not running, so the companion cannot find this computer. Install "
                               "its package where it is missing (%@ on Debian, Ubuntu and Fedora), then start it with "
                               "\"sudo systemctl enable --now %@\".",
                               {advertisement->service, advertisement->service, advertisement->service});
    }
    // Any remaining kind has no service to start, so the reported error text stands in place of
    // the instructions.
    return localizedFormat("Not advertised, so the companion cannot find this computer: %@",
                           {advertisement->errorDescription});
}

// "Launch at Login" is registered (and shows on) while enabled or waiting for approval.
bool selectionFor(platform::LoginItemStatus status) {
    return status == platform::LoginItemStatus::enabled || status == platform::LoginItemStatus::requiresApproval;
}

}  // namespace

std::string GeneralSettingsView::message(LaunchAtLoginIssue issue) {
    switch (issue) {
        case LaunchAtLoginIssue::approvalRequired:
            return localizedString("Launch at Login requires approval in System Settings.");
        case LaunchAtLoginIssue::unavailable: return localizedString("Launch at Login is unavailable in this build.");
        case LaunchAtLoginIssue::updateFailed:
            return localizedString("Zolvat could not update Launch at Login. The previous setting was restored.");
        case LaunchAtLoginIssue::startsAnotherProgram:
            return localizedString("The login item under Zolvat's name does not start this copy of Zolvat: it is "
                                   "switched off or starts another program.");
    }
    // Reached only by a value outside the cases above, which gets an empty message.
    return {};
}

// The system is not asked here: the switch reads off, with no issue, until the first refresh. The
// state is shared so that button handlers in nodes already handed out change the same selection
// the next body reads.
GeneralSettingsView::GeneralSettingsView(Fields fields)
    : state_(std::make_shared<State>(State{std::move(fields), false, std::nullopt})) {}

void GeneralSettingsView::setLaunchAtLogin(bool enabled) { setLaunchAtLogin(*state_, enabled); }
void GeneralSettingsView::refreshLaunchAtLogin() { refreshLaunchAtLogin(*state_); }

void GeneralSettingsView::refreshLaunchAtLogin(State& state) {
    // The service's answer decides the selection, not the stored value or the last press, so a
    // login item changed outside the program is picked up here.
    platform::LoginItemStatus status = state.fields.loginItems.status();
    state.launchAtLoginSelection = selectionFor(status);
    // A mirror of the system's state, written only when it moved: opening the settings is no change
    // of the person's that could fail to be saved.
    UserDefaults& defaults = state.fields.appState.defaults();
    if (defaults.objectForKey("launchAtLogin") != JSONValue(state.launchAtLoginSelection)) {
        defaults.set("launchAtLogin", JSONValue(state.launchAtLoginSelection));
    }
    // Each status sets the issue afresh. The two ordinary ones clear it, so a refresh also removes
    // an updateFailed left by an earlier attempt.
    switch (status) {
        case platform::LoginItemStatus::notRegistered:
        case platform::LoginItemStatus::enabled: state.launchAtLoginIssue = std::nullopt; break;
        case platform::LoginItemStatus::requiresApproval:
            state.launchAtLoginIssue = LaunchAtLoginIssue::approvalRequired;
            break;
        case platform::LoginItemStatus::notFound: state.launchAtLoginIssue = LaunchAtLoginIssue::unavailable; break;
        case platform::LoginItemStatus::startsAnotherProgram:
            state.launchAtLoginIssue = LaunchAtLoginIssue::startsAnotherProgram;
            break;
    }
}

// Asks the login item service for the change, then reads the status back and compares it with the
// wish, because a call that returns without an exception does not show what the system made of it.
// A mismatch ends in the old selection with updateFailed, unless the item only waits for approval.
void GeneralSettingsView::setLaunchAtLogin(State& state, bool enabled) {
    // Taken before anything changes, because the refresh below overwrites the selection with the
    // system's status.
    bool previous = state.launchAtLoginSelection;
    // Puts back both copies of the selection, the cached one and the stored one, so that the
    // switch and the defaults do not disagree after a failure.
    auto restorePrevious = [&] {
        state.launchAtLoginSelection = previous;
        state.fields.appState.defaults().set("launchAtLogin", JSONValue(previous));
        state.launchAtLoginIssue = LaunchAtLoginIssue::updateFailed;
    };
    try {
        if (enabled) {
            state.fields.loginItems.registerItem();
        } else {
            state.fields.loginItems.unregisterItem();
        }
    } catch (const std::exception&) {
        restorePrevious();
        // Returns without a refresh, which would replace updateFailed with whatever issue the
        // current status gives.
        return;
    }
    refreshLaunchAtLogin(state);
    // The system agrees with the wish. Turning on with an item that needs approval also ends here,
    // because such an item counts as selected; the approval message set by the refresh then stays.
    if (state.launchAtLoginSelection == enabled) return;
    // Reached only when turning off, since a status that needs approval selects true and so has
    // already matched a wish for on. The approval message is kept and not replaced by the update
    // failure.
    if (state.launchAtLoginIssue == LaunchAtLoginIssue::approvalRequired) return;  // waits for the user
    // The status contradicts the wish. For example, turning on from off with status notFound gives
    // selection false and issue unavailable; the restore keeps false and changes the issue to
    // updateFailed.
    restorePrevious();
}

namespace {

// The name of the mission a stop asks to end, while it is the active one.
std::optional<std::string> stoppedMissionName(const GeneralSettingsView::Fields& fields,
                                              const ZolvatMCPMutationChallenge& challenge) {
    const auto* stop = std::get_if<ZolvatMCPToolArguments::StopMission>(&challenge.call.arguments.value);
    // Calls other than a stop have no mission to name, and the owner may have set no lookup; the
    // description then does without a name.
    if (!stop || !fields.activeMissionName) return std::nullopt;
    return fields.activeMissionName(stop->missionID);
}

}  // namespace

// Puts the call's own arguments into the sentence the person approves, so that what is read is
// what the call asks for. The branches test the argument type one after another, and the name is
// passed in because a stop call carries only the mission's identifier.
std::string GeneralSettingsView::mcpActionDescription(const ZolvatMCPMutationChallenge& challenge,
                                                      const std::optional<std::string>& missionName) {
    using Arguments = ZolvatMCPToolArguments;
    const auto& arguments = challenge.call.arguments.value;
    if (const auto* start = std::get_if<Arguments::StartMission>(&arguments)) {
        return localizedString("Start mission \u2018") + start->name + localizedString("\u2019 for ") +
               std::to_string(start->durationMinutes) + localizedString(" minutes; keep display awake: ") +
               localizedString(start->keepDisplayAwake ? "Yes" : "No") + ".";
    }
    if (const auto* stop = std::get_if<Arguments::StopMission>(&arguments)) {
        const std::string id = asciiLowercased(stop->missionID.uuidString());
        // The identifier is shown with or without a name, because it is what the call uses to pick
        // the mission; the name only helps the reader.
        if (!missionName) return localizedString("Stop exact mission ") + id + ".";
        return localizedString("Stop exact mission \u2018") + *missionName + localizedString("\u2019, ") + id + ".";
    }
    if (const auto* profile = std::get_if<Arguments::SetEnergyProfile>(&arguments)) {
        return localizedString("Set energy profile to ") + profile->profile + ".";
    }
    // Whatever matched no branch above gets this text. A new kind of mutation therefore needs its
    // own branch, or the person would be asked to approve an emergency release.
    return localizedString("Emergency release of Zolvat-owned mission activity.");
}

Node GeneralSettingsView::startupSection() const {
    // A copy of the shared pointer, captured by each handler below, so the state lives as long as
    // a button that may still change it.
    auto state = state_;
    std::vector<Node> rows{ui::Toggle(localizedString("Launch at Login"), state->launchAtLoginSelection,
                                      [state](bool on) { setLaunchAtLogin(*state, on); })
                               .id("settings.launchAtLogin")};
    if (state->launchAtLoginIssue) {
        rows.push_back(captionText(message(*state->launchAtLoginIssue), "orange").id("settings.launchAtLogin.issue"));
        // The mending button takes the same path as the switch, so its outcome is checked against
        // the system and a failure is reported in the same way.
        if (*state->launchAtLoginIssue == LaunchAtLoginIssue::startsAnotherProgram) {
            // Registering writes this installation's own entry over the other.
            rows.push_back(ui::Button(localizedString("Start This Copy at Login"), [state] { setLaunchAtLogin(*state, true); })
                               .id("settings.launchAtLogin.mend"));
        }
        // Only the person can give this approval, so the row leads to the system's settings and
        // does not try to register again.
        if (*state->launchAtLoginIssue == LaunchAtLoginIssue::approvalRequired) {
            rows.push_back(ui::Button(localizedString("Open Login Items Settings"), [state] {
                               state->fields.loginItems.openSystemSettingsLoginItems();
                           }).set("style", "plain"));
        }
    }
    addSaveFailure(rows, state->fields.appState.defaults(), {"launchAtLogin"});
    return generalSection("Startup", std::move(rows));
}

// The first switch writes its key directly, while the other three hand the new value to callbacks
// of the owner. All four read their position from the defaults, so a press shows lastingly only if
// the callback has stored it.
Node GeneralSettingsView::lidSection() const {
    const Fields& f = state_->fields;
    UserDefaults& defaults = f.appState.defaults();
    UserDefaults* store = &defaults;
    std::vector<Node> rows{
        ui::Toggle(localizedString("Automatically activate when lid closes"), AppState::autoActivateOnLidClose(defaults),
                   [store](bool on) { store->set("autoActivateOnLidClose", JSONValue(on)); })
            .id("settings.autoActivateOnLidClose"),
        ui::Toggle(localizedString("Keep display awake during a mission"),
                   defaults.boolForKey("keepDisplayAwakeDuringMission"), f.applyKeepDisplayAwake)
            .id("settings.keepDisplayAwake"),
        captionText(localizedString("Off by default: Zolvat keeps the Mac awake while allowing the display to dim and "
                                "sleep. Enabling this option increases energy use.")),
        ui::Toggle(localizedString("Smart presence energy saving"),
                   defaults.boolForKey("smartPresenceEnergySavingEnabled"), f.applySmartPresenceEnergySaving)
            .id("settings.smartPresenceEnergySaving"),
        captionText(localizedString("Uses only macOS idle duration and session/display state. No keys, pointer "
                                "positions, camera, microphone, or input content are recorded.")),
        ui::Toggle(localizedString("Dim qualified displays when away"),
                   defaults.boolForKey("automaticPresenceDimmingEnabled"), f.applyAutomaticPresenceDimming)
            .id("settings.automaticPresenceDimming")};
    // Absence has two levels: the owner may have set no summary callback, and a callback may have
    // nothing to say at the moment. Either way no row is added.
    if (f.automaticBrightnessSummary) {
        if (auto summary = f.automaticBrightnessSummary()) {
            rows.push_back(captionText(summary->text, summary->needsAttention ? "orange" : "secondary")
                               .id("settings.automaticBrightness.summary"));
        }
    }
    // The recovery row arrives finished from the owner and is placed as it is, under the dimming
    // settings it belongs to.
    if (f.brightnessRecoveryAction) {
        if (auto action = f.brightnessRecoveryAction()) rows.push_back(std::move(*action));
    }
    // One line covers the whole section, so the key of a switch added above must be added to this
    // list too, or its failed save would go unmentioned here.
    addSaveFailure(rows, defaults,
                   {"autoActivateOnLidClose", "keepDisplayAwakeDuringMission", "smartPresenceEnergySavingEnabled",
                    "automaticPresenceDimmingEnabled"});
    return generalSection("Lid Behavior", std::move(rows));
}

Node GeneralSettingsView::batterySection() const {
    const Fields& f = state_->fields;
    UserDefaults& defaults = f.appState.defaults();
    UserDefaults* store = &defaults;
    EnergyProfile current = AppState::energyProfile(defaults);
    std::vector<Node> options;
    for (EnergyProfile profile : kAllEnergyProfiles) {
        options.push_back(ui::Option(title(profile), std::string(toString(profile))));
    }
    // Copied out of the fields so that the picker's handler owns its callback and needs neither
    // the view nor its state.
    auto apply = f.applyEnergyProfile;
    bool thresholdEnabled = AppState::batteryThresholdEnabled(defaults);
    std::vector<Node> rows{
        ui::Picker(localizedString("Energy profile"), std::string(toString(current)), std::move(options),
                   [apply](const std::string& raw) {
                       // A text that names no profile, or a missing callback, is ignored and the
                       // current profile stays.
                       if (auto profile = fromString<EnergyProfile>(raw); profile && apply) apply(*profile);
                   })
            .id("settings.energyProfile"),
        captionText(caption(current)),
        ui::Toggle(localizedString("Enable battery threshold"), thresholdEnabled,
                   [store](bool on) { store->set("batteryThresholdEnabled", JSONValue(on)); })
            .id("settings.batteryThreshold")};
    // The slider appears only while the threshold is enabled; its stored percentage is kept when
    // the switch goes off.
    if (thresholdEnabled) {
        std::int64_t stored = defaults.integerForKey("batteryThresholdPercent");
        // An absent number reads as 0 and shows as 15. The slider starts at 5, so it cannot store
        // a 0 that would be mistaken for an absent one.
        std::int64_t percent = stored == 0 ? 15 : stored;
        Node slider = ui::Slider({}, static_cast<double>(percent), 5, 50, [store](double value) {
            // Rounds to the nearest whole number, because a plain cast cuts off the fraction:
            // 19.9999 from the slider would be stored as 19 and not 20.
            store->set("batteryThresholdPercent", JSONValue(static_cast<std::int64_t>(std::lround(value))));
        });
        slider.step = 5;
        // The label and the spoken value serve assistive tools; on screen the text and the number
        // beside the slider say the same.
        slider.label(localizedString("Sleep when battery below"))
            .set("accessibilityValue", localizedFormat("%@ percent", {std::to_string(percent)}));
        Node row = ui::HStack({ui::Text(localizedString("Sleep when battery below")), std::move(slider.id("settings.batteryThreshold.slider")),
                               ui::Text(std::to_string(percent) + "%").set("monospacedDigit", "true").set("width", "40")});
        row.set("alignment", "center");
        rows.push_back(std::move(row));
    }
    rows.push_back(captionText(localizedString("Profiles tune Zolvat's safety floor and monitoring cadence. They never "
                                               "bypass macOS thermal protection or force CPU clocks.")));
    if (auto caption = energyProfileSaveFailureCaption(defaults)) rows.push_back(std::move(*caption));
    return generalSection("Battery Safety", std::move(rows));
}

Node GeneralSettingsView::externalDisplaySection() const {
    UserDefaults& defaults = state_->fields.appState.defaults();
    UserDefaults* store = &defaults;
    // A stored 0 reads back as the default 5, like an absent key; the slider still offers 0.
    std::int64_t stored = defaults.integerForKey("displayGracePeriodSeconds");
    // Examples: a stored 20 shows as 20 s, while 0 shows as 5 s.
    std::int64_t seconds = stored == 0 ? 5 : stored;
    Node slider = ui::Slider({}, static_cast<double>(seconds), 0, 30, [store](double value) {
        // Rounded and not cut off, so a slider value of 9.9999 is stored as 10 seconds.
        store->set("displayGracePeriodSeconds", JSONValue(static_cast<std::int64_t>(std::lround(value))));
    });
    // With a range of 0 to 30 this gives seven positions, 0, 5, 10 and so on up to 30.
    slider.step = 5;
    slider.label(localizedString("Grace period after disconnect"))
        .set("accessibilityValue", localizedFormat("%@ seconds", {std::to_string(seconds)}));
    Node row = ui::HStack({ui::Text(localizedString("Grace period after disconnect")),
                           std::move(slider.id("settings.displayGracePeriod")),
                           ui::Text(std::to_string(seconds) + "s").set("monospacedDigit", "true").set("width", "30")});
    row.set("alignment", "center");
    std::vector<Node> rows{std::move(row)};
    addSaveFailure(rows, defaults, {"displayGracePeriodSeconds"});
    return generalSection("External Display", std::move(rows));
}

// Shows the two grants, the state of the bridge and, while a client's request waits, the box to
// approve or reject it. The read grant is written straight to the app state, but the mutation
// grant goes through the owner's callback. Both switches are disabled while the bridge is
// unavailable.
Node GeneralSettingsView::mcpSection() const {
    const Fields& f = state_->fields;
    AppState* appState = &f.appState;
    bool available = f.mcpBridgeAvailable() && f.mcpBridgeAvailable();
    // The cause is asked for only when the bridge is unavailable and the owner can give one. It
    // may still be empty, and the label then falls back to the sentence without a cause.
    const std::string failure = !available && f.mcpBridgeFailure ? f.mcpBridgeFailure() : std::string();
    std::vector<Node> rows{
        ui::Toggle(localizedString("Allow signed Zolvat MCP read access"), appState->mcpReadAccessEnabled.value(),
                   [appState](bool on) { appState->mcpReadAccessEnabled = on; })
            .disabled(!available)
            .id("settings.mcp.readAccess"),
        ui::Toggle(localizedString("Allow signed Zolvat MCP mutation requests"),
                   appState->mcpMutationRequestsEnabled.value(), f.setMCPMutationRequestsEnabled)
            .disabled(!available)
            .id("settings.mcp.mutationRequests"),
        available ? ui::Label(localizedString("Signed local bridge ready"), "checkmark.shield").foreground("secondary")
                  : ui::Label(failure.empty() ? localizedString("Signed local bridge unavailable")
                                              : localizedFormat("Signed local bridge unavailable: %@", {failure}),
                              "exclamationmark.triangle")
                        .foreground("orange"),
        captionText(localizedString(
            "Both grants are off at every app launch. Reads stay aggregate-only. Mutation requests can target only "
            "mission start, exact mission stop, one energy profile, or emergency release; every exact call still "
            "needs a separate 60-second approval below."))};
    auto challenge = f.pendingMCPMutationChallenge() ? f.pendingMCPMutationChallenge() : std::nullopt;
    if (challenge) {
        // The box shows the description, the start of the fingerprint and the expiry together, so
        // the person can compare the request before answering. Only the first 12 characters of the
        // SHA-256 text are shown, followed by an ellipsis. Approve is disabled once given, while
        // Reject stays available until the request is gone.
        std::vector<Node> boxRows{
            ui::Label(localizedString("MCP action approval required"), "person.crop.circle.badge.checkmark")
                .font("headline"),
            ui::Text(mcpActionDescription(*challenge, stoppedMissionName(f, *challenge)))
                .font("callout")
                .set("textSelection", "enabled"),
            captionText(localizedString("Exact request fingerprint: ") + challenge->call.requestSHA256.substr(0, 12) +
                        "\u2026")
                .set("fontDesign", "monospaced"),
            captionText(localizedString("Expires: ") + ui::dateText(challenge->expiresAt, ui::DateTextStyle::timeWithSeconds)),
            generalButtonRow(ui::Button(localizedString("Approve once"), f.approvePendingMCPMutation)
                          .disabled(challenge->isApproved)
                          .id("settings.mcp.pendingMutation.approve"),
                      ui::Button(localizedString("Reject"), f.rejectPendingMCPMutation).id("settings.mcp.pendingMutation.reject"))};
        // Approval does not run the action by itself: the box stays and tells that the client must
        // send the same call again.
        if (challenge->isApproved) {
            boxRows.push_back(captionText(localizedString("Approved once. The client must repeat the exact call before "
                                                          "expiry; any changed argument is refused."),
                                          "orange"));
        }
        rows.push_back(box(std::move(boxRows)).set("padding.vertical", "6").id(kPendingMCPApprovalIdentifier));
    }
    return generalSection("Local MCP Access", std::move(rows));
}

// Shows the companion service's state from top to bottom: listener, keys, a pairing that waits,
// the paired device and a display-wake request. The service may be null, and the section then ends
// early. The handlers keep the plain service pointer, so the service must outlive the nodes.
Node GeneralSettingsView::companionSection() const {
    const Fields& f = state_->fields;
    CompanionServing* service = f.companionService;
    std::vector<Node> rows{ui::Toggle(localizedString("Allow local companion pairing"),
                                      f.appState.companionPairingEnabled.value(), f.setCompanionPairingEnabled)
                               .id("settings.companion.pairing")};
    // The null check stands first in each of these, so without a service all three are false and
    // the status reads "Pairing listener off".
    bool connected = service != nullptr && service->fields().isConnected.value();
    bool listening = service != nullptr && service->fields().isListening.value();
    bool waiting = service != nullptr && service->fields().isWaitingForKeychain.value();
    // A wait for the keyring comes first: a pairing's save and an unpair wait while the listener runs.
    Node status = waiting     ? ui::Label(localizedString("Waiting for the keychain to answer\u2026"), "hourglass")
                                    .id("settings.companion.waitingForKeychain")
                  : connected ? ui::Label(localizedString("Companion connected"), "checkmark.shield.fill")
                  : listening ? ui::Label(localizedString("Companion listener ready"), "network.badge.shield.half.filled")
                              : ui::Label(localizedString("Pairing listener off"), "network.slash");
    rows.push_back(std::move(status.foreground("secondary")));
    // Shown in addition to the status, because a listener can be ready and yet not be advertised,
    // in which case the companion cannot find it.
    if (service != nullptr) {
        if (auto issue = companionListenerIssue(service->fields(), f.appState.companionPairingEnabled.value())) {
            rows.push_back(captionText(std::move(*issue), "orange").id("settings.companion.listenerIssue"));
        }
    }
    rows.push_back(captionText(localizedString(
        "Off at every launch. Bonjour discovery grants no trust. Pairing requires the same six-digit code and "
        "explicit approval on both devices; later traffic is mutually authenticated and encrypted.")));
    // Everything below reads the service's fields, so this return must stay ahead of them; without
    // a service the switch, the status and the explanation remain.
    if (service == nullptr) return generalSection("Apple companion", std::move(rows));
    rows.push_back(captionText(
        companionKeysCaption(service->fields().softwareKeyReason.value(), service->fields().keyStorage.value())));
    // Offered only when the identity keys are lost, and disabled during a wait for the keychain so
    // that no second key operation is started from here meanwhile.
    if (service->fields().identityKeysLost.value()) {
        rows.push_back(ui::Button(localizedString("Make a new identity"), [service] { service->makeNewIdentity(); })
                           .disabled(waiting)
                           .id("settings.companion.newIdentity"));
    }

    // The box lasts as long as the service reports a pending pairing. The code is set large and
    // can be selected, since the person must compare it with the one on the companion before
    // approving.
    if (const auto& pairing = service->fields().pendingPairing.value()) {
        rows.push_back(
            box({ui::Text(localizedString("Pair ") + pairing->deviceName + "?").font("headline"),
                 ui::Text(pairing->shortAuthenticationString)
                     .font("title")
                     .set("fontDesign", "monospaced")
                     .set("fontWeight", "bold")
                     .set("textSelection", "enabled"),
                 captionText(localizedString("Approve only if this exact code appears on the companion."), "orange"),
                 generalButtonRow(ui::Button(localizedString("Codes match \u2014 pair once"), [service] { service->approvePairing(); }),
                           ui::Button(localizedString("Reject"), [service] { service->rejectPairing(); }))})
                .id("settings.companion.pendingPairing"));
    }
    if (const auto& enrollment = service->fields().enrollment.value()) {
        rows.push_back(ui::HStack({ui::Text(localizedString("Paired device")), ui::Spacer(), ui::Text(enrollment->deviceName)})
                           .set("style", "labeledContent"));
        // Disabled while the keychain is awaited, as an unpair itself may be what is waiting.
        rows.push_back(ui::Button(localizedString("Remove paired device"), [service] { service->unpair(); })
                           .set("role", "destructive")
                           .disabled(waiting)
                           .id("settings.companion.unpair"));
    }
    // Stands outside the block for the paired device, so a failure is also shown when no device is
    // enrolled.
    if (const auto& failure = service->fields().enrollmentFailure.value()) {
        rows.push_back(captionText(*failure, "orange").id("settings.companion.enrollmentFailure"));
    }
    // Independent of the pairing box: a request names its own device and is answered by its own
    // pair of buttons, each of which calls the service directly.
    if (const auto& request = service->fields().pendingRequest.value()) {
        rows.push_back(
            box({ui::Text(localizedString("Display-wake request")).font("headline"),
                 captionText(request->deviceName +
                                 localizedString(" asks this Mac to wake the display for the exact active mission. "
                                                 "This cannot unlock macOS."),
                             "orange"),
                 generalButtonRow(ui::Button(localizedString("Allow once on this Mac"), [service] { service->approvePendingRequest(); }),
                           ui::Button(localizedString("Reject"), [service] { service->rejectPendingRequest(); }))})
                .id("settings.companion.pendingRequest"));
    }
    // Also outside the request's box, so the failure can still be read after the request itself
    // has gone.
    if (const auto& failure = service->fields().displayWakeFailure.value()) {
        rows.push_back(captionText(*failure, "orange").id("settings.companion.displayWakeFailure"));
    }
    return generalSection("Apple companion", std::move(rows));
}

Node GeneralSettingsView::body() const {
    Node form = ui::Container(NodeKind::form, {},
                              {startupSection(), lidSection(), batterySection(), externalDisplaySection(), mcpSection(),
                               companionSection()});
    // The callback may be unset or return nothing; a section it does return is added after the six
    // fixed ones and so stands last in the form.
    if (state_->fields.localModelSection) {
        if (std::optional<Node> section = state_->fields.localModelSection()) form.add(std::move(*section));
    }
    form.set("style", "grouped").set("navigationTitle", localizedString("General"));
    return form;
}

}  // namespace zolvat

/*
 * Turns requests to start, stop or time a mission, or to change the energy profile, into
 * controller calls and words the outcome for the user. The starts and the profile change return
 * their result directly; the two stops hand theirs to a completion, because the answer waits for a
 * lookup of other users' sleep locks. Both mission starts note whether a mission is already active
 * before they call the controller, then choose between a refusal, an extension and a fresh start.
 * Refusals come back as ordinary results with the refused flag set.
 */
#include "app/intents/MissionActionIntents.hpp"

#include "app/ZolvatController.hpp"
#include "base/LocalizedStrings.hpp"
#include "ui/DateText.hpp"
#include "ui/NumberText.hpp"

namespace zolvat {

namespace {

// What the stop intents pass; the controller records it on the receipt.
constexpr const char* kStopReason = "userRequestedStop";

// Localizes the dialog, title and detail, so callers pass the untranslated keys; the symbol is a
// name and goes through as it is. The reason stays empty, and a refusing caller fills it in
// afterwards.
IntentResult confirmed(const char* dialog, const char* title, const char* detail, const char* symbol,
                       bool refused = false) {
    return IntentResult{localizedString(dialog),
                        ActionConfirmationSnippet(localizedString(title), localizedString(detail), symbol), refused};
}

// The controller's refusal for a caller that shows more than the dialog, such as a script's
// output: its title and what to do.
std::string reasonOf(const MissionStartRefusal& refusal) { return refusal.title() + ". " + refusal.recoverySuggestion(); }

// A start while a mission runs extends that mission, which keeps its name and never ends
// earlier: the answer says what the mission now is rather than that one started.
std::string extendedMissionDialog(const Mission& mission, Date now) {
    // A mission without a lease has no end to name, so it is worded like a rolling one. This test
    // also guards the dereference of the lease below.
    if (mission.leaseMode == MissionLeaseMode::rollingUntilStopped || !mission.lease) {
        return localizedFormat("Mission %@ continues until you stop it.", {mission.name});
    }
    // The time alone names an end within the next half day; a later one carries its date.
    Date end = mission.lease->expiresAt;
    // At 20:00, an end at 07:00 is 11 hours away and shows the time alone; one at 09:00 is 13
    // hours away and gets its date too. Exactly 12 hours still shows the time alone.
    auto style = timeBetween(now, end) > Hours(12) ? ui::DateTextStyle::dateTime : ui::DateTextStyle::time;
    return localizedFormat("Mission %@ now runs until %@.", {mission.name, ui::dateText(end, style)});
}

// A stop's answer: `released` when nothing else holds the computer awake, otherwise `heldFormat`
// naming the other users' programs that do.
void answerStop(ZolvatController& controller, const char* released, const char* heldFormat, const char* title,
                const char* detail, const char* symbol, std::function<void(IntentResult)> completion) {
    // The lambda copies the text pointers, not the texts, so callers must pass string literals or
    // other storage that lives until the answer arrives. The completion moves into the lambda,
    // which calls it once on either path.
    controller.findSleepLocksOfOtherUsers([=, completion = std::move(completion)](std::vector<std::string> holders) {
        IntentResult result = confirmed(released, title, detail, symbol);
        if (holders.empty()) return completion(std::move(result));
        std::string names;
        // The separator goes before every name but the first, so holders X and Y read "X, Y". Only
        // the dialog is replaced below; the snippet keeps its title and detail, which speak of
        // Zolvat's own part.
        for (const auto& holder : holders) names += (names.empty() ? "" : ", ") + holder;
        result.dialog = localizedFormat(heldFormat, {names});
        completion(std::move(result));
    });
}

// Pairs the extension dialog with a snippet whose detail depends on the mission's lease mode, not
// on the duration that was asked for.
IntentResult extendedMissionResult(const Mission& mission, Date now) {
    bool untilStopped = mission.leaseMode == MissionLeaseMode::rollingUntilStopped;
    return IntentResult{extendedMissionDialog(mission, now),
                        ActionConfirmationSnippet(
                            localizedString("Mission extended"),
                            localizedString(untilStopped ? "The rolling safety lease renews only while Zolvat remains healthy."
                                                         : "A bounded safety lease is active."),
                            "play.shield")};
}

}  // namespace

IntentResult ActivateClamshellMode::perform(ZolvatController& controller) const {
    controller.start();
    // Must be read before startMission: after a successful start a mission is active either way,
    // and an extension could no longer be told from a new mission.
    bool extending = controller.activeMission().has_value();
    // The controller gets the duration unchanged, zero included. A returned refusal means failure;
    // an empty optional means a mission is now active, which the dereference further down relies
    // on.
    if (auto refusal = controller.startMission(durationMinutes, MissionOrigin::shortcut)) {
        IntentResult result = confirmed("Zolvat could not start the mission safely.", "Mission not started",
                                        "Zolvat left the Mac's sleep policy unchanged.", "xmark.shield", true);
        result.reason = reasonOf(*refusal);
        return result;
    }
    // Comes before the duration is looked at, because an extension is answered from the mission's
    // lease. Asking for 30 minutes while the mission has two hours left names the end two hours
    // away. The mission is fetched again so that the answer shows its lease after the start.
    if (extending) return extendedMissionResult(*controller.activeMission(), controller.now());
    // Negative durations are worded like zero, as a mission without an end.
    if (durationMinutes < 1) {
        return confirmed("Mission started until you stop it. Zolvat will renew its bounded safety lease automatically.",
                         "Mission started", "The rolling safety lease renews only while Zolvat remains healthy.",
                         "play.shield");
    }
    // One minute has its own sentence because the format string is fixed in the plural.
    std::string started = durationMinutes == 1
                              ? localizedString("Mission started for 1 minute.")
                              : localizedFormat("Mission started for %@ minutes.", {ui::integerText(durationMinutes)});
    return IntentResult{std::move(started),
                        ActionConfirmationSnippet(localizedString("Mission started"),
                                                  localizedString("A bounded safety lease is active."), "play.shield")};
}

void DeactivateClamshellMode::perform(ZolvatController& controller, std::function<void(IntentResult)> completion) const {
    controller.start();
    // Nothing to stop: the answer says so, and no mission's end is recorded a second time. A
    // pending system action is still the stop's to resolve.
    if (!controller.activeMission() && !controller.hasPendingSystemAction()) {
        // This path completes at once, before perform returns, and skips the sleep lock lookup.
        // The other path completes from the lookup's callback.
        return completion(confirmed("There is no Zolvat mission to stop.", "No mission running",
                                    "Zolvat left the Mac's sleep policy unchanged.", "stop.circle"));
    }
    controller.stopMission(kStopReason);
    answerStop(controller, "Zolvat mission stopped. Your Mac can sleep normally.",
               "Zolvat mission stopped, but another user's %@ still keeps this computer awake.",
               "Mission stopped", "Zolvat released its sleep-prevention assertion.", "stop.circle", std::move(completion));
}

void ForceSleepIntent::perform(ZolvatController& controller, std::function<void(IntentResult)> completion) const {
    controller.start();
    // Unlike the ordinary stop, this one does not check first whether anything runs: it stops
    // regardless and gives the same answer when no mission was active.
    controller.stopMission(kStopReason);
    answerStop(controller, "Sleep prevention released. Your Mac will sleep normally.",
               "Sleep prevention released, but another user's %@ still keeps this computer awake.",
               "Emergency stop complete", "All Zolvat sleep prevention was released.", "exclamationmark.octagon.fill",
               std::move(completion));
}

// An empty list means the intent can run. The title is returned localized, ready to be shown in
// the question.
std::vector<std::string> SetAwakeTimer::missingParameters() const {
    if (minutes) return {};
    return {localizedString(kMinutesTitle)};
}

std::string SetAwakeTimer::durationText(std::int64_t minutes) {
    // 59 gives "59 minutes", 60 gives "1 hours 0 minutes" and 1505 gives "25 hours 5 minutes",
    // since hours are not folded into days. The digits come from std::to_string, without grouping
    // or local numerals.
    if (minutes < 60) return localizedFormat("%@ minutes", {std::to_string(minutes)});
    return localizedFormat("%@ hours %@ minutes", {std::to_string(minutes / 60), std::to_string(minutes % 60)});
}

IntentResult SetAwakeTimer::perform(ZolvatController& controller) const {
    controller.start();
    // Unset is answered like zero: there is no duration to start.
    std::int64_t requested = minutes.value_or(0);
    // Zero has to be refused here, not passed on: ActivateClamshellMode uses it for a mission that
    // runs until stopped, which is not what a timer promises.
    if (requested < 1) return IntentResult{localizedString("Choose a duration greater than zero minutes."), {}, true};
    bool extending = controller.activeMission().has_value();
    // Named for how it started, also in its receipt.
    if (auto refusal = controller.startMission(requested, MissionOrigin::shortcut, localizedString("Awake timer"))) {
        return IntentResult{localizedString("Zolvat could not start the timed mission safely."), {}, true,
                            reasonOf(*refusal)};
    }
    // The requested duration is left out of this answer because the running mission may end later
    // than the timer would.
    if (extending) return IntentResult{extendedMissionDialog(*controller.activeMission(), controller.now()), {}};
    return IntentResult{localizedFormat("Mission started for %@.", {durationText(requested)}), {}};
}

std::vector<std::string> SetEnergyProfileIntent::missingParameters() const {
    if (profile) return {};
    return {localizedString(kProfileTitle)};
}

IntentValueResult<ProfileEntity> SetEnergyProfileIntent::perform(ZolvatController& controller) const {
    controller.start();
    // Stays empty for an unset profile as well as for an identifier that names no known profile;
    // both get the same refusal below.
    std::optional<EnergyProfile> chosen;
    if (profile) {
        // Shortcuts saved before the profile was renamed still name it "economy".
        chosen = profile->id == "economy" ? std::optional(EnergyProfile::sustain) : fromString<EnergyProfile>(profile->id);
    }
    // The result must carry a profile even when nothing changes, so the stored one is returned
    // with the refused flag.
    if (!chosen) {
        return {ProfileEntity::fromProfile(AppState::energyProfile(controller.appState().defaults())),
                localizedString("That energy profile is no longer available. No setting changed."),
                {},
                true};
    }
    const UserDefaultsWrite written = controller.setEnergyProfile(*chosen);
    const auto& defaults = controller.appState().defaults();
    // Read after the write, so it can describe that write's failure. It is used only in the two
    // dialogs that report a failed save.
    const std::string why = defaults.failureMessage().value_or("");
    if (written == UserDefaultsWrite::notSaved) {
        // Read back from the defaults rather than taken from the request, so the value and the
        // dialog both name the profile that remains in force. The dialog is built before the
        // entity is moved into the result.
        ProfileEntity stored = ProfileEntity::fromProfile(AppState::energyProfile(defaults));
        std::string dialog = localizedFormat("The energy profile could not be saved: %@. It stays %@.", {why, stored.name});
        return {std::move(stored), std::move(dialog), {}, true};
    }
    ProfileEntity entity = ProfileEntity::fromProfile(*chosen);
    // A profile kept only for this run does take effect, so it counts as success: the result is
    // not marked refused, and the dialog adds the limit and the cause.
    std::string dialog = written == UserDefaultsWrite::keptForThisRun
                             ? localizedFormat("Energy profile set to %@ until Zolvat quits; it could not be saved: %@.",
                                               {entity.name, why})
                             : localizedFormat("Energy profile set to %@.", {entity.name});
    return {std::move(entity), std::move(dialog), {}};
}

}  // namespace zolvat

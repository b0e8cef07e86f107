/*
 * Runs the life of a mission: starting or extending it, renewing its lease, ending it, and keeping
 * the sleep assertion, the app state and the archive in step with it. Changes to the mission are
 * made on a copy of the runtime that replaces the old one only on success; then come the
 * assertion, the shown session, the lease timer and the save. The isManuallyActivated flag
 * separates missions asked for through start() from those the rules hold through followRules().
 * When a lease runs out, the assertion may be kept while the rules are asked, with awaitingRules_
 * marking that interval.
 */
#include "app/MissionFlow.hpp"

#include <algorithm>

#include "app/AppState.hpp"
#include "app/automation/RuleEngineControlling.hpp"
#include "app/companion/CompanionServing.hpp"
#include "app/monitors/AudioRouting.hpp"
#include "app/monitors/BatteryMonitoring.hpp"
#include "app/monitors/EnergyPresenceGovernor.hpp"
#include "app/monitors/PresenceMonitoring.hpp"
#include "app/monitors/SleepEngine.hpp"
#include "app/monitors/ThermalMonitoring.hpp"
#include "app/support/SupportLogRecorder.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/UserDefaults.hpp"
#include "core/missions/MissionDisplayPolicy.hpp"

namespace zolvat {

namespace {

// A key for localizedString, translated when the warning is set.
constexpr const char* kArchiveNotSaved =
    "Mission history could not be saved. The current mission is running in memory only.";

}  // namespace

// The archive is read here, but a mission found in it is not resumed: no assertion is taken and no
// timer set until restoreAfterRelaunch() is called.
MissionFlow::MissionFlow(MissionFlowServices services, MissionFlowHost& host, std::filesystem::path archiveFile,
                         const ReadStoredRuntime& readStored)
    : services_(services),
      host_(host),
      store_(std::move(archiveFile)),
      archiveSaves_(std::make_unique<MissionArchiveSaves>(store_)),
      archiveWriter_(services_.loop, "mission archive", {}),
      self_(std::make_shared<MissionFlow*>(this)) {
    try {
        runtime_ = readStored ? readStored() : store_.load();
    } catch (const std::exception&) {
        // Work goes on with an empty runtime and the default battery floor, so a damaged archive
        // does not keep the program from starting.
        runtime_ = MissionRuntime(SafetyPolicy{static_cast<double>(kDefaultBatteryThresholdPercent), true});
        try {
            auto moved = store_.quarantineArchive();
            std::string text = localizedString("A damaged mission archive was preserved as %@.");
            text.replace(text.find("%@"), 2, moved.filename().string());
            persistenceWarning_ = text;
        } catch (const std::exception&) {
            persistenceWarning_ =
                localizedString("Mission history could not be read. New writes are blocked to protect it.");
            // The unreadable file is still in place, and from here on each save method returns
            // early rather than write over it.
            persistenceBlocked_ = true;
        }
    }
}

// Returns a copy, so callers may keep using it after the runtime has been replaced or the mission
// has ended.
std::optional<Mission> MissionFlow::activeMission() const {
    const Mission* mission = runtime_.value().activeMission();
    return mission ? std::optional<Mission>(*mission) : std::nullopt;
}

int MissionFlow::batteryThresholdPercent() const {
    std::int64_t stored = services_.defaults.integerForKey("batteryThresholdPercent");
    // A missing key reads as 0, so 0 means "not set" and gives the default; a stored 0 cannot be
    // told from that.
    return stored == 0 ? kDefaultBatteryThresholdPercent : static_cast<int>(stored);
}

void MissionFlow::recordSupportEvent(SupportEventCode code) { services_.supportLog.record(code, now()); }

void MissionFlow::notifyCompanion() {
    if (auto mission = activeMission()) services_.companion.notifyMissionChange(mission->id);
}

// All or nothing: a change that throws halfway leaves the runtime and its observers untouched and
// gives false. The error itself is dropped, so callers choose their own reason. Nothing is saved
// here.
bool MissionFlow::changeRuntime(const std::function<void(MissionRuntime&)>& change) {
    MissionRuntime copy = runtime_.value();
    try {
        change(copy);
    } catch (const std::exception&) {
        return false;
    }
    runtime_ = std::move(copy);
    return true;
}

Mission MissionFlow::startRuntimeMission(const std::string& name, MissionOrigin origin, Date at, Seconds leaseDuration,
                                         MissionLeaseMode mode) {
    // Same copy-then-replace as changeRuntime(), but the exception goes on to the caller, who also
    // receives the mission.
    MissionRuntime copy = runtime_.value();
    Mission mission = copy.startMission(name, origin, at, leaseDuration, mode);
    runtime_ = std::move(copy);
    return mission;
}

void MissionFlow::showMissionActive() {
    auto mission = activeMission();
    services_.appState.activate(mission ? mission->startedAt : std::nullopt);
}

void MissionFlow::announceStart() {
    recordSupportEvent(SupportEventCode::missionStarted);
    notifyCompanion();
}

// ---- Start and end ----

std::optional<MissionStartRefusal> MissionFlow::start(std::int64_t durationMinutes, MissionOrigin origin,
                                                      std::optional<std::string> name,
                                                      std::optional<bool> keepDisplayAwake) {
    using Case = MissionStartRefusal::Case;
    // Answered first and, unlike the refusals below, without a support event.
    if (auto pending = host_.pendingSystemAction()) return MissionStartRefusal::pendingSystemAction(*pending);
    if (auto refusal = sentinelRefusal()) {
        recordSupportEvent(SupportEventCode::missionStartFailed);
        return refusal;
    }
    // Zero is allowed and means "until stopped"; the upper limit itself is still accepted.
    if (durationMinutes < 0 || Minutes(durationMinutes) > kMaximumMissionDuration) {
        recordSupportEvent(SupportEventCode::missionStartFailed);
        return MissionStartRefusal::of(Case::invalidDuration);
    }
    auto refusal = safetyRefusal();
    if (refusal && refusal->kind == Case::batteryFloor) {
        // Refused on a reading, it is read afresh first: the charger may have come since the last.
        services_.battery.update();
        refusal = safetyRefusal();
    }
    if (refusal) {
        recordSupportEvent(SupportEventCode::missionStartFailed);
        return refusal;
    }
    // A start by anyone but the rules lifts the suppression, so the rules may take over again once
    // this mission is done.
    if (origin != MissionOrigin::automation) automationSuppressedUntilRulesClear_ = false;

    Date startedAt = now();
    // 0 gives a rolling lease that is renewed until someone stops it; 90 gives a fixed lease of
    // 5400 seconds.
    bool untilStopped = durationMinutes == 0;
    Seconds leaseDuration = untilStopped ? kRollingLease : Seconds(Minutes(durationMinutes));
    MissionLeaseMode mode = untilStopped ? MissionLeaseMode::rollingUntilStopped : MissionLeaseMode::fixed;
    auto running = activeMission();
    bool extending = running.has_value();
    if (running) {
        // An extension: the later end holds, and a mission until stopped stays so.
        if (running->leaseMode == MissionLeaseMode::rollingUntilStopped) {
            leaseDuration = kRollingLease;
            mode = MissionLeaseMode::rollingUntilStopped;
        } else if (mode == MissionLeaseMode::fixed && running->lease) {
            // Asking for 30 minutes with 50 left keeps the 50; with 10 left the mission ends 30
            // minutes from now. An until-stopped request over a fixed mission is not capped here
            // and turns it into a rolling one.
            leaseDuration = std::max(leaseDuration, timeBetween(startedAt, running->lease->expiresAt));
        }
    }
    // A running mission is renewed and keeps its identity and start; only without one is a new
    // mission begun. The lease and any transfer of ownership happen in one change, so neither
    // takes effect without the other.
    bool started = extending ? changeRuntime([&](MissionRuntime& runtime) {
        runtime.renewLease(startedAt, leaseDuration, mode);
        // Once someone else asks for the rules' mission, it is theirs: the rules no longer end
        // it, and a relaunch restores it as theirs.
        if (running->origin == MissionOrigin::automation && origin != MissionOrigin::automation) {
            runtime.transferActiveMission(origin, name.value_or(localizedString("Manual mission")));
        }
    })
                             : changeRuntime([&](MissionRuntime& runtime) {
                                   runtime.startMission(name.value_or(localizedString("Manual mission")), origin,
                                                        startedAt, leaseDuration, mode);
                               });
    if (!started) {
        recordSupportEvent(SupportEventCode::missionStartFailed);
        return MissionStartRefusal::of(Case::runtimeUnavailable);
    }

    services_.appState.isManuallyActivated = true;
    // Set before the assertion is acquired, because shouldKeepDisplayAwake() reads it to choose
    // the kind of assertion. Requests from other origins do not get an override.
    keepDisplayAwakeOverride_ = origin == MissionOrigin::mcp ? keepDisplayAwake : std::nullopt;
    if (!acquireAssertion()) {
        services_.appState.isManuallyActivated = false;
        keepDisplayAwakeOverride_ = std::nullopt;
        // The runtime already contains the mission at this point, so it has to be aborted and not
        // merely forgotten; the abort is archived below.
        changeRuntime([&](MissionRuntime& runtime) { runtime.abortMission(startedAt, "sleepAssertionUnavailable"); });
        if (extending) {
            // The extended mission has ended: its assertion, session and lease timer go with it,
            // so nothing stays held or shown active without a mission.
            leaseTimer_.invalidate();
            services_.sleepEngine.releaseAssertion();
            services_.appState.deactivate();
        }
        persistArchive();
        recordSupportEvent(SupportEventCode::missionStartFailed);
        return MissionStartRefusal::of(assertionRefusal());
    }

    // From here the start counts as successful. The timer is set from the lease just stored, and a
    // failed save only raises a warning: the mission runs on in memory.
    showMissionActive();
    scheduleLeaseTimer();
    persistArchive();
    announceStart();
    return std::nullopt;
}

// Checks the last known readings and changes nothing. A level equal to the threshold is refused:
// at a threshold of 10, 10 percent on battery is too low and 11 is enough. Mains power passes at
// any level, and a guard that is switched off is skipped.
std::optional<MissionStartRefusal> MissionFlow::safetyRefusal() const {
    if (AppState::batteryThresholdEnabled(services_.defaults) && services_.battery.isOnBattery()) {
        int threshold = batteryThresholdPercent();
        int level = services_.battery.batteryLevel();
        if (level <= threshold) return MissionStartRefusal::batteryFloor(threshold, level);
    }
    if (AppState::thermalProtectionEnabled(services_.defaults) && services_.thermal.isCritical()) {
        return MissionStartRefusal::of(MissionStartRefusal::Case::thermalCritical);
    }
    return std::nullopt;
}

// While a sentinel's mission runs, start() may neither extend nor take it over.
std::optional<MissionStartRefusal> MissionFlow::sentinelRefusal() const {
    auto running = activeMission();
    if (!running || running->origin != MissionOrigin::sentinel) return std::nullopt;
    return MissionStartRefusal::sentinelArmed(running->name);
}

std::optional<MissionStartRefusal> MissionFlow::startPrivateWork(std::int64_t durationMinutes) {
    // The sentinel's refusal says how to end it, which the plain one does not.
    if (auto refusal = sentinelRefusal()) return refusal;
    // start() would extend a running mission; private work must begin as its own, so it is refused
    // here instead.
    if (activeMission()) return MissionStartRefusal::of(MissionStartRefusal::Case::missionAlreadyActive);
    return start(durationMinutes, MissionOrigin::privateWork, localizedString("Private Work"), std::nullopt);
}

// Ends the mission in the runtime and the archive only. The assertion and the shown session are
// left to the caller, because some callers keep the hold for the next mission.
void MissionFlow::finish(std::optional<std::string> reason, std::optional<Date> endedAt) {
    leaseTimer_.invalidate();
    // Copied before the change, since its id is still needed for the companion once the mission is
    // no longer active.
    auto mission = activeMission();
    Date end = endedAt.value_or(now());
    changeRuntime([&](MissionRuntime& runtime) {
        // A given reason means an abort. Without one, a running or waiting mission counts as
        // completed, and one in another state as aborted by the user.
        if (reason) {
            runtime.abortMission(end, *reason);
        } else if (mission && (mission->state == MissionState::running || mission->state == MissionState::waiting)) {
            runtime.completeMission(end);
        } else {
            runtime.abortMission(end, "userRequestedStop");
        }
    });
    persistArchive();
    recordSupportEvent(SupportEventCode::missionEnded);
    keepDisplayAwakeOverride_ = std::nullopt;
    if (mission) services_.companion.notifyMissionChange(mission->id);
}

void MissionFlow::suppressAutomationIfRulesHoldIt() {
    auto mission = activeMission();
    // Without this mark the next round of a rule that is still fulfilled would take the Mac again
    // right after the user's stop. followRules() lifts it once no rule is active, start() when
    // someone else begins a mission.
    if (!services_.appState.activeRuleIDs.value().empty() || (mission && mission->origin == MissionOrigin::automation)) {
        automationSuppressedUntilRulesClear_ = true;
    }
}

void MissionFlow::stop(const std::string& reason) {
    // The host gets the first say; when it has dealt with the stop itself, nothing more is done
    // here.
    if (host_.answerStop(reason)) return;
    // Has to come before the ending, which removes the mission this looks at.
    suppressAutomationIfRulesHoldIt();
    endAndReleaseMac(reason);
}

void MissionFlow::endAndReleaseMac(const std::string& reason) {
    finish(reason);
    services_.sleepEngine.releaseAssertion();
    services_.rules.deactivate();
}

// Distinguishes three cases: a mission of the rules is offered to them for renewal, a stop the
// host answers is left to the host, and otherwise the mission ends here and the hold is passed on
// if someone wants it.
void MissionFlow::endForExpiredLease() {
    auto mission = activeMission();
    if (mission && mission->origin == MissionOrigin::automation && !services_.appState.isManuallyActivated) {
        // The rules' lease runs out only when their rounds stopped, as in a sleep: they are asked
        // first, and their mission ends for its lease only when they do not renew it.
        awaitRules(mission->id);
        return;
    }
    services_.appState.isManuallyActivated = false;
    // An armed sentinel or a pending system action ends the work itself; the rules are asked
    // after it all the same.
    if (host_.answerStop("expiredLease")) {
        handOverToHoldingRules();
        return;
    }
    // The end is when the lease ran out, also when that was during a sleep or a busy moment.
    Date endedAt = now();
    // With a lease up to 14:00 and a wake at 14:40, the mission ends at 14:00 in the history; a
    // call made before the expiry records the current time.
    if (mission && mission->lease) endedAt = std::min(endedAt, mission->lease->expiresAt);
    finish("expiredLease", endedAt);
    // The hold stays until the next holder has its own: a closed lid's mission, or a rule's.
    if (services_.appState.isLidClosed && AppState::autoActivateOnLidClose(services_.defaults) &&
        !start(0, MissionOrigin::system, localizedString("Lid mission"), std::nullopt)) {
        return;
    }
    awaitRules(std::nullopt);
}

// Keeps the assertion until the evaluation is finished. Pass the mission's id when it has lapsed
// but is still open, and none when it has already been finished.
void MissionFlow::awaitRules(std::optional<UUID> lapsedMission) {
    awaitingRules_ = true;
    services_.rules.requestEvaluation();
    // The callback may come after this object is gone; the weak pointer then fails to lock and
    // nothing is touched.
    std::weak_ptr<MissionFlow*> weak = self_;
    services_.rules.whenEvaluationFinished([weak, lapsedMission] {
        if (auto self = weak.lock()) (*self)->settleAfterRules(lapsedMission);
    });
}

void MissionFlow::settleAfterRules(std::optional<UUID> lapsedMission) {
    // Several waits can overlap. The first callback settles them all, and the later ones find the
    // flag down.
    if (!awaitingRules_) return;
    awaitingRules_ = false;
    auto mission = activeMission();
    // Id and expiry are both checked: a renewed lease or a different mission means that someone
    // took over, and that mission must stay.
    if (mission && lapsedMission && mission->id == *lapsedMission && mission->lease &&
        now() >= mission->lease->expiresAt) {
        // No round renewed the rules' mission.
        finish("expiredLease", mission->lease->expiresAt);
        mission.reset();
    }
    // Whoever owns the mission now also owns the hold; only without a mission is it let go.
    if (mission) return;
    services_.sleepEngine.releaseAssertion();
    services_.rules.deactivate();
}

// Brings an overdue lease up to date before other code relies on it, since timers may be late
// after a sleep. True means the lease has ended or is with the rules, so the caller should not go
// on judging this mission.
bool MissionFlow::settleLapsedLease() {
    if (awaitingRules_) return true;
    auto mission = activeMission();
    if (!mission || !mission->lease) return false;
    Date at = now();
    if (mission->leaseMode == MissionLeaseMode::rollingUntilStopped && services_.appState.isManuallyActivated) {
        // The rolling lease guards against a program that died or hung, not a sleeping machine:
        // a renewal the sleep kept back is made before anything reads the lease.
        if (at >= mission->lease->expiresAt - kRollingRenewalLead) handleLeaseExpiry(mission->id);
        // The renewal may have failed and ended the mission, or its end may have started a wait
        // for the rules; both count as settled.
        return !activeMission() || awaitingRules_;
    }
    if (at < mission->lease->expiresAt) return false;
    endForExpiredLease();
    return true;
}

void MissionFlow::handOverToHoldingRules() {
    // Without waiting for the next round: a rule that holds takes the Mac in the next turn.
    services_.rules.requestEvaluation();
}

void MissionFlow::end() {
    // A hold can outlast its mission while the rules are awaited, so either one alone is reason
    // enough to go on.
    if (!activeMission() && !services_.sleepEngine.isAssertionActive()) return;
    // Must precede deactivate() below, which clears the active rule ids this reads.
    suppressAutomationIfRulesHoldIt();
    services_.appState.isManuallyActivated = false;
    finish();
    services_.sleepEngine.releaseAssertion();
    services_.appState.deactivate();
    // Lets the rules report their present state: if none holds any more, followRules() lifts the
    // suppression again.
    services_.rules.requestEvaluation();
}

// Takes up the mission the archive still shows as active, after the constructor has loaded it.
// Depending on lease and origin it is finished, held for the rules, or resumed as manually
// activated.
void MissionFlow::restoreAfterRelaunch() {
    auto mission = activeMission();
    if (!mission) return;
    if (!mission->lease || now() >= mission->lease->expiresAt) {
        // It ended when its lease ran out, while no Zolvat ran.
        finish("expiredLease", mission->lease ? std::optional<Date>(mission->lease->expiresAt) : std::nullopt);
        return;
    }
    switch (mission->origin) {
        case MissionOrigin::automation:
            // The rule engine renews or ends it; until it answers, the rules' mission is held, so a
            // closed lid is not given back to logind in between.
            if (acquireAssertion()) {
                showMissionActive();
                scheduleLeaseTimer();
            }
            return;
        // A sentinel's mission is not resumed after a relaunch; it is closed with a reason of its
        // own.
        case MissionOrigin::sentinel: finish("sentinelObserverContextUnavailableAfterRelaunch"); return;
        default: break;
    }
    services_.appState.isManuallyActivated = true;
    if (acquireAssertion()) {
        showMissionActive();
        scheduleLeaseTimer();
    } else {
        services_.appState.isManuallyActivated = false;
        finish("sleepAssertionUnavailable");
    }
}

// Called with the outcome of a rule evaluation. No active rule ends what the rules held; an active
// one starts their mission or renews its short lease, so the mission lasts only as long as the
// rounds keep coming.
void MissionFlow::followRules(bool anyRuleActive) {
    if (hasPendingSystemAction()) return;
    AppState& appState = services_.appState;
    if (!anyRuleActive) {
        // Both marks last only while rules are active, so a rule that becomes active afresh is
        // tried again without waiting.
        automationSuppressedUntilRulesClear_ = false;
        automationSafetyHold_ = AutomationSafetyHold::none;
        if (!appState.isManuallyActivated && (activeMission() || services_.sleepEngine.isAssertionActive())) {
            // A hold kept for the rules after a mission's end has no mission left to finish.
            if (activeMission() || !awaitingRules_) finish();
            services_.sleepEngine.releaseAssertion();
            appState.deactivate();
        }
        return;
    }
    // A mission that was asked for explicitly is left alone, and so is a Mac the user has just
    // taken from the rules.
    if (automationSuppressedUntilRulesClear_ || appState.isManuallyActivated) return;
    Date evaluatedAt = now();
    bool changed = false;
    if (activeMission()) {
        changed = changeRuntime(
            [&](MissionRuntime& runtime) { runtime.renewLease(evaluatedAt, kAutomationLease); });
    } else {
        // The rules' start passes the checks every start passes; a refusal holds them back as
        // a safety end does, so the next evaluations neither retry nor record it again.
        if (automationHeldForSafety()) return;
        if (auto refusal = safetyRefusal()) {
            automationSafetyHold_ = refusal->kind == MissionStartRefusal::Case::thermalCritical
                                        ? AutomationSafetyHold::thermalCritical
                                        : AutomationSafetyHold::batteryFloor;
            recordSupportEvent(SupportEventCode::missionStartFailed);
            return;
        }
        std::string name;
        // The names of the active rules, in list order, form the mission's name: two active rules
        // "Home" and "Work" give "Home, Work". Ids that match no rule in the list add nothing.
        for (const auto& rule : appState.rules.value()) {
            if (!appState.activeRuleIDs.value().contains(rule.id)) continue;
            if (!name.empty()) name += ", ";
            name += rule.name;
        }
        if (name.empty()) name = localizedString("Automation mission");
        changed = changeRuntime([&](MissionRuntime& runtime) {
            runtime.startMission(name, MissionOrigin::automation, evaluatedAt, kAutomationLease,
                                 MissionLeaseMode::fixed);
        });
    }
    if (!changed) return;
    // A hold kept through a hand-over stays, switched to this mission's kind without a gap.
    const bool wasHeld = services_.sleepEngine.isAssertionActive();
    // A refusal ends the mission only if nothing was held before. With a hold still in place the
    // mission goes on under that one.
    if (!acquireAssertion() && !wasHeld) {
        finish("sleepAssertionUnavailable");
        return;
    }
    if (!wasHeld) showMissionActive();
    scheduleLeaseTimer();
    persistArchive();
    notifyCompanion();
}

int MissionFlow::automationBatteryRecoveryPercent() const {
    // Higher than the floor on purpose: with a floor of 10 and a margin of 5 the rules are held
    // back until 15 percent, so a level wavering around 10 does not start and stop missions in
    // turn.
    return batteryThresholdPercent() + services_.battery.recoveryMarginPercent();
}

// Judges the hold against the current settings and readings. Switching the guard off, connecting
// the charger or reaching the recovery level lifts a battery hold; a thermal hold lasts while the
// state is critical.
bool MissionFlow::automationSafetyHoldStands() const {
    const UserDefaults& defaults = services_.defaults;
    switch (automationSafetyHold_.value()) {
        case AutomationSafetyHold::none: return false;
        case AutomationSafetyHold::batteryFloor: {
            const BatteryMonitoring& battery = services_.battery;
            return AppState::batteryThresholdEnabled(defaults) && battery.isOnBattery() &&
                   battery.batteryLevel() < automationBatteryRecoveryPercent();
        }
        case AutomationSafetyHold::thermalCritical:
            return AppState::thermalProtectionEnabled(defaults) && services_.thermal.isCritical();
    }
    return false;
}

bool MissionFlow::automationHeldForSafety() {
    if (automationSafetyHoldStands()) return true;
    // Forgetting a hold that no longer stands is what lets the next check start from the live
    // readings; followRules() then still asks safetyRefusal().
    automationSafetyHold_ = AutomationSafetyHold::none;
    return false;
}

// ---- Archive ----

void MissionFlow::warnArchiveNotSaved() { persistenceWarning_ = localizedString(kArchiveNotSaved); }

// Blocks until the whole archive is written, so the save may capture the runtime by reference.
MissionFlow::~MissionFlow() {
    // The journal of this run's saves goes into the archive itself; a failure leaves it for the
    // next start to replay.
    if (persistenceBlocked_) return;
    // Read before the closure is handed over, so the time belongs to the moment of the request.
    const double now = services_.loop.clock().continuousSeconds();
    (void)archiveWriter_.saveHeldAndWait(
        [&] { return archiveSaves_->save(runtime_.value(), MissionArchiveSaves::Kind::whole, now); });
}

// Saves and waits for the outcome; the reference to the runtime relies on that wait. False means
// not stored, either because writes are blocked, which the constructor has already warned of, or
// because the save failed, which sets the warning here.
bool MissionFlow::persistArchive() {
    if (persistenceBlocked_) return false;
    const MissionRuntime& runtime = runtime_.value();
    const double now = services_.loop.clock().continuousSeconds();
    if (archiveWriter_.saveHeldAndWait(
            [&] { return archiveSaves_->save(runtime, MissionArchiveSaves::Kind::changesMayBeJournaled, now); })) {
        return true;
    }
    warnArchiveNotSaved();
    return false;
}

// For callers that must not wait. There is no result: a failed save shows only as the warning.
void MissionFlow::persistArchiveInBackground() {
    if (persistenceBlocked_) return;
    // The copy is what the writer's thread saves while the loop goes on changing the runtime.
    // The writer drops the outcome once it is gone, and it goes before the warning does.
    archiveWriter_.saveHeld(
        [saves = archiveSaves_.get(), runtime = runtime_.value(), now = services_.loop.clock().continuousSeconds()] {
            return saves->save(runtime, MissionArchiveSaves::Kind::changesMayBeJournaled, now);
        },
        [this](bool saved) {
            if (!saved) warnArchiveNotSaved();
        });
}

bool MissionFlow::clearHistory() {
    if (hasPendingSystemAction()) return false;
    // Kept for the way back: if the shortened history cannot be saved, the full one returns, so
    // memory and archive do not disagree.
    MissionRuntime kept = runtime_.value();
    if (!changeRuntime([](MissionRuntime& runtime) { runtime.clearHistory(); })) return false;
    if (persistArchive()) return true;
    runtime_ = std::move(kept);
    return false;
}

void MissionFlow::keepSystemActionReceipt(const SentinelSystemActionReceipt& receipt) {
    if (changeRuntime([&](MissionRuntime& runtime) { runtime.recordSystemActionReceipt(receipt); })) {
        persistArchive();
    } else {
        // The receipt could not even be recorded in memory, so it gets the same warning as a
        // failed save; persistArchive() raises its own.
        warnArchiveNotSaved();
    }
}

// ---- Lease ----

void MissionFlow::scheduleLeaseTimer() {
    // At most one lease timer exists; each renewal replaces it, so an earlier expiry cannot fire
    // into the extended mission.
    leaseTimer_.invalidate();
    auto mission = activeMission();
    if (!mission || !mission->lease) return;
    bool rolling = mission->leaseMode == MissionLeaseMode::rollingUntilStopped;
    // A rolling lease is renewed ahead of its end, a fixed one ends exactly on it. If the lead
    // were two minutes, a rolling lease up to 10:10 would fire at 10:08.
    Date fireAt = rolling ? mission->lease->expiresAt - kRollingRenewalLead : mission->lease->expiresAt;
    // A moment already past would give a negative delay; it becomes a tenth of a second, so the
    // expiry is still handled from the loop and not inside this call.
    const Seconds delay = std::max(Seconds(0.1), timeBetween(now(), fireAt));
    // The timer goes with the flow, so its action never outlives it.
    if (rolling) {
        leaseTimer_ = services_.loop.scheduleTimer(delay, TimerRepeat::once,
                                                   [this, missionID = mission->id] { handleLeaseExpiry(missionID); });
    } else {
        leaseTimer_ = services_.loop.scheduleTimer(delay, TimerRepeat::once, [this] { endForExpiredLease(); });
    }
}

void MissionFlow::handleLeaseExpiry(const UUID& missionID) {
    auto mission = activeMission();
    // The timer was set for one particular mission; if another has replaced it, its lease is not
    // touched.
    if (!mission || mission->id != missionID) return;
    if (mission->leaseMode != MissionLeaseMode::rollingUntilStopped || !services_.appState.isManuallyActivated) return;
    Date renewal = now();
    if (changeRuntime([&](MissionRuntime& runtime) {
            runtime.renewLease(renewal, kRollingLease, MissionLeaseMode::rollingUntilStopped);
        })) {
        // The new expiry has to reach the archive, because restoreAfterRelaunch() decides by it
        // whether the mission is still alive.
        persistArchive();
        scheduleLeaseTimer();
    } else {
        // A lease that cannot be renewed is ended now, a little before its time, and not left to
        // lapse unnoticed.
        endForExpiredLease();
    }
}

// ---- Assertion and display ----

bool MissionFlow::shouldKeepDisplayAwake() const {
    auto mission = activeMission();
    std::optional<MissionOrigin> origin = mission ? std::optional<MissionOrigin>(mission->origin) : std::nullopt;
    const UserDefaults& defaults = services_.defaults;
    // A mission with origin mcp follows only its own request, and without one lets the display
    // sleep; the user's general setting counts for the others. The policy then weighs this wish
    // against presence, room mode and origin.
    bool requested = origin == MissionOrigin::mcp ? keepDisplayAwakeOverride_.value().value_or(false)
                                                  : defaults.boolForKey("keepDisplayAwakeDuringMission");
    return MissionDisplayPolicy::keepsDisplayAwake(requested, defaults.boolForKey("smartPresenceEnergySavingEnabled"),
                                                   services_.presence.state() == PresenceState::active,
                                                   services_.audio.roomModeActive(), origin);
}

void MissionFlow::setKeepDisplayAwakeDuringMission(bool value) {
    UserDefaults& defaults = services_.defaults;
    bool previous = defaults.boolForKey("keepDisplayAwakeDuringMission");
    // Written before acquiring, because acquireAssertion() reads the setting again to choose the
    // assertion. On a refusal the old value is put back and the failure is shown.
    defaults.set("keepDisplayAwakeDuringMission", value);
    // Without a held assertion there is nothing to try, and the new value simply applies to the
    // next one.
    if (services_.sleepEngine.isAssertionActive() && !acquireAssertion()) {
        defaults.set("keepDisplayAwakeDuringMission", previous);
        displayPolicyFailure_ = localizedString("macOS refused the display assertion, so this setting was not changed.");
        return;
    }
    displayPolicyFailure_ = std::nullopt;
}

// Also used while an assertion is held, to switch its kind to the current display wish.
bool MissionFlow::acquireAssertion() { return services_.sleepEngine.acquireAssertion(shouldKeepDisplayAwake()); }

// Only meaningful right after a failed acquisition, as it reads the engine's latest refusal.
MissionStartRefusal::Case MissionFlow::assertionRefusal() const {
    return services_.sleepEngine.latestRefusal() == platform::PowerAssertionRefusal::descriptorsExhausted
               ? MissionStartRefusal::Case::descriptorsExhausted
               : MissionStartRefusal::Case::sleepAssertionUnavailable;
}

void MissionFlow::refreshAssertion() {
    // Adapts an existing hold and never creates one, so a change of settings or presence cannot
    // keep an idle Mac awake.
    if (services_.sleepEngine.isAssertionActive()) acquireAssertion();
}

// Gives up the hold and the shown session but does not touch the mission in the runtime; ending
// that is up to the caller.
void MissionFlow::releaseMac(bool endManualActivation) {
    if (endManualActivation) services_.appState.isManuallyActivated = false;
    services_.sleepEngine.releaseAssertion();
    services_.rules.deactivate();
    services_.appState.deactivate();
}

// ---- Safety ----

void MissionFlow::setMinimumBatteryPercent(int percent) {
    // Changes one field of the policy in place and keeps the rest. It does not save the archive.
    runtime_.modify([&](MissionRuntime& runtime) {
        SafetyPolicy policy = runtime.policy();
        policy.minimumBatteryPercent = percent;
        runtime.setPolicy(policy);
    });
}

// Measures the running mission against the safety policy and carries out the verdict. Empty means
// there was nothing to judge: no mission, a lease just being settled, or an evaluation that failed
// and stopped the mission.
std::optional<SafetyDecision> MissionFlow::evaluateSafety() {
    if (!activeMission() || settleLapsedLease()) return std::nullopt;
    // Done at each evaluation, because the user may have moved the threshold since the last one
    // and the runtime judges by its own policy.
    setMinimumBatteryPercent(batteryThresholdPercent());
    const UserDefaults& defaults = services_.defaults;
    bool batteryGuarded = AppState::batteryThresholdEnabled(defaults);
    // A guard that is switched off is expressed through the readings: no battery level and not on
    // battery, or nominal thermal pressure. The level is clamped, so a reading of 103 counts as
    // 100.
    auto snapshot = SafetySnapshot::make(
        batteryGuarded ? std::optional<double>(std::clamp(services_.battery.batteryLevel(), 0, 100)) : std::nullopt,
        batteryGuarded && services_.battery.isOnBattery(),
        AppState::thermalProtectionEnabled(defaults)
            ? EnergyPresenceGovernor::thermalPressure(services_.thermal.currentState())
            : ThermalPressure::nominal,
        false);
    std::optional<SafetyDecision> decision;
    Date evaluatedAt = now();
    if (!changeRuntime([&](MissionRuntime& runtime) { decision = runtime.evaluateSafety(snapshot, evaluatedAt); })) {
        // Without a verdict the mission is not allowed to go on unguarded.
        stop("policyEvaluationFailed");
        return std::nullopt;
    }
    // The optional is filled here, because changeRuntime() gave true and so the evaluation ran to
    // its end.
    if (decision->isAbort()) {
        // The rules would otherwise hold the Mac again at their next evaluation.
        if (decision->blocker() == SafetyBlocker::lowBattery) {
            automationSafetyHold_ = AutomationSafetyHold::batteryFloor;
        } else if (decision->blocker() == SafetyBlocker::criticalThermalPressure) {
            automationSafetyHold_ = AutomationSafetyHold::thermalCritical;
        }
        // The runtime has already recorded the abort, so finish() is not called; only the timer,
        // the manual mark, the hold and the rules are left to clear.
        leaseTimer_.invalidate();
        services_.appState.isManuallyActivated = false;
        services_.sleepEngine.releaseAssertion();
        services_.rules.deactivate();
    } else if (decision->isWait()) {
        // Waiting keeps the mission and its assertion and only shows the warning; the first
        // verdict that neither aborts nor waits takes the warning back.
        services_.appState.status = ClamshellStatus::thermalWarning();
    } else {
        services_.appState.clearThermalWarning();
    }
    return decision;
}

}  // namespace zolvat

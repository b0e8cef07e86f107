#include "app/ZolvatController.hpp"

#include <algorithm>
#include <system_error>

#include "base/Files.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/StandardLocations.hpp"
#include "core/missions/MissionDisplayPolicy.hpp"
#include "platform/BootIdentifier.hpp"

namespace zolvat {

namespace {

constexpr const char* kMissionArchiveNotSaved =
    "Mission history could not be saved. The current mission is running in memory only.";

std::filesystem::path applicationFolder(const std::optional<std::filesystem::path>& applicationSupport) {
    auto support = applicationSupport ? applicationSupport : applicationSupportDirectory();
    return support.value_or(temporaryDirectory()) / "Zolvat";
}


}  // namespace

ZolvatController* ZolvatController::lock(const WeakSelf& weak) {
    auto self = weak.lock();
    return self ? *self : nullptr;
}

ZolvatController::ZolvatController(ZolvatControllerEnvironment environment)
    : loop_(environment.mainLoop),
      defaults_(environment.defaults),
      services_(environment.services),
      powerAssertions_(environment.powerAssertions),
      selfToken_(std::make_shared<ZolvatController*>(this)),
      missionStore_(applicationFolder(environment.applicationSupportDirectory) / "mission-runtime.json"),
      missionArchiveWriter_(loop_, "mission archive", [store = &missionStore_](const std::string& bytes) { store->write(bytes); }) {
    std::filesystem::path folder = applicationFolder(environment.applicationSupportDirectory);
    try {
        // Earlier runs created the folder with the umask, and every store in it refuses a folder
        // others can enter; it is ours, so it is tightened before anything in it is read.
        Files::restrictDirectoryToOwner(folder);
    } catch (const std::system_error&) {
        // Left as it is: the stores inside refuse it and say so.
    }
    appState_ = std::make_unique<AppState>(loop_.clock(), defaults_, folder / "Preferences");
    sleepEngine_ = std::make_unique<SleepEngine>(environment.powerAssertions, environment.registry);
    displayDetector_ = services_.makeDisplayDetector();
    displayBrightnessMonitor_ = services_.makeDisplayBrightnessMonitor(platform::currentBootIdentifier());
    presenceMonitor_ = services_.makePresenceMonitor();
    thermalMonitor_ = services_.makeThermalMonitor();
    batteryMonitor_ = services_.makeBatteryMonitor();
    audioRouter_ = services_.makeAudioRouter(platform::currentBootIdentifier());
    hookRunner_ = services_.makeHookRunner();
    hardwareHelper_ = services_.makeHardwareHelperManager();
    telemetryRecorder_ = services_.makeTelemetryRecorder();
    peripheralMonitor_ = services_.makePeripheralMonitor();
    externalPowerMQTT_ = services_.makeExternalPowerMQTTManager();
    supportLog_ = std::make_unique<SupportLogRecorder>(folder / "support-events.json");
    companionService_ = services_.makeCompanionService();
    systemActionHandoff_ = std::make_unique<SentinelSystemActionHandoffRunner>(
        loop_, services_.makeSystemActionConfirmationMonitor(), services_.makeSystemActionExecutor(),
        SentinelSystemActionHandoffRunnerHost{
            [this](const SentinelSystemActionReceipt& receipt) { keepSystemActionReceipt(receipt); },
            [this](bool endManualActivation) { releaseMissionForSystemAction(endManualActivation); }});

    try {
        missionRuntime_ = missionStore_.load();
    } catch (const std::exception&) {
        missionRuntime_ = MissionRuntime(SafetyPolicy{static_cast<double>(kDefaultBatteryThresholdPercent), true});
        try {
            auto moved = missionStore_.quarantineArchive();
            std::string text = localizedString("A damaged mission archive was preserved as %@.");
            text.replace(text.find("%@"), 2, moved.filename().string());
            missionPersistenceWarning_ = text;
        } catch (const std::exception&) {
            missionPersistenceWarning_ =
                localizedString("Mission history could not be read. New writes are blocked to protect it.");
            missionPersistenceBlocked_ = true;
        }
    }

    ruleEngine_ = services_.makeRuleEngine(*appState_, *this);
    energyPresence_ = std::make_unique<EnergyPresenceGovernor>(EnergyPresenceGovernorServices{
        defaults_, *batteryMonitor_, *thermalMonitor_, *presenceMonitor_, *audioRouter_, *displayBrightnessMonitor_,
        *telemetryRecorder_, *hardwareHelper_});
    mcpToolProvider_ = std::make_unique<ZolvatMCPToolProvider>(*this, loop_, services_);
    companionRequests_ = std::make_unique<ZolvatCompanionRequestHandler>(*this, *companionService_, powerAssertions_);
}

ZolvatController::~ZolvatController() {
    // Callbacks still held by services find the controller gone from here on.
    selfToken_.reset();
}

// ---- Start and termination ----

void ZolvatController::start() {
    if (isStarted_) return;
    isStarted_ = true;
    recordSupportEvent(SupportEventCode::appStarted);
    mcpToolProvider_->startBridge();
    hardwareHelper_->refreshSuiteStatus();

    WeakSelf weak = weakSelf();
    displayBrightnessMonitor_->start([weak](int readable, int controlled, bool topologyChanged) {
        auto* self = lock(weak);
        if (!self) return;
        self->hardwareHelper_->recordDisplayProbe(readable, controlled, topologyChanged);
        self->applyPresenceDimming();
        if (topologyChanged) self->peripheralMonitor_->refreshInventory(self->now());
    });
    presenceMonitor_->start([weak](PresenceState) {
        if (auto* self = lock(weak)) self->handlePresenceChange();
    });
    applyPresenceDimming();
    restoreAfterRelaunch();
    ruleEngine_->start();
    thermalMonitor_->start([weak](int) {
        if (auto* self = lock(weak)) self->evaluateSafetyPolicy();
    });
    batteryMonitor_->start(
        batteryThresholdPercent(),
        [weak](int, bool) {
            if (auto* self = lock(weak)) self->evaluateSafetyPolicy();
        },
        energyProfileInterval());
    telemetryRecorder_->start(*batteryMonitor_, *thermalMonitor_, energyProfileInterval());
    peripheralMonitor_->start([weak]() -> std::optional<UUID> {
        auto* self = lock(weak);
        if (!self) return std::nullopt;
        auto mission = self->activeMission();
        return mission ? std::optional<UUID>(mission->id) : std::nullopt;
    });
    hardwareHelper_->startSampling(
        [weak](const std::vector<TelemetrySample>& samples) {
            if (auto* self = lock(weak)) self->telemetryRecorder_->appendSamples(samples);
        },
        energyProfileInterval());
    externalPowerMQTT_->start(
        [weak](const TelemetrySample& sample) {
            if (auto* self = lock(weak)) self->telemetryRecorder_->appendSample(sample);
        },
        [weak]() -> std::optional<HomeAssistantStatusSnapshot> {
            auto* self = lock(weak);
            return self ? self->homeAssistantStatusSnapshot() : std::nullopt;
        });
    updateEnergyGuardian();
    lastLidState_ = sleepEngine_->readClamshellState();
    appState_->isLidClosed = lastLidState_.value();
    lidCheckTimer_ = loop_.scheduleTimer(Seconds(2), TimerRepeat::repeating, [weak] {
        if (auto* self = lock(weak)) self->checkLidState();
    });
    appState_->isExternalDisplayConnected = displayDetector_->isExternalDisplayConnected();
}

void ZolvatController::applicationTerminated() {
    if (!isStarted_) return;
    isStarted_ = false;
    recordSupportEvent(SupportEventCode::appStopped);
    mcpToolProvider_->stopBridge();
    appState_->companionPairingEnabled = false;
    companionService_->stop();
    if (sentinelMonitor_) abortSentinelMission("applicationTerminated");
    resolvePendingSystemAction();
    ruleEngine_->stop();
    // Asks every hook process to end; the runner does not wait for them to exit.
    hookRunner_->terminateAll();
    releaseSleepAssertion();
    thermalMonitor_->stop();
    batteryMonitor_->stop();
    telemetryRecorder_->cancelRecording();
    telemetryRecorder_->save();
    peripheralMonitor_->stop();
    hardwareHelper_->stop();
    externalPowerMQTT_->stop();
    retireSentinelMonitor();
    audioRouter_->restoreRoomSilence();
    presenceMonitor_->setRapidWakeDetection(false);
    // Dimmed displays are given back whatever the presence: a sleeping display or an inactive
    // session would otherwise hold the restore back, and nothing is left to do it after quitting.
    displayBrightnessMonitor_->applyAutomaticPolicy(false, PresenceState::active);
    displayBrightnessMonitor_->stop();
    presenceMonitor_->stop();
    lidCheckTimer_.invalidate();
    leaseTimer_.invalidate();
    systemActionHandoff_->stop();
}

void ZolvatController::restoreAfterRelaunch() {
    auto mission = activeMission();
    if (!mission) return;
    if (!mission->lease || now() >= mission->lease->expiresAt) {
        finishMission("expiredLease");
        return;
    }
    switch (mission->origin) {
        case MissionOrigin::automation: return;  // the rule engine renews or ends it
        case MissionOrigin::sentinel: finishMission("sentinelObserverContextUnavailableAfterRelaunch"); return;
        default: break;
    }
    appState_->isManuallyActivated = true;
    if (sleepEngine_->acquireAssertion(shouldKeepDisplayAwake())) {
        appState_->activate();
        scheduleLeaseTimer();
    } else {
        appState_->isManuallyActivated = false;
        finishMission("sleepAssertionUnavailable");
    }
}

void ZolvatController::releaseSleepAssertion() { sleepEngine_->releaseAssertion(); }

std::optional<HomeAssistantStatusSnapshot> ZolvatController::homeAssistantStatusSnapshot() const {
    Date capturedAt = now();
    int thermal = thermalMonitor_->currentState();
    auto thermalState = thermal >= 0 && thermal <= 3 ? static_cast<HomeAssistantThermalState>(thermal)
                                                     : HomeAssistantThermalState::serious;
    HomeAssistantPresenceState presence = HomeAssistantPresenceState::unavailable;
    switch (presenceMonitor_->state()) {
        case PresenceState::active: presence = HomeAssistantPresenceState::active; break;
        case PresenceState::idle: presence = HomeAssistantPresenceState::idle; break;
        case PresenceState::away: presence = HomeAssistantPresenceState::away; break;
        default: break;
    }
    const PeripheralTimeline& timeline = peripheralMonitor_->timeline();
    std::int64_t displays = 0;
    if (timeline.latestSnapshot()) {
        displays = timeline.latestSnapshot()->observation(PeripheralKind::display).count.value_or(0);
    }
    auto events = static_cast<std::int64_t>(timeline.events().size());
    try {
        return HomeAssistantStatusSnapshot::make(capturedAt, activeMission().has_value(), batteryMonitor_->batteryLevel(),
                                                 batteryMonitor_->isOnBattery(), thermalState, presence,
                                                 std::min<std::int64_t>(displays, 64), std::min<std::int64_t>(events, 512),
                                                 now());
    } catch (const HomeAssistantStatusError&) {
        return std::nullopt;
    }
}

// ---- Missions ----

std::optional<Mission> ZolvatController::activeMission() const {
    const Mission* mission = missionRuntime_.value().activeMission();
    return mission ? std::optional<Mission>(*mission) : std::nullopt;
}

bool ZolvatController::hasPendingSystemAction() const {
    return systemActionHandoff_->isPending();
}

int ZolvatController::batteryThresholdPercent() const {
    std::int64_t stored = defaults_.integerForKey("batteryThresholdPercent");
    return stored == 0 ? kDefaultBatteryThresholdPercent : static_cast<int>(stored);
}

double ZolvatController::energyProfileInterval() const { return energyPresence_->energyProfileIntervalSeconds(); }

void ZolvatController::recordSupportEvent(SupportEventCode code) { supportLog_->record(code, now()); }

bool ZolvatController::changeRuntime(const std::function<void(MissionRuntime&)>& change) {
    MissionRuntime copy = missionRuntime_.value();
    try {
        change(copy);
    } catch (const std::exception&) {
        return false;
    }
    missionRuntime_ = std::move(copy);
    return true;
}

std::optional<MissionStartRefusal> ZolvatController::startMission(std::int64_t durationMinutes, MissionOrigin origin,
                                                                  std::optional<std::string> name,
                                                                  std::optional<bool> keepDisplayAwake) {
    using Case = MissionStartRefusal::Case;
    if (hasPendingSystemAction()) return MissionStartRefusal::of(Case::pendingSystemAction);
    // Compared as unsigned, so a negative duration is refused as well.
    if (static_cast<std::uint64_t>(durationMinutes) > kMaximumMissionMinutes) {
        recordSupportEvent(SupportEventCode::missionStartFailed);
        return MissionStartRefusal::of(Case::invalidDuration);
    }
    if (AppState::batteryThresholdEnabled(defaults_) && batteryMonitor_->isOnBattery()) {
        int threshold = batteryThresholdPercent();
        int level = batteryMonitor_->batteryLevel();
        if (level <= threshold) {
            recordSupportEvent(SupportEventCode::missionStartFailed);
            return MissionStartRefusal::batteryFloor(threshold, level);
        }
    }
    if (AppState::thermalProtectionEnabled(defaults_) && thermalMonitor_->isCritical()) {
        recordSupportEvent(SupportEventCode::missionStartFailed);
        return MissionStartRefusal::of(Case::thermalCritical);
    }
    if (origin != MissionOrigin::automation) automationSuppressedUntilRulesClear_ = false;

    Date start = now();
    bool untilStopped = durationMinutes == 0;
    Seconds leaseDuration = untilStopped ? Seconds(kRollingLeaseSeconds) : Seconds(Minutes(durationMinutes));
    MissionLeaseMode mode = untilStopped ? MissionLeaseMode::rollingUntilStopped : MissionLeaseMode::fixed;
    bool extending = activeMission().has_value();
    bool started = extending ? changeRuntime([&](MissionRuntime& runtime) {
        runtime.renewLease(start, leaseDuration, mode);
    })
                                   : changeRuntime([&](MissionRuntime& runtime) {
                                         runtime.startMission(name.value_or(localizedString("Manual mission")), origin,
                                                              start, leaseDuration, mode);
                                     });
    if (!started) {
        recordSupportEvent(SupportEventCode::missionStartFailed);
        return MissionStartRefusal::of(Case::runtimeUnavailable);
    }

    appState_->isManuallyActivated = true;
    missionKeepDisplayAwakeOverride_ = origin == MissionOrigin::mcp ? keepDisplayAwake : std::nullopt;
    if (!sleepEngine_->acquireAssertion(shouldKeepDisplayAwake())) {
        appState_->isManuallyActivated = false;
        missionKeepDisplayAwakeOverride_ = std::nullopt;
        changeRuntime([&](MissionRuntime& runtime) { runtime.abortMission(start, "sleepAssertionUnavailable"); });
        if (extending) {
            // The extended mission has ended: its assertion, session and lease timer go with it,
            // so nothing stays held or shown active without a mission.
            leaseTimer_.invalidate();
            releaseSleepAssertion();
            appState_->deactivate();
        }
        persistMissionArchive();
        recordSupportEvent(SupportEventCode::missionStartFailed);
        return MissionStartRefusal::of(Case::sleepAssertionUnavailable);
    }

    appState_->activate();
    scheduleLeaseTimer();
    persistMissionArchive();
    recordSupportEvent(SupportEventCode::missionStarted);
    if (auto mission = activeMission()) companionService_->notifyMissionChange(mission->id);
    return std::nullopt;
}

std::optional<MissionStartRefusal> ZolvatController::startPrivateWork(std::int64_t durationMinutes) {
    if (activeMission()) return MissionStartRefusal::of(MissionStartRefusal::Case::missionAlreadyActive);
    return startMission(durationMinutes, MissionOrigin::privateWork, localizedString("Private Work"));
}

void ZolvatController::finishMission(std::optional<std::string> reason) {
    leaseTimer_.invalidate();
    auto mission = activeMission();
    Date end = now();
    changeRuntime([&](MissionRuntime& runtime) {
        if (reason) {
            runtime.abortMission(end, *reason);
        } else if (mission && (mission->state == MissionState::running || mission->state == MissionState::waiting)) {
            runtime.completeMission(end);
        } else {
            runtime.abortMission(end, "userRequestedStop");
        }
    });
    persistMissionArchive();
    recordSupportEvent(SupportEventCode::missionEnded);
    missionKeepDisplayAwakeOverride_ = std::nullopt;
    if (mission) companionService_->notifyMissionChange(mission->id);
}

void ZolvatController::stopMission(const std::string& reason) {
    // A pending system action and an armed sentinel answer a stop themselves.
    if (hasPendingSystemAction()) {
        resolvePendingSystemAction();
        return;
    }
    if (sentinelMonitor_) {
        abortSentinelMission(reason);
        return;
    }
    auto mission = activeMission();
    if (!appState_->activeRuleIDs.value().empty() || (mission && mission->origin == MissionOrigin::automation)) {
        automationSuppressedUntilRulesClear_ = true;
    }
    finishMission(reason);
    releaseSleepAssertion();
    ruleEngine_->deactivate();
}

void ZolvatController::endMission() {
    auto mission = activeMission();
    if (!mission && !sleepEngine_->isAssertionActive()) return;
    if (!appState_->activeRuleIDs.value().empty() || (mission && mission->origin == MissionOrigin::automation)) {
        automationSuppressedUntilRulesClear_ = true;
    }
    appState_->isManuallyActivated = false;
    finishMission();
    releaseSleepAssertion();
    appState_->deactivate();
    ruleEngine_->requestEvaluation();
}

bool ZolvatController::persistMissionArchive() {
    if (missionPersistenceBlocked_) return false;
    const MissionRuntime& runtime = missionRuntime_.value();
    if (missionArchiveWriter_.saveAndWait([&] { return MissionArchiveStore::encode(runtime); })) return true;
    missionPersistenceWarning_ = localizedString(kMissionArchiveNotSaved);
    return false;
}

void ZolvatController::persistMissionArchiveInBackground() {
    if (missionPersistenceBlocked_) return;
    // The copy is what the writer's thread encodes while the loop goes on changing the runtime.
    missionArchiveWriter_.save([runtime = missionRuntime_.value()] { return MissionArchiveStore::encode(runtime); },
                               [weak = weakSelf()](bool saved) {
                                   auto* self = lock(weak);
                                   if (!self || saved) return;
                                   self->missionPersistenceWarning_ = localizedString(kMissionArchiveNotSaved);
                               });
}

void ZolvatController::scheduleLeaseTimer() {
    leaseTimer_.invalidate();
    auto mission = activeMission();
    if (!mission || !mission->lease) return;
    bool rolling = mission->leaseMode == MissionLeaseMode::rollingUntilStopped;
    Date fireAt = rolling ? mission->lease->expiresAt - kRollingRenewalLeadSeconds : mission->lease->expiresAt;
    double delay = std::max(0.1, fireAt.timeIntervalSince(now()));
    WeakSelf weak = weakSelf();
    if (rolling) {
        UUID missionID = mission->id;
        leaseTimer_ = loop_.scheduleTimer(Seconds(delay), TimerRepeat::once, [weak, missionID] {
            if (auto* self = lock(weak)) self->handleLeaseExpiry(missionID);
        });
    } else {
        leaseTimer_ = loop_.scheduleTimer(Seconds(delay), TimerRepeat::once, [weak] {
            if (auto* self = lock(weak)) self->handleFixedLeaseExpiry();
        });
    }
}

void ZolvatController::handleLeaseExpiry(const UUID& missionID) {
    auto mission = activeMission();
    if (!mission || mission->id != missionID) return;
    if (mission->leaseMode != MissionLeaseMode::rollingUntilStopped || !appState_->isManuallyActivated) return;
    Date renewal = now();
    if (changeRuntime([&](MissionRuntime& runtime) {
            runtime.renewLease(renewal, Seconds(kRollingLeaseSeconds), MissionLeaseMode::rollingUntilStopped);
        })) {
        persistMissionArchive();
        scheduleLeaseTimer();
    } else {
        appState_->isManuallyActivated = false;
        stopMission("expiredLease");
    }
}

void ZolvatController::handleFixedLeaseExpiry() {
    appState_->isManuallyActivated = false;
    stopMission("expiredLease");
}

bool ZolvatController::shouldKeepDisplayAwake() const {
    auto mission = activeMission();
    std::optional<MissionOrigin> origin = mission ? std::optional<MissionOrigin>(mission->origin) : std::nullopt;
    bool requested = origin == MissionOrigin::mcp ? missionKeepDisplayAwakeOverride_.value().value_or(false)
                                                  : defaults_.boolForKey("keepDisplayAwakeDuringMission");
    return MissionDisplayPolicy::keepsDisplayAwake(requested, defaults_.boolForKey("smartPresenceEnergySavingEnabled"),
                                                   presenceMonitor_->state() == PresenceState::active,
                                                   audioRouter_->roomModeActive(), origin);
}

void ZolvatController::setKeepDisplayAwakeDuringMission(bool value) {
    bool previous = defaults_.boolForKey("keepDisplayAwakeDuringMission");
    defaults_.set("keepDisplayAwakeDuringMission", value);
    if (sleepEngine_->isAssertionActive() && !sleepEngine_->acquireAssertion(shouldKeepDisplayAwake())) {
        defaults_.set("keepDisplayAwakeDuringMission", previous);
        displayPolicyFailure_ = localizedString("macOS refused the display assertion, so this setting was not changed.");
        return;
    }
    displayPolicyFailure_ = std::nullopt;
}

bool ZolvatController::clearMissionHistory() {
    if (hasPendingSystemAction()) return false;
    MissionRuntime kept = missionRuntime_.value();
    if (!changeRuntime([](MissionRuntime& runtime) { runtime.clearHistory(); })) return false;
    if (persistMissionArchive()) return true;
    missionRuntime_ = std::move(kept);
    return false;
}

// ---- Safety, energy and presence ----

void ZolvatController::evaluateSafetyPolicy() {
    updateEnergyGuardian();
    if (!activeMission()) return;
    missionRuntime_.modify([&](MissionRuntime& runtime) {
        SafetyPolicy policy = runtime.policy();
        policy.minimumBatteryPercent = batteryThresholdPercent();
        runtime.setPolicy(policy);
    });
    bool batteryGuarded = AppState::batteryThresholdEnabled(defaults_);
    auto snapshot = SafetySnapshot::make(
        batteryGuarded ? std::optional<double>(std::clamp(batteryMonitor_->batteryLevel(), 0, 100)) : std::nullopt,
        batteryGuarded && batteryMonitor_->isOnBattery(),
        AppState::thermalProtectionEnabled(defaults_)
            ? EnergyPresenceGovernor::thermalPressure(thermalMonitor_->currentState())
            : ThermalPressure::nominal,
        false);
    std::optional<SafetyDecision> decision;
    Date evaluatedAt = now();
    if (!changeRuntime([&](MissionRuntime& runtime) { decision = runtime.evaluateSafety(snapshot, evaluatedAt); })) {
        stopMission("policyEvaluationFailed");
        return;
    }
    if (decision->isAbort()) {
        leaseTimer_.invalidate();
        appState_->isManuallyActivated = false;
        releaseSleepAssertion();
        ruleEngine_->deactivate();
        if (sentinelMonitor_) {
            if (sentinelSession_.value() && !sentinelSession_.value()->isTerminal()) {
                SentinelMonitoringSession copy = *sentinelSession_.value();
                try {
                    copy.abort("sentinelSafetyPolicyAborted", evaluatedAt);
                    sentinelSession_ = std::move(copy);
                } catch (const std::exception&) {
                    // The runtime has ended the mission all the same.
                }
                archiveSentinelReceipt();
            }
            retireSentinelMonitor();
        }
    } else if (decision->isWait()) {
        appState_->status = ClamshellStatus::thermalWarning();
    } else {
        appState_->clearThermalWarning();
    }
    persistMissionArchiveInBackground();
}

void ZolvatController::setEnergyProfile(EnergyProfile profile) {
    AppState::setEnergyProfile(defaults_, profile);
    recordSupportEvent(SupportEventCode::energyProfileChanged);
    defaults_.set("batteryThresholdEnabled", true);
    int floor = EnergyPresenceGovernor::batteryFloorPercent(profile);
    defaults_.set("batteryThresholdPercent", floor);
    missionRuntime_.modify([&](MissionRuntime& runtime) {
        SafetyPolicy policy = runtime.policy();
        policy.minimumBatteryPercent = floor;
        runtime.setPolicy(policy);
    });
    if (batteryMonitor_->thresholdPercent() != floor) batteryMonitor_->setThresholdPercent(floor);
    if (batteryMonitor_->recoveryMarginPercent() != 5) batteryMonitor_->setRecoveryMarginPercent(5);
    energyPresence_->resetGuardian(floor);
    updateEnergyGuardian();
    persistMissionArchive();
    evaluateSafetyPolicy();
}

void ZolvatController::updateEnergyGuardian() { energyPresence_->update(); }

void ZolvatController::applyPresenceDimming() { energyPresence_->applyPresenceDimming(); }

void ZolvatController::releaseRoomModeOnPresence() {
    if (audioRouter_->roomModeActive() && presenceMonitor_->state() == PresenceState::active) {
        audioRouter_->restoreRoomSilence();
        presenceMonitor_->setRapidWakeDetection(false);
    }
}

void ZolvatController::setRoomMode(bool on) {
    if (on) {
        if (!audioRouter_->activateRoomSilence()) return;
    } else {
        // A failed restore leaves the router in its recovery state; the rest still follows.
        audioRouter_->restoreRoomSilence();
    }
    presenceMonitor_->setRapidWakeDetection(on);
    updateEnergyGuardian();
    if (sleepEngine_->isAssertionActive()) sleepEngine_->acquireAssertion(shouldKeepDisplayAwake());
    applyPresenceDimming();
}

void ZolvatController::handlePresenceChange() {
    releaseRoomModeOnPresence();
    updateEnergyGuardian();
    if (sleepEngine_->isAssertionActive()) sleepEngine_->acquireAssertion(shouldKeepDisplayAwake());
    applyPresenceDimming();
}

// ---- Lid and rules ----

void ZolvatController::checkLidState() {
    bool closed = sleepEngine_->readClamshellState();
    if (closed == lastLidState_) return;
    lastLidState_ = closed;
    appState_->isLidClosed = closed;
    if (closed) {
        handleLidClosed();
    } else {
        handleLidOpened();
    }
}

void ZolvatController::runLidHooks(LidEvent event) {
    // A task of its own: the hook list is read when it runs, and lid handling never waits for
    // the hooks.
    WeakSelf weak = weakSelf();
    loop_.post([weak, event] {
        if (auto* self = lock(weak)) self->hookRunner_->runHooks(self->appState_->hooks.value(), event);
    });
}

void ZolvatController::handleLidClosed() {
    runLidHooks(LidEvent::lidClose);
    if (AppState::audioSwitchEnabled(defaults_)) {
        if (auto deviceUID = defaults_.stringForKey("clamshellAudioDeviceUID")) {
            audioRouter_->switchOutputDevice(*deviceUID);
        }
    }
    if (AppState::autoActivateOnLidClose(defaults_) && !appState_->isManuallyActivated) {
        // A refusal (battery floor, thermal state, pending action) leaves the lid change done.
        startMission(0, MissionOrigin::system);
    }
}

void ZolvatController::handleLidOpened() {
    runLidHooks(LidEvent::lidOpen);
    if (AppState::audioSwitchEnabled(defaults_)) {
        if (auto previous = audioRouter_->previousDeviceUID()) {
            audioRouter_->switchOutputDevice(*previous);
            audioRouter_->clearPreviousDeviceUID();
        }
    }
}

void ZolvatController::ruleEngineDidUpdate(bool anyRuleActive) {
    if (hasPendingSystemAction()) return;
    if (!anyRuleActive) {
        automationSuppressedUntilRulesClear_ = false;
        if (!appState_->isManuallyActivated && (activeMission() || sleepEngine_->isAssertionActive())) {
            finishMission();
            releaseSleepAssertion();
            appState_->deactivate();
        }
        return;
    }
    if (automationSuppressedUntilRulesClear_ || appState_->isManuallyActivated) return;
    Date evaluatedAt = now();
    bool changed = false;
    if (activeMission()) {
        changed = changeRuntime([&](MissionRuntime& runtime) { runtime.renewLease(evaluatedAt, Seconds(120)); });
    } else {
        std::string name;
        for (const auto& rule : appState_->rules.value()) {
            if (!appState_->activeRuleIDs.value().contains(rule.id)) continue;
            if (!name.empty()) name += ", ";
            name += rule.name;
        }
        if (name.empty()) name = localizedString("Automation mission");
        changed = changeRuntime([&](MissionRuntime& runtime) {
            runtime.startMission(name, MissionOrigin::automation, evaluatedAt, Seconds(120), MissionLeaseMode::fixed);
        });
    }
    if (!changed) return;
    if (!sleepEngine_->isAssertionActive()) {
        if (!sleepEngine_->acquireAssertion(shouldKeepDisplayAwake())) {
            finishMission("sleepAssertionUnavailable");
            return;
        }
        appState_->activate();
    }
    scheduleLeaseTimer();
    persistMissionArchive();
    if (auto mission = activeMission()) companionService_->notifyMissionChange(mission->id);
}

}  // namespace zolvat

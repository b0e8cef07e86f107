#include "app/ZolvatController.hpp"

#include <algorithm>
#include <future>
#include <system_error>

#include "app/sentinel/SentinelDesktopNotices.hpp"
#include "app/settings/GeneralSettingsView.hpp"
#include "base/Files.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/StandardLocations.hpp"
#include "platform/BootIdentifier.hpp"

namespace zolvat {

namespace {

constexpr const char* kMissionArchiveName = "mission-runtime.json";
// A sentinel's sleep or shutdown handoff while it is pending, for the next launch to end.
constexpr const char* kPendingSystemActionName = "sentinel-system-action-pending.json";
constexpr const char* kArmedSentinelPlanName = "sentinel-armed-plan.json";

std::filesystem::path applicationFolder(const std::optional<std::filesystem::path>& applicationSupport) {
    auto support = applicationSupport ? applicationSupport : applicationSupportDirectory();
    return support.value_or(temporaryDirectory()) / "Zolvat";
}

void restrictToOwner(const std::filesystem::path& folder) {
    try {
        // Earlier runs created the folder with the umask, and every store in it refuses a folder
        // others can enter; it is ours, so it is tightened before anything in it is read.
        Files::restrictDirectoryToOwner(folder);
    } catch (const std::system_error&) {
        // Left as it is: the stores inside refuse it and say so.
    }
}

}  // namespace

ZolvatController* ZolvatController::lock(const WeakSelf& weak) {
    auto self = weak.lock();
    return self ? *self : nullptr;
}

std::optional<std::string> ZolvatController::settingsFileWarningText(const std::optional<UserDefaultsRecovery>& recovery) {
    if (!recovery) return std::nullopt;
    if (recovery->outcome == UserDefaultsRecovery::Outcome::leftInPlace) {
        return localizedFormat(
            "Settings could not be read from %@: %@. The file is kept as it is; changes apply until Zolvat quits and are not saved.",
            {recovery->file.string(), recovery->reason});
    }
    std::string text = localizedFormat("Damaged settings were preserved as %@. The settings that could be read were kept.",
                                       {recovery->preservedAt.string()});
    if (!recovery->setAsideKeys.empty()) {
        std::string keys;
        for (const auto& key : recovery->setAsideKeys) keys += (keys.empty() ? "" : ", ") + key;
        text += " " + localizedFormat("These could not be read and were left out: %@.", {keys});
    }
    return text;
}

ZolvatController::ZolvatController(ZolvatControllerEnvironment environment)
    : loop_(environment.mainLoop),
      defaults_(environment.defaults),
      services_(environment.services),
      powerAssertions_(environment.powerAssertions),
      workspace_(environment.workspace),
      selfToken_(std::make_shared<ZolvatController*>(this)) {
    std::filesystem::path folder = applicationFolder(environment.applicationSupportDirectory);
    restrictToOwner(folder);
    appState_ = std::make_unique<AppState>(loop_.clock(), defaults_, folder / "Preferences");
    settingsFileWarning_ = settingsFileWarningText(defaults_.recovery());
    // A lid choice lost with a damaged file is not replaced by the default that holds a closed
    // laptop awake: it is stored off, where the person sees it and can turn it on.
    if (const auto& recovery = defaults_.recovery(); recovery &&
        recovery->outcome == UserDefaultsRecovery::Outcome::preserved && !defaults_.objectForKey("autoActivateOnLidClose")) {
        defaults_.set("autoActivateOnLidClose", false);
    }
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
            [this](const SentinelSystemActionReceipt& receipt) { missionFlow_->keepSystemActionReceipt(receipt); },
            [this](bool endManualActivation) { missionFlow_->releaseMac(endManualActivation); }},
        folder / kPendingSystemActionName);

    ruleEngine_ = services_.makeRuleEngine(*appState_, *this);
    missionFlow_ = std::make_unique<MissionFlow>(
        MissionFlowServices{loop_, defaults_, *appState_, *sleepEngine_, *batteryMonitor_, *thermalMonitor_,
                            *presenceMonitor_, *audioRouter_, *companionService_, *supportLog_, *ruleEngine_},
        static_cast<MissionFlowHost&>(*this), folder / kMissionArchiveName, environment.readStoredMissions);
    sentinels_ = std::make_unique<SentinelMissionSupervisor>(SentinelMissionSupervisorServices{
        loop_, *missionFlow_, *appState_, *systemActionHandoff_, services_.userNotificationCenter(),
        [&services = services_](const AuthorizedSentinelPlan& plan, SentinelObservationHandlers handlers) {
            return services.makeSentinelObservationMonitor(plan, std::move(handlers));
        },
        folder / kArmedSentinelPlanName});
    sentinelNotices_ = std::make_unique<SentinelDesktopNotices>(loop_, services_.userNotificationCenter(),
                                                                sentinels_->session(), *systemActionHandoff_);
    energyPresence_ = std::make_unique<EnergyPresenceGovernor>(EnergyPresenceGovernorServices{
        defaults_, *batteryMonitor_, *thermalMonitor_, *presenceMonitor_, *audioRouter_, *displayBrightnessMonitor_,
        *telemetryRecorder_, *hardwareHelper_});
    mcpToolProvider_ = std::make_unique<ZolvatMCPToolProvider>(ZolvatMCPToolProviderServices{
        loop_, *appState_, *missionFlow_, *telemetryRecorder_, *hardwareHelper_,
        [this](EnergyProfile profile) { return setEnergyProfile(profile); },
        [&services = services_](MCPBridgeToolProvider toolProvider) {
            return services.makeMCPBridgeServer(std::move(toolProvider));
        }});
    approvalNotices_ = std::make_unique<MCPApprovalNotices>(
        loop_, services_.userNotificationCenter(),
        [this](const ZolvatMCPMutationChallenge& challenge) {
            std::optional<std::string> missionName;
            const auto* stop = std::get_if<ZolvatMCPToolArguments::StopMission>(&challenge.call.arguments.value);
            if (const auto mission = activeMission(); stop && mission && mission->id == stop->missionID) {
                missionName = mission->name;
            }
            return GeneralSettingsView::mcpActionDescription(challenge, missionName);
        },
        MCPApprovalNotices::Answers{[this] { approvePendingMCPMutation(); }, [this] { denyPendingMCPMutation(); },
                                    [this] {
                                        if (approvalCardOpener_) approvalCardOpener_();
                                    }});
    // Told while the slot changes: the notice waits for the loop.
    approvalNoticeWatch_ = std::make_unique<ObservationScope>([weak = weakSelf(), &loop = loop_] {
        loop.post([weak] {
            if (auto* self = lock(weak)) self->showApprovalNotice();
        });
    });
    showApprovalNotice();
    companionRequests_ = std::make_unique<ZolvatCompanionRequestHandler>(ZolvatCompanionRequestHandlerServices{
        loop_.clock(), *missionFlow_, *batteryMonitor_, defaults_, mcpToolProvider_->pendingChallenge(),
        *companionService_, powerAssertions_});
}

MissionFlow::ReadStoredRuntime ZolvatController::readStoredMissionsInAdvance(
    const std::optional<std::filesystem::path>& applicationSupport) {
    auto read = std::make_shared<std::future<MissionRuntime>>(
        std::async(std::launch::async, [folder = applicationFolder(applicationSupport)] {
            restrictToOwner(folder);
            return MissionArchiveStore(folder / kMissionArchiveName).load();
        }));
    return [read] { return read->get(); };
}

void ZolvatController::showApprovalNotice() {
    approvalNotices_->show(approvalNoticeWatch_->track([this] { return mcpToolProvider_->pendingChallenge().value(); }));
}

ZolvatController::~ZolvatController() {
    // Callbacks still held by services find the controller gone from here on.
    selfToken_.reset();
    if (powerOffObserver_) workspace_->removeObserver(*powerOffObserver_);
}

// ---- Start and termination ----

void ZolvatController::start() {
    if (isStarted_) return;
    isStarted_ = true;
    recordSupportEvent(SupportEventCode::appStarted);
    if (defaults_.recovery()) recordSupportEvent(SupportEventCode::settingsFileRecovered);
    mcpToolProvider_->startBridge();
    hardwareHelper_->refreshSuiteStatus();

    WeakSelf weak = weakSelf();
    // The person's presence is read first: the brightness monitor's first probe applies the
    // dimming policy, and a display a killed run left dimmed while the person is still away would
    // otherwise be given back for the default presence and dimmed again a moment later.
    presenceMonitor_->start([weak](PresenceState) {
        if (auto* self = lock(weak)) self->handlePresenceChange();
    });
    displayBrightnessMonitor_->start([weak](int readable, int controlled, bool topologyChanged) {
        auto* self = lock(weak);
        if (!self) return;
        self->hardwareHelper_->recordDisplayProbe(readable, controlled, topologyChanged);
        self->applyPresenceDimming();
        if (topologyChanged) self->peripheralMonitor_->refreshInventory(self->now());
    });
    applyPresenceDimming();
    restoreAfterRelaunch();
    // A handoff the last run left pending (it was killed) ends with its receipt.
    systemActionHandoff_->recordLeftOverHandoff();
    ruleEngine_->start();
    thermalMonitor_->setCriticalResponse([weak] {
        auto* self = lock(weak);
        if (self == nullptr || !self->activeMission()) return ThermalCriticalResponse::holdsNothing;
        return AppState::thermalProtectionEnabled(self->defaults_) ? ThermalCriticalResponse::releasesSleepPrevention
                                                                   : ThermalCriticalResponse::keepsSleepPrevention;
    });
    thermalMonitor_->start([weak](int) {
        if (auto* self = lock(weak)) self->followSafetyReadings();
    });
    batteryMonitor_->setLowBatteryResponse([weak] {
        auto* self = lock(weak);
        if (self == nullptr || !self->activeMission()) return LowBatteryResponse::holdsNothing;
        return AppState::batteryThresholdEnabled(self->defaults_) ? LowBatteryResponse::releasesSleepPrevention
                                                                  : LowBatteryResponse::keepsSleepPrevention;
    });
    batteryMonitor_->start(
        batteryThresholdPercent(),
        [weak](int, bool) {
            if (auto* self = lock(weak)) self->followSafetyReadings();
        },
        energyProfileInterval());
    // A floor set in the settings (or anywhere else) is the one the warning and the missions use
    // from the next reading on; a setting that could not be saved goes to the support log.
    defaultsObservation_ = defaults_.observeChanges([weak, &loop = loop_](std::string_view key) {
        if (key == UserDefaults::saveFailureKey) {
            loop.post([weak] {
                if (auto* self = lock(weak)) self->recordSupportEvent(SupportEventCode::settingsSaveFailed);
            });
        } else if (key == "batteryThresholdPercent") {
            loop.post([weak] {
                auto* self = lock(weak);
                if (self == nullptr) return;
                if (int floor = self->batteryThresholdPercent(); self->batteryMonitor_->thresholdPercent() != floor) {
                    self->batteryMonitor_->setThresholdPercent(floor);
                    // The release the warning just announced comes with it.
                    self->followSafetyReadings();
                }
            });
        }
    });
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
    // Told while the runtime changes: the look waits for the loop, so a start undone in the same
    // step is not told at all.
    missionActivityWatch_ = std::make_unique<ObservationScope>([weak, &loop = loop_] {
        loop.post([weak] {
            if (auto* self = lock(weak)) self->publishMissionActivityChange();
        });
    });
    missionWasActive_ = watchMissionActivity();
    updateEnergyGuardian();
    lastLidState_ = sleepEngine_->readClamshellState();
    appState_->isLidClosed = lastLidState_.value();
    // Where the system announces every lid change it is followed at once, and the program sleeps
    // while the lid stays as it is; elsewhere the lid is read again every 2 seconds.
    if (!sleepEngine_->announcesClamshellChanges()) {
        lidCheckTimer_ = loop_.scheduleTimer(Seconds(2), TimerRepeat::repeating, [weak] {
            if (auto* self = lock(weak)) self->checkLidState();
        });
    }
    sleepEngine_->observeClamshellState([weak, &loop = loop_] {
        loop.post([weak] {
            if (auto* self = lock(weak)) self->checkLidState();
        });
    });
    appState_->isExternalDisplayConnected = displayDetector_->isExternalDisplayConnected();
    ruleEngine_->whenEvaluationFinished([weak] {
        if (auto* self = lock(weak)) self->becomeReadyForPeers();
    });
    if (workspace_ != nullptr) {
        powerOffObserver_ = workspace_->addObserver(platform::WorkspaceNotification::willPowerOff, [weak, &loop = loop_] {
            loop.post([weak] {
                if (auto* self = lock(weak)) self->endMissionsForPowerOff();
            });
        });
    }
}

void ZolvatController::findSleepLocksOfOtherUsers(std::function<void(std::vector<std::string>)> answer) {
    if (workspace_ == nullptr) {
        loop_.post([answer = std::move(answer)] { answer({}); });
        return;
    }
    WeakSelf weak = weakSelf();
    workspace_->findSleepLocksOfOtherUsers([weak, answer = std::move(answer), &loop = loop_](std::vector<std::string> holders) {
        loop.post([weak, answer, holders = std::move(holders)] {
            if (lock(weak)) answer(holders);
        });
    });
}

void ZolvatController::becomeReadyForPeers() {
    if (!isStarted_.value() || isReadyForPeers_) return;
    isReadyForPeers_ = true;
    std::vector<std::function<void()>> waiters = std::move(readyForPeersWaiters_);
    readyForPeersWaiters_.clear();
    for (auto& ready : waiters) ready();
}

void ZolvatController::whenReadyForPeers(std::function<void()> ready) {
    if (isReadyForPeers_) {
        ready();
        return;
    }
    readyForPeersWaiters_.push_back(std::move(ready));
}

void ZolvatController::applicationTerminated(ApplicationTerminationCause cause) {
    if (!isStarted_) return;
    isStarted_ = false;
    switch (cause) {
        case ApplicationTerminationCause::quit: break;
        case ApplicationTerminationCause::quitSignal: recordSupportEvent(SupportEventCode::quitSignalReceived); break;
        case ApplicationTerminationCause::loginSessionEnded:
            recordSupportEvent(SupportEventCode::loginSessionEnded);
            break;
    }
    recordSupportEvent(SupportEventCode::appStopped);
    isReadyForPeers_ = false;
    mcpToolProvider_->stopBridge();
    approvalNotices_->show(std::nullopt);
    appState_->companionPairingEnabled = false;
    companionService_->stop();
    if (sentinels_->monitor()) abortSentinelMission("applicationTerminated");
    resolvePendingSystemAction();
    sentinelNotices_->stop();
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
    missionActivityWatch_.reset();
    sentinels_->retireMonitor();
    audioRouter_->restoreRoomSilence();
    presenceMonitor_->setRapidWakeDetection(false);
    // Dimmed displays are given back whatever the presence: a sleeping display or an inactive
    // session would otherwise hold the restore back, and nothing is left to do it after quitting.
    displayBrightnessMonitor_->applyAutomaticPolicy(false, PresenceState::active);
    displayBrightnessMonitor_->stop();
    presenceMonitor_->stop();
    lidCheckTimer_.invalidate();
    sleepEngine_->stopObservingClamshellState();
    missionFlow_->cancelLeaseTimer();
    systemActionHandoff_->stop();
    if (powerOffObserver_) workspace_->removeObserver(*powerOffObserver_);
    powerOffObserver_.reset();
}

void ZolvatController::releaseSleepAssertion() { sleepEngine_->releaseAssertion(); }

bool ZolvatController::watchMissionActivity() {
    return missionActivityWatch_->track([&] { return missionFlow_->runtime().value().activeMission() != nullptr; });
}

void ZolvatController::publishMissionActivityChange() {
    if (!missionActivityWatch_) return;
    const bool missionIsActive = watchMissionActivity();
    if (missionIsActive == missionWasActive_) return;
    missionWasActive_ = missionIsActive;
    externalPowerMQTT_->publishHomeAssistantStatusNow();
}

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

bool ZolvatController::answerStop(const std::string& reason) {
    if (hasPendingSystemAction()) {
        resolvePendingSystemAction();
        return true;
    }
    if (sentinels_->monitor()) {
        // The fixed lease and the plan's authorization end together.
        if (reason == "expiredLease") {
            sentinels_->expireWithLease();
        } else {
            abortSentinelMission(reason);
        }
        return true;
    }
    return false;
}

void ZolvatController::endMission() {
    // A pending sleep or shutdown ends as a stop ends it, with its receipt, so that nothing sleeps
    // or powers off once the person ended the mission. An armed sentinel ends first, so that its
    // receipt goes into the mission's archive and nothing samples, completes or hands the Mac on
    // once the mission has ended.
    if (hasPendingSystemAction()) resolvePendingSystemAction();
    sentinels_->endAheadOfMission("userRequestedStop", now());
    missionFlow_->end();
}

double ZolvatController::energyProfileInterval() const { return energyPresence_->energyProfileIntervalSeconds(); }

void ZolvatController::recordSupportEvent(SupportEventCode code) { supportLog_->record(code, now()); }

// ---- Safety, energy and presence ----

void ZolvatController::evaluateSafetyPolicy() {
    updateEnergyGuardian();
    Date evaluatedAt = now();
    auto decision = missionFlow_->evaluateSafety();
    if (!decision) return;
    if (decision->isAbort()) {
        sentinels_->endAheadOfMission("sentinelSafetyPolicyAborted", evaluatedAt);
        // A lease the gate found run out hands over like the lease timer's end.
        if (decision->blocker() == SafetyBlocker::expiredLease) missionFlow_->handOverToHoldingRules();
    }
    missionFlow_->persistArchiveInBackground();
}

void ZolvatController::followSafetyReadings() {
    evaluateSafetyPolicy();
    retryLidMissionHeldForSafety();
}

UserDefaultsWrite ZolvatController::setEnergyProfile(EnergyProfile profile) {
    const int floor = EnergyPresenceGovernor::batteryFloorPercent(profile);
    // The profile and the floor it brings are saved together, and act only as far as they are
    // stored: a save that fails leaves the stored profile and floor acting.
    const UserDefaultsWrite written = defaults_.set({{"energyProfile", JSONValue(toString(profile))},
                                                     {"batteryThresholdEnabled", JSONValue(true)},
                                                     {"batteryThresholdPercent", JSONValue(floor)}});
    if (written == UserDefaultsWrite::notSaved) return written;
    recordSupportEvent(SupportEventCode::energyProfileChanged);
    missionFlow_->setMinimumBatteryPercent(floor);
    if (batteryMonitor_->thresholdPercent() != floor) batteryMonitor_->setThresholdPercent(floor);
    if (batteryMonitor_->recoveryMarginPercent() != 5) batteryMonitor_->setRecoveryMarginPercent(5);
    energyPresence_->resetGuardian(floor);
    updateEnergyGuardian();
    missionFlow_->persistArchive();
    evaluateSafetyPolicy();
    return written;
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
    missionFlow_->refreshAssertion();
    applyPresenceDimming();
}

void ZolvatController::handlePresenceChange() {
    releaseRoomModeOnPresence();
    updateEnergyGuardian();
    missionFlow_->refreshAssertion();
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

bool ZolvatController::isSessionAtTheMachine() const {
    return presenceMonitor_->state() != PresenceState::sessionInactive;
}

void ZolvatController::runLidHooks(LidEvent event) {
    // Another user's session is at the machine: the lid is theirs, and so are its scripts' effects.
    if (!isSessionAtTheMachine()) return;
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
    if (AppState::autoActivateOnLidClose(defaults_) && !appState_->isManuallyActivated) startLidMission();
}

void ZolvatController::startLidMission() {
    // A lid closed while another user's session is at the machine is not this user's to act on.
    if (!isSessionAtTheMachine()) {
        lidStartHeldForSafety_ = false;
        return;
    }
    // A refusal (battery floor, thermal state, pending action) leaves the lid change done; one for
    // the battery or the thermal state is tried again once the reading clears, the lid still closed.
    auto refusal = startMission(0, MissionOrigin::system, localizedString("Lid mission"));
    using Case = MissionStartRefusal::Case;
    lidStartHeldForSafety_ = refusal && (refusal->kind == Case::batteryFloor || refusal->kind == Case::thermalCritical);
}

void ZolvatController::retryLidMissionHeldForSafety() {
    if (!lidStartHeldForSafety_) return;
    if (!lastLidState_ || appState_->isManuallyActivated || !AppState::autoActivateOnLidClose(defaults_)) {
        lidStartHeldForSafety_ = false;
        return;
    }
    if (!missionFlow_->safetyRefusal()) startLidMission();
}

void ZolvatController::handleLidOpened() {
    lidStartHeldForSafety_ = false;
    runLidHooks(LidEvent::lidOpen);
    if (AppState::audioSwitchEnabled(defaults_)) {
        if (auto previous = audioRouter_->previousDeviceUID()) {
            audioRouter_->switchOutputDevice(*previous);
            audioRouter_->clearPreviousDeviceUID();
        }
    }
}

void ZolvatController::endMissionsForPowerOff() {
    if (!isStarted_ || hasPendingSystemAction()) return;
    if (!activeMission() && !sleepEngine_->isAssertionActive()) return;
    missionFlow_->stop("userRequestedStop");
}

void ZolvatController::ruleEngineDidUpdate(bool anyRuleActive) { missionFlow_->followRules(anyRuleActive); }

}  // namespace zolvat

/*
 * Carries out the doubles' calls by writing text entries to the shared log, keeping the given
 * callbacks and arguments, and returning fixed or prepared results. Nothing happens on its own: a
 * test calls `report`, `finishEvaluation` or a kept callback to play the part of the system. The
 * factory methods build a double, keep a pointer to it and pass ownership to the caller; where a
 * test has set a replacement factory, that one is used and no double is made. Log entries are
 * searched as exact text, so a changed entry no longer matches a search for the old one.
 */
#include "tests/support/FakeControllerServices.hpp"

#include <algorithm>

#include "app/AppState.hpp"
#include "base/Coding.hpp"
#include "core/qualification/HardwareQualificationCampaign.hpp"
#include "core/sensors/HardwareModelCapabilityMatrix.hpp"

namespace zolvat::testing {

namespace {

std::string number(double value) { return formatJSONNumber(value); }

}  // namespace

bool CallLog::contains(const std::string& call) const { return indexOf(call) < calls.size(); }

std::size_t CallLog::count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// Distance from the start to the first match; with calls a, b, a the index of b is 1, of a is 0,
// and of an unknown c is 3.
std::size_t CallLog::indexOf(const std::string& call) const {
    return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

void FakeDisplayBrightnessMonitor::start(ProbeCallback callback) {
    onProbe = std::move(callback);
    log_.add("brightness.start");
}

void FakeDisplayBrightnessMonitor::applyAutomaticPolicy(bool dimmingEnabled, PresenceState presence) {
    log_.add("brightness.applyAutomaticPolicy(" + std::string(dimmingEnabled ? "true" : "false") + "," +
             std::string(toString(presence)) + ")");
}

BrightnessControlTransactionResult FakeDisplayBrightnessMonitor::qualifyControl(std::uint64_t displayID) {
    log_.add("brightness.qualifyControl(" + std::to_string(displayID) + ")");
    // The round trip lands on the display's current reading.
    for (const auto& reading : state.readings.value()) {
        // The first reading with the asked id decides the result; an empty list or an unknown id
        // falls through to the failure below.
        if (reading.id == displayID) return BrightnessControlTransactionResult::succeeded(reading.value);
    }
    return BrightnessControlTransactionResult::failed(BrightnessControlFailure::readUnavailable, false);
}

BrightnessControlTransactionResult FakeDisplayBrightnessMonitor::setBrightness(std::uint64_t displayID, double value) {
    log_.add("brightness.setBrightness(" + std::to_string(displayID) + "," + number(value) + ")");
    // The readings in `state` stay as they were, so a later qualifyControl still answers with the
    // value the test put there.
    return BrightnessControlTransactionResult::succeeded(value);
}

bool FakeDisplayBrightnessMonitor::resolveRecoveryIssue() {
    log_.add("brightness.resolveRecoveryIssue");
    state.recoveryIssue.set(std::nullopt);
    return true;
}

RoomSilenceRuntimeState FakeAudioRouter::roomSilenceState() const {
    // A state set by a test wins over room mode, so the two can differ, for example
    // recoveryRequired while roomMode is false.
    if (silenceState) return *silenceState;
    return roomMode ? RoomSilenceRuntimeState::silenced : RoomSilenceRuntimeState::inactive;
}

bool FakeAudioRouter::archiveRoomSilenceRecovery() {
    log_.add("audio.archiveRoomSilenceRecovery");
    // Only a pending recovery can be archived; in any other state the call is logged and changes
    // nothing.
    if (roomSilenceState() != RoomSilenceRuntimeState::recoveryRequired) return false;
    // The explicit state stays set from here on, so roomSilenceState answers inactive even if
    // roomMode turns true, until a test resets `silenceState`.
    silenceState = RoomSilenceRuntimeState::inactive;
    return true;
}

std::optional<HardwareModelCapabilityMatrix> FakeHardwareHelperManager::modelCapabilityMatrix(Date) const {
    return modelMatrix;
}

std::optional<HardwareQualificationCampaign> FakeHardwareHelperManager::qualificationCampaign() const {
    return std::nullopt;
}

bool FakeExternalPowerMQTTManager::save(const ExternalPowerMQTTConfiguration&, const std::string&, std::function<void()> saved) {
    log_.add("mqtt.save");
    // Called before save returns, so a caller must have its state ready by then; the default
    // argument is an empty function, hence the check.
    if (saved) saved();
    return true;
}

bool FakeExternalPowerMQTTManager::importCalibration(const ExternalPowerCalibrationArchive&) {
    log_.add("mqtt.importCalibration");
    return true;
}

bool FakeExternalPowerMQTTManager::setHomeAssistantPublishing(bool enabled, const std::string&) {
    log_.add(std::string("mqtt.setHomeAssistantPublishing(") + (enabled ? "true" : "false") + ")");
    return true;
}

void FakePresenceMonitor::start(StateChange callback) {
    // Setting the callback also marks the monitor as started: state() gives `presence` only once
    // it is set.
    onStateChange = std::move(callback);
    log_.add("presence.start");
}

void FakePresenceMonitor::stop() { log_.add("presence.stop"); }

void FakePresenceMonitor::setRapidWakeDetection(bool enabled) {
    rapidWakeDetection = enabled;
    log_.add(std::string("presence.setRapidWakeDetection(") + (enabled ? "true" : "false") + ")");
}

void FakeThermalMonitor::start(StateChange callback) {
    onStateChange = std::move(callback);
    log_.add("thermal.start");
}

void FakeThermalMonitor::stop() { log_.add("thermal.stop"); }

void FakeThermalMonitor::report(int newState) {
    // The state is stored first, so a callback that asks the monitor sees the new value. Before
    // start there is no callback and only the state changes.
    state = newState;
    if (onStateChange) onStateChange(newState);
}

void FakeBatteryMonitor::start(int thresholdPercent, StateChange callback, double interval) {
    threshold = thresholdPercent;
    onStateChange = std::move(callback);
    // Polling is held to at least 15 seconds while the log keeps the interval as asked: start(20,
    // callback, 5) stores 15 but logs 5.
    pollingInterval = std::max(15.0, interval);
    log_.add("battery.start(" + std::to_string(thresholdPercent) + "," + number(interval) + ")");
}

// Same lower limit as in start, so 10 becomes 15 and 60 stays 60; the change is not logged.
void FakeBatteryMonitor::setPollingInterval(double seconds) { pollingInterval = std::max(15.0, seconds); }

void FakeBatteryMonitor::stop() { log_.add("battery.stop"); }

void FakeBatteryMonitor::report(int newLevel, bool newOnBattery) {
    // Both values are stored before the callback runs, so batteryLevel and isOnBattery already
    // agree with what it is told.
    level = newLevel;
    onBattery = newOnBattery;
    if (onStateChange) onStateChange(newLevel, newOnBattery);
}

bool FakeAudioRouter::activateRoomSilence() {
    log_.add("audio.activateRoomSilence");
    if (activationSucceeds) roomMode = true;
    return activationSucceeds;
}

bool FakeAudioRouter::restoreRoomSilence() {
    roomMode = false;
    log_.add("audio.restoreRoomSilence");
    return true;
}

bool FakeAudioRouter::switchOutputDevice(const std::string& deviceUID) {
    log_.add("audio.switchOutputDevice(" + deviceUID + ")");
    previousUID = currentUID;
    if (std::find(deviceUIDs.begin(), deviceUIDs.end(), deviceUID) == deviceUIDs.end()) return false;
    currentUID = deviceUID;
    return true;
}

void FakeHardwareHelperManager::recordDisplayProbe(int readable, int controlled, bool topologyChanged) {
    log_.add("helper.recordDisplayProbe(" + std::to_string(readable) + "," + std::to_string(controlled) + "," +
             (topologyChanged ? "true" : "false") + ")");
}

void FakeHardwareHelperManager::startSampling(SampleHandler handler, double samplingInterval) {
    sampleHandler = std::move(handler);
    // The stored interval is at least 15 while the log shows the value asked for, so a test can
    // check both.
    interval = std::max(15.0, samplingInterval);
    log_.add("helper.startSampling(" + number(samplingInterval) + ")");
}

void FakeTelemetryRecorder::start(BatteryMonitoring&, ThermalMonitoring&, double samplingInterval) {
    // Kept as given, with no lower limit, unlike in the battery and helper doubles. The two
    // monitors are not read.
    interval = samplingInterval;
    log_.add("telemetry.start(" + number(samplingInterval) + ")");
}

void FakeTelemetryRecorder::appendSamples(const std::vector<TelemetrySample>& more) {
    samples.insert(samples.end(), more.begin(), more.end());
}

void FakeTelemetryRecorder::appendSample(const TelemetrySample& sample) { samples.push_back(sample); }

void FakePeripheralMonitor::start(MissionIDProvider provider) {
    missionID = std::move(provider);
    log_.add("peripherals.start");
}

void FakePeripheralMonitor::refreshInventory(Date) { log_.add("peripherals.refreshInventory"); }

void FakeExternalPowerMQTTManager::start(MeasurementHandler measurement, StatusProvider status) {
    onMeasurement = std::move(measurement);
    statusProvider = std::move(status);
    log_.add("mqtt.start");
}

void FakeCompanionService::notifyMissionChange(const UUID& missionID) {
    notifiedMissions.push_back(missionID);
    log_.add("companion.notifyMissionChange");
}

bool FakeMCPBridgeServer::start() {
    log_.add("mcp.start");
    return startResult_;
}

void FakeHookRunner::runHooks(std::vector<LidHook> hooks, LidEvent event) {
    log_.add("hooks.run." + std::string(toString(event)));
    runs.emplace_back(std::move(hooks), event);
}

void FakeRuleEngine::whenEvaluationFinished(std::function<void()> done) {
    if (!evaluating) {
        // With no evaluation running the waiter is called at once, inside this call.
        done();
        return;
    }
    waiters_.push_back(std::move(done));
}

void FakeRuleEngine::finishEvaluation() {
    // Cleared before the waiters run, so one that calls whenEvaluationFinished again is served at
    // once instead of being queued.
    evaluating = false;
    // The list is taken out first, as a waiter may lead to new registrations, and adding to a
    // vector while walking it can invalidate the loop.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& waiter : waiters) waiter();
}

void FakeRuleEngine::deactivate() {
    log_.add("rules.deactivate");
    // The manual flag goes first, so anything that runs from AppState's deactivate already finds
    // it false.
    appState_.isManuallyActivated = false;
    appState_.deactivate();
}

std::unique_ptr<DisplayDetecting> FakeControllerServices::makeDisplayDetector() {
    auto made = std::make_unique<FakeDisplayDetector>();
    // The pointer is taken before the return, which hands the double to the caller; it is good
    // only as long as the caller keeps the double.
    displayDetector = made.get();
    return made;
}

std::unique_ptr<DisplayBrightnessMonitoring> FakeControllerServices::makeDisplayBrightnessMonitor(
    std::optional<std::string> bootID) {
    // A replacement gets the boot id; the double below has no use for it, and `brightness` is set
    // only for the double.
    if (brightnessFactory) return brightnessFactory(std::move(bootID));
    auto made = std::make_unique<FakeDisplayBrightnessMonitor>(log_);
    brightness = made.get();
    return made;
}

std::unique_ptr<PresenceMonitoring> FakeControllerServices::makePresenceMonitor() {
    auto made = std::make_unique<FakePresenceMonitor>(log_);
    presence = made.get();
    return made;
}

std::unique_ptr<ThermalMonitoring> FakeControllerServices::makeThermalMonitor() {
    if (thermalFactory) return thermalFactory();
    auto made = std::make_unique<FakeThermalMonitor>(log_);
    thermal = made.get();
    return made;
}

std::unique_ptr<BatteryMonitoring> FakeControllerServices::makeBatteryMonitor() {
    if (batteryFactory) return batteryFactory();
    auto made = std::make_unique<FakeBatteryMonitor>(log_);
    battery = made.get();
    return made;
}

void FakeAudioRouter::refreshOutputDevices() {
    log_.add("audio.refresh");
    // Copied, so `nextDevices` stays in place and a further refresh lists the same devices.
    devices = nextDevices;
}

std::unique_ptr<AudioRouting> FakeControllerServices::makeAudioRouter(std::optional<std::string> bootID) {
    if (audioFactory) return audioFactory(std::move(bootID));
    auto made = std::make_unique<FakeAudioRouter>(log_);
    audio = made.get();
    return made;
}

std::unique_ptr<HookRunning> FakeControllerServices::makeHookRunner() {
    auto made = std::make_unique<FakeHookRunner>(log_);
    hooks = made.get();
    return made;
}

std::unique_ptr<HardwareHelperManaging> FakeControllerServices::makeHardwareHelperManager() {
    auto made = std::make_unique<FakeHardwareHelperManager>(log_);
    helper = made.get();
    return made;
}

bool FakeTelemetryRecorder::clearHistory() {
    log_.add("telemetry.clearHistory");
    if (clearFails) return false;
    // A new empty buffer with the old limit replaces the full one; `samples` is not touched.
    telemetryBuffer = TelemetryBuffer(telemetryBuffer.limitPerMetric);
    return true;
}

bool FakePeripheralMonitor::clearHistory() {
    log_.add("peripherals.clearHistory");
    if (clearFails) return false;
    peripheralTimeline.removeAllEvents();
    return true;
}

std::unique_ptr<TelemetryRecording> FakeControllerServices::makeTelemetryRecorder() {
    auto made = std::make_unique<FakeTelemetryRecorder>(log_);
    telemetry = made.get();
    return made;
}

std::unique_ptr<PeripheralMonitoring> FakeControllerServices::makePeripheralMonitor() {
    auto made = std::make_unique<FakePeripheralMonitor>(log_);
    peripherals = made.get();
    return made;
}

std::unique_ptr<ExternalPowerMQTTManaging> FakeControllerServices::makeExternalPowerMQTTManager() {
    if (externalPowerMQTTFactory) return externalPowerMQTTFactory();
    auto made = std::make_unique<FakeExternalPowerMQTTManager>(log_);
    mqtt = made.get();
    return made;
}

std::unique_ptr<CompanionServing> FakeControllerServices::makeCompanionService() {
    auto made = std::make_unique<FakeCompanionService>(log_);
    companion = made.get();
    return made;
}

std::unique_ptr<MCPBridgeServing> FakeControllerServices::makeMCPBridgeServer(MCPBridgeToolProvider toolProvider) {
    // The start result is copied in here, so changing mcpStartResult later has no effect on a
    // server already made.
    auto made = std::make_unique<FakeMCPBridgeServer>(log_, mcpStartResult, std::move(toolProvider));
    mcp = made.get();
    return made;
}

std::unique_ptr<RuleEngineControlling> FakeControllerServices::makeRuleEngine(AppState& appState,
                                                                              RuleEngineDelegate& delegate) {
    if (ruleEngineFactory) return ruleEngineFactory(appState, delegate);
    auto made = std::make_unique<FakeRuleEngine>(log_, appState, delegate);
    rules = made.get();
    return made;
}

std::unique_ptr<SentinelSystemActionConfirmationMonitoring>
FakeControllerServices::makeSystemActionConfirmationMonitor() {
    auto made = std::make_unique<FakeSystemActionConfirmationMonitor>(log_);
    confirmationMonitor = made.get();
    return made;
}

std::unique_ptr<SentinelSystemActionExecuting> FakeControllerServices::makeSystemActionExecutor() {
    if (systemActionExecutorFactory) return systemActionExecutorFactory();
    auto made = std::make_unique<FakeSystemActionExecutor>(log_);
    executor = made.get();
    return made;
}

std::unique_ptr<SentinelObservationMonitoring> FakeControllerServices::makeSentinelObservationMonitor(
    const AuthorizedSentinelPlan& plan, SentinelObservationHandlers handlers) {
    if (sentinelMonitorFactory) return sentinelMonitorFactory(plan, std::move(handlers));
    auto made = std::make_unique<FakeSentinelObservationMonitor>(log_, plan, std::move(handlers));
    latestSentinelMonitor_ = made->token;
    return made;
}

FakeSentinelObservationMonitor* FakeControllerServices::sentinelMonitor() const {
    // The token is looked up each time: it holds the monitor's address while the monitor lives,
    // and locking an expired one gives null.
    auto token = latestSentinelMonitor_.lock();
    return token ? *token : nullptr;
}

SentinelSystemActionRequestHold FakeSystemActionExecutor::execute(const SentinelSystemActionExecutionRequest& request,
                                                                  RefusedLater refusedLater) {
    log_.add("executor.execute(" + std::string(toString(request.action)) + ")");
    // Recorded before the refusal, so a refused request is in `requests` as well.
    requests.push_back(request);
    if (refuses) throw SentinelSystemActionExecutionError(SentinelSystemActionExecutionError::Case::sleepRefused);
    // Reached only for an accepted request, so after a refusal refuseLater still belongs to the
    // one accepted before.
    refuseLater = std::move(refusedLater);
    return hold;
}

void FakeUserNotificationCenter::requestAuthorization(platform::UserNotificationAuthorizationOptions options,
                                                      AuthorizationHandler handler) {
    authorizationRequests.push_back(options);
    // Holding comes first: with both flags set the handler is kept and no failure is given.
    if (holdsAuthorization) {
        heldAuthorization = std::move(handler);
    } else if (failsAuthorization) {
        handler(false, std::make_exception_ptr(Error("notification authorization failed")));
    } else {
        // No error here: a user who declines is `allowed` false with a null exception.
        handler(allowed, nullptr);
    }
}

}  // namespace zolvat::testing

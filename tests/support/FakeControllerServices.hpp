/*
 * Lets a test play the outside world of the controller. The controller asks FakeControllerServices
 * for its services; a `make` call builds a double unless the test set its own factory, hands over
 * the ownership and leaves a plain pointer here, so the test can set fields, read what was
 * recorded and call the kept callbacks. A double that logs holds the CallLog by reference, so the
 * log has to outlive the controller and the services. The doubles do nothing on a timer or thread
 * of their own, so what the system would report comes from the test.
 */
#pragma once

// Recording doubles of the services that the controller creates, with one shared call log so
// tests can check the order of calls across services.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ZolvatControllerServices.hpp"
#include "app/sentinel/SentinelObservationMonitoring.hpp"
#include "core/helper/HardwareHelperDiagnostics.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"
#include "core/qualification/HardwareGuardianCrashProof.hpp"
#include "core/qualification/HardwareQualificationSession.hpp"
#include "core/qualification/HardwareServiceRestartProof.hpp"
#include "core/qualification/HardwareSleepWakeProof.hpp"
#include "core/sensors/HardwareModelCapabilityMatrix.hpp"
#include "platform/UserNotificationResponseObservers.hpp"

namespace zolvat::testing {

// Entries are whole strings, name and arguments together, and a search matches only a whole entry.
// The log has no lock, so calls must not come from several threads at once.
struct CallLog {
    std::vector<std::string> calls;

    // Entries are added at the end, so a smaller index means an earlier call; comparing two
    // indexOf results checks the order of two services.
    void add(std::string call) { calls.push_back(std::move(call)); }
    bool contains(const std::string& call) const;
    std::size_t count(const std::string& call) const;
    // Index of the first such call; calls.size() when absent.
    std::size_t indexOf(const std::string& call) const;
    // Drops the entries of a set-up phase, so indexes start again at 0. What the doubles hold in
    // their own fields stays.
    void clear() { calls.clear(); }
};

// Takes no log, so being asked leaves no trace; a test changes `count` and the next question sees
// it.
class FakeDisplayDetector : public DisplayDetecting {
public:
    int count = 0;
    int externalDisplayCount() const override { return count; }
    bool isExternalDisplayConnected() const override { return count > 0; }
};

// Commands are logged and have no effect on a display; a probe result reaches the controller only
// when a test calls `onProbe`.
class FakeDisplayBrightnessMonitor : public DisplayBrightnessMonitoring {
public:
    // The log is held by reference and not owned, here and in the other doubles, so it must live
    // longer than they do.
    explicit FakeDisplayBrightnessMonitor(CallLog& log) : log_(log) {}
    // Empty until start has been called, so a test must let the controller start the monitor
    // before using it.
    ProbeCallback onProbe;
    void start(ProbeCallback callback) override;
    void applyAutomaticPolicy(bool dimmingEnabled, PresenceState presence) override;
    // Only logged: `onProbe` stays set, so a test can still send a probe that comes after the
    // stop.
    void stop() override { log_.add("brightness.stop"); }

    // What the views show; tests set it.
    DisplayBrightnessFields state;
    const DisplayBrightnessFields& fields() const override { return state; }
    // Every change succeeds with the asked value.
    BrightnessControlTransactionResult qualifyControl(std::uint64_t displayID) override;
    BrightnessControlTransactionResult setBrightness(std::uint64_t displayID, double value) override;
    void probeExternalDisplays() override { log_.add("brightness.probeExternalDisplays"); }
    bool resolveRecoveryIssue() override;

private:
    CallLog& log_;
};

// Presence moves only when a test sets `presence`; calling `onStateChange` as well is up to the
// test, as there is no report method here.
class FakePresenceMonitor : public PresenceMonitoring {
public:
    explicit FakePresenceMonitor(CallLog& log) : log_(log) {}
    PresenceState presence = PresenceState::active;
    // Also the mark that the monitor has started: while it is empty, state() answers active
    // whatever `presence` holds.
    StateChange onStateChange;
    bool rapidWakeDetection = false;

    // As the real monitor, which has read nothing before it starts and reports its default.
    PresenceState state() const override { return onStateChange ? presence : PresenceState::active; }
    void start(StateChange callback) override;
    // Leaves `onStateChange` in place, so state() goes on answering with `presence` after a stop.
    void stop() override;
    void setRapidWakeDetection(bool enabled) override;

private:
    CallLog& log_;
};

// The state starts at 0; 2 is the first warning and 3 is critical. Use `report` to change it with
// a notice, or set `state` to change it silently.
class FakeThermalMonitor : public ThermalMonitoring {
public:
    explicit FakeThermalMonitor(CallLog& log) : log_(log) {}
    int state = 0;
    StateChange onStateChange;

    int currentState() const override { return state; }
    bool isCritical() const override { return state == 3; }
    // A critical state is a warning as well: 3 gives true here and in isCritical, 2 gives true
    // only here, 1 gives false in both.
    bool isWarning() const override { return state >= 2; }
    void start(StateChange callback) override;
    void stop() override;
    // The provider is kept and never called by the double; a test calls it to learn what the
    // controller would answer in a critical state.
    void setCriticalResponse(CriticalResponseProvider provider) override { criticalResponse = std::move(provider); }
    CriticalResponseProvider criticalResponse;
    // Moves to a new state and reports it, as the monitor does.
    void report(int newState);

private:
    CallLog& log_;
};

// The readings are independent fields, so a test that wants a consistent battery sets all that
// belong together, such as `onBattery` false with `charging` true.
class FakeBatteryMonitor : public BatteryMonitoring {
public:
    explicit FakeBatteryMonitor(CallLog& log) : log_(log) {}
    int level = 80;
    bool batteryAvailable = true;
    bool onBattery = false;
    bool lowPowerMode = false;
    bool charging = false;
    std::optional<BatteryElectricalReading> reading;
    // Zero until start or setThresholdPercent. The double never compares the level with it: once
    // started, `report` calls back for 90 percent as for 5.
    int threshold = 0;
    int recoveryMargin = 0;
    // Zero until the controller starts or sets polling, then never under 15, as both paths apply
    // that lower limit.
    double pollingInterval = 0;
    StateChange onStateChange;
    LowBatteryResponseProvider lowBatteryResponse;

    int batteryLevel() const override { return level; }
    bool isBatteryAvailable() const override { return batteryAvailable; }
    bool isOnBattery() const override { return onBattery; }
    bool isLowPowerModeEnabled() const override { return lowPowerMode; }
    bool isCharging() const override { return charging; }
    std::optional<BatteryElectricalReading> electricalReading() const override { return reading; }
    BatteryHealthStatus healthStatus = BatteryHealthStatus::unknown;
    std::optional<std::string> condition;
    std::optional<int> timeToFullMinutes;
    BatteryHealthStatus health() const override { return healthStatus; }
    std::optional<std::string> healthCondition() const override { return condition; }
    std::optional<int> systemTimeToFullMinutes() const override { return timeToFullMinutes; }
    int thresholdPercent() const override { return threshold; }
    void setThresholdPercent(int percent) override { threshold = percent; }
    int recoveryMarginPercent() const override { return recoveryMargin; }
    void setRecoveryMarginPercent(int percent) override { recoveryMargin = percent; }
    void start(int thresholdPercent, StateChange callback, double interval) override;
    void setPollingInterval(double seconds) override;
    void stop() override;
    void setLowBatteryResponse(LowBatteryResponseProvider provider) override { lowBatteryResponse = std::move(provider); }
    // Takes a new reading and reports it, as a poll does.
    void report(int newLevel, bool newOnBattery);
    // The values set are the fresh reading; only counted.
    void update() override { ++freshReadings; }
    // Goes up by one for each update call, so a test can tell whether the controller asked for a
    // fresh reading.
    int freshReadings = 0;

private:
    CallLog& log_;
};

// Device switching and room silence are kept apart: the first uses the three UID fields, the
// second `roomMode` and `silenceState`. The listed `devices` are a third set, which switching does
// not look at.
class FakeAudioRouter : public AudioRouting {
public:
    explicit FakeAudioRouter(CallLog& log) : log_(log) {}
    // Set by a successful activation and cleared by a restore; a test may also set it to begin
    // with silence on.
    bool roomMode = false;
    // The listed outputs and the current default, for output switching.
    std::vector<std::string> deviceUIDs;
    std::optional<std::string> currentUID;
    std::optional<std::string> previousUID;
    // What the settings list; a refresh lists `nextDevices`.
    std::vector<AudioDevice> devices;
    // Set apart from `devices`, so a test can tell whether the controller refreshed the list
    // before using it: until then the old list is given.
    std::vector<AudioDevice> nextDevices;
    const std::vector<AudioDevice>& availableDevices() const override { return devices; }
    void refreshOutputDevices() override;
    bool roomModeActive() const override { return roomMode; }
    bool restoreRoomSilence() override;
    // Room silence starts unless a test refuses it.
    bool activationSucceeds = true;
    bool activateRoomSilence() override;
    bool switchOutputDevice(const std::string& deviceUID) override;
    std::optional<std::string> previousDeviceUID() const override { return previousUID; }
    void clearPreviousDeviceUID() override { previousUID = std::nullopt; }
    // Room silence follows room mode unless a test sets another state.
    std::optional<RoomSilenceRuntimeState> silenceState;
    // Stays empty unless a test sets it: the boot id passed to makeAudioRouter is not carried over
    // to the double.
    std::optional<std::string> boot;
    std::optional<DefaultAudioOutput> defaultOutput;
    RoomSilenceRuntimeState roomSilenceState() const override;
    const std::optional<std::string>& bootIdentifier() const override { return boot; }
    std::optional<DefaultAudioOutput> readDefaultOutput() const override { return defaultOutput; }
    bool archiveRoomSilenceRecovery() override;

private:
    CallLog& log_;
};

class FakeHookRunner : public HookRunning {
public:
    explicit FakeHookRunner(CallLog& log) : log_(log) {}
    // Logged as "hooks.run.Lid Close" / "hooks.run.Lid Open"; the lists are kept in `runs`.
    void runHooks(std::vector<LidHook> hooks, LidEvent event) override;
    void terminateAll() override { log_.add("hooks.terminateAll"); }

    std::vector<std::pair<std::vector<LidHook>, LidEvent>> runs;

private:
    CallLog& log_;
};

// Largely a set of fields behind getters: a test sets what the suite shows, and the suite actions
// only log. After installSuite the `lifecycle` value is still the old one until the test changes
// it.
class FakeHardwareHelperManager : public HardwareHelperManaging {
public:
    explicit FakeHardwareHelperManager(CallLog& log) : log_(log) {}
    // Set to at least 15 by startSampling, but exactly as given by setSamplingInterval.
    double interval = 0;
    SampleHandler sampleHandler;
    // Nothing assessed unless a test says so.
    HardwareHelperCapabilities matrix;
    const HardwareHelperCapabilities& capabilities() const override { return matrix; }
    double samplingInterval() const override { return interval; }
    void setSamplingInterval(double seconds) override { interval = seconds; }
    void refreshSuiteStatus() override { log_.add("helper.refreshSuiteStatus"); }
    void recordDisplayProbe(int readable, int controlled, bool topologyChanged) override;
    void startSampling(SampleHandler handler, double interval) override;
    void stop() override { log_.add("helper.stop"); }
    // The documents the support center may attach; none unless a test says so.
    std::optional<std::string> diagnostic;
    std::optional<std::string> qualificationAttempt;
    std::optional<std::string> diagnosticJSON() const override { return diagnostic; }
    std::optional<std::string> qualificationAttemptJSON(Date) const override { return qualificationAttempt; }
    // What the views show; tests set it.
    Observable<HardwareHelperLifecycleState> lifecycle{HardwareHelperLifecycleState::unavailableInBuild()};
    Observable<std::optional<FanHardwareEnvelope>> fans;
    Observable<std::vector<TemperatureSensorAggregate>> temperatures;
    Observable<std::optional<std::string>> sensorError;
    Observable<std::optional<Date>> sampledAt;
    Observable<bool> qualifying{false};
    FanGuardianConnectionStatus guardian = FanGuardianConnectionStatus::notConnected;
    std::vector<HardwareSensorProbePresentation> probes;
    const Observable<HardwareHelperLifecycleState>& state() const override { return lifecycle; }
    const Observable<std::optional<FanHardwareEnvelope>>& fanHardware() const override { return fans; }
    const Observable<std::vector<TemperatureSensorAggregate>>& temperatureAggregates() const override { return temperatures; }
    const Observable<std::optional<std::string>>& lastSensorError() const override { return sensorError; }
    const Observable<std::optional<Date>>& lastSampleAt() const override { return sampledAt; }
    const Observable<bool>& isQualifyingSensors() const override { return qualifying; }
    FanGuardianConnectionStatus guardianStatus(Date) const override { return guardian; }
    // One watch shared by every watcher, as the manager's; it ends when the last one lets go.
    std::shared_ptr<void> watchGuardianHealth() override {
        // While someone still holds the watch its ownership is shared, so two watchers keep one
        // watch and it ends with the second release.
        if (auto watch = guardianWatch_.lock()) return watch;
        // The local owner is needed: a weak pointer alone would expire at once. The int is never
        // read; it only gives the watch something to own.
        std::shared_ptr<void> watch = std::make_shared<int>(0);
        guardianWatch_ = watch;
        return watch;
    }
    // True only between the first watchGuardianHealth and the release of the last pointer it gave
    // out.
    bool isGuardianHealthWatched() const { return !guardianWatch_.expired(); }
    std::vector<HardwareSensorProbePresentation> sensorProbePresentations(Date) const override { return probes; }
    void qualifySensors() override { log_.add("helper.qualifySensors"); }

    // The suite's evidence, nothing collected unless a test sets it.
    Observable<bool> busy{false};
    Observable<bool> diagnosing{false};
    Observable<std::optional<HardwareSuiteUnmadeChange>> unmadeChangeField;
    Observable<std::vector<HardwareSensorProbeEvidence>> probeEvidence;
    Observable<std::optional<HardwareHelperDiagnosticSnapshot>> snapshot;
    Observable<std::optional<HardwareHelperDiagnosticEvaluation>> evaluation;
    Observable<std::optional<HardwareQualificationSession>> session;
    Observable<HardwareSleepWakeCampaignState> sleepWakeCampaign;
    Observable<std::optional<HardwareSleepWakeProof>> sleepWake;
    Observable<HardwareHelperRestartCampaignState> restartCampaign{HardwareHelperRestartCampaignState::idle};
    Observable<std::optional<HardwareServiceRestartProof>> restartProof;
    Observable<std::optional<HardwareGuardianCrashProof>> crashProof;
    Observable<bool> crashImportRejected{false};
    Observable<GuardianRecoveryShapeTestState> shapeTest;
    // Every action is offered unless a test says otherwise.
    bool actionsAvailable = true;
    // The getters below hand out the Observables themselves by reference, so watchers and the test
    // work on the same object; returning a copy would cut them off.
    const Observable<bool>& isBusy() const override { return busy; }
    const Observable<bool>& isDiagnosing() const override { return diagnosing; }
    const Observable<std::optional<HardwareSuiteUnmadeChange>>& unmadeChange() const override { return unmadeChangeField; }
    const Observable<std::vector<HardwareSensorProbeEvidence>>& sensorProbes() const override { return probeEvidence; }
    const Observable<std::optional<HardwareHelperDiagnosticSnapshot>>& diagnosticSnapshot() const override { return snapshot; }
    const Observable<std::optional<HardwareHelperDiagnosticEvaluation>>& diagnosticEvaluation() const override { return evaluation; }
    const Observable<std::optional<HardwareQualificationSession>>& qualificationSession() const override { return session; }
    const Observable<HardwareSleepWakeCampaignState>& sleepWakeCampaignState() const override { return sleepWakeCampaign; }
    const Observable<std::optional<HardwareSleepWakeProof>>& sleepWakeProof() const override { return sleepWake; }
    const Observable<HardwareHelperRestartCampaignState>& helperRestartCampaignState() const override { return restartCampaign; }
    const Observable<std::optional<HardwareServiceRestartProof>>& helperRestartProof() const override { return restartProof; }
    const Observable<std::optional<HardwareGuardianCrashProof>>& guardianCrashProof() const override { return crashProof; }
    const Observable<bool>& guardianCrashImportRejected() const override { return crashImportRejected; }
    const Observable<GuardianRecoveryShapeTestState>& guardianRecoveryShapeTestState() const override { return shapeTest; }
    // This and the other `can` answers share one flag, so a test cannot offer one action and hold
    // back another.
    bool canInstallSuite() const override { return actionsAvailable; }
    bool canRestartSuite() const override { return actionsAvailable; }
    bool canStartQualificationSession() const override { return actionsAvailable; }
    bool canStartSleepWakeCampaign() const override { return actionsAvailable; }
    bool canStartHelperRestartCampaign() const override { return actionsAvailable; }
    bool canRunGuardianRecoveryShapeTest() const override { return actionsAvailable; }
    bool canImportGuardianCrashProof() const override { return actionsAvailable; }
    bool hasVerifiedServiceHandshakes() const override { return false; }
    bool isQualificationSessionCollecting() const override { return false; }
    std::string guardianCrashProofStatusText() const override { return {}; }
    std::optional<HardwareModelCapabilityMatrix> modelCapabilityMatrix(Date) const override;
    std::optional<std::string> machineModelIdentifier() const override { return model; }
    std::optional<std::string> machineModelName() const override { return modelName; }
    std::optional<std::string> operatingSystemRelease() const override { return release; }
    bool hasQualificationReceipt(Date) const override { return false; }
    // The model is the one identity value given by default; its name and the system release are
    // empty until a test sets them.
    std::optional<std::string> model = std::string("Mac16,6");
    std::optional<std::string> modelName;
    std::optional<std::string> release;
    // Given as it is by modelCapabilityMatrix; it is not derived from `model`, so the test keeps
    // the two in step.
    std::optional<HardwareModelCapabilityMatrix> modelMatrix;
    std::optional<HardwareQualificationCampaign> qualificationCampaign() const override;
    // No JSON is made from `modelMatrix`: this answers nothing even when a matrix is set, as do
    // the export methods below.
    std::optional<std::string> modelCapabilityMatrixJSON(Date) const override { return std::nullopt; }
    std::optional<std::string> qualificationCampaignJSON() const override { return std::nullopt; }
    std::optional<std::string> qualificationReceiptJSON(Date) override { return std::nullopt; }
    std::optional<std::string> qualificationSessionJSON() const override { return std::nullopt; }
    std::optional<std::string> sleepWakeProofJSON() const override { return std::nullopt; }
    std::optional<std::string> helperRestartProofJSON() const override { return std::nullopt; }
    std::optional<std::string> guardianCrashProofJSON() const override { return std::nullopt; }
    // Logged whether or not `actionsAvailable` is set, as the check belongs to the caller.
    void installSuite() override { log_.add("helper.installSuite"); }
    void removeSuite() override { log_.add("helper.removeSuite"); }
    void restartSuite() override { log_.add("helper.restartSuite"); }
    void startApprovalWatch() override { log_.add("helper.startApprovalWatch"); }
    void refreshDiagnostics() override { log_.add("helper.refreshDiagnostics"); }
    void startQualificationSession() override { log_.add("helper.startQualificationSession"); }
    // The function that would complete the session is not called, and `session` stays as it was.
    void finishQualificationSession(
        const std::function<HardwareQualificationSession(const HardwareQualificationSession&, Date)>&) override {
        log_.add("helper.finishQualificationSession");
    }
    void armSleepWakeCampaign() override { log_.add("helper.armSleepWakeCampaign"); }
    void resetSleepWakeCampaign() override { log_.add("helper.resetSleepWakeCampaign"); }
    void startHelperRestartCampaign() override { log_.add("helper.startHelperRestartCampaign"); }
    void runGuardianRecoveryShapeTest() override { log_.add("helper.runGuardianRecoveryShapeTest"); }
    // The bytes are not looked at; a test sets `crashProof` or `crashImportRejected` to show an
    // outcome.
    void importGuardianCrashProof(const Bytes&) override { log_.add("helper.importGuardianCrashProof"); }

private:
    CallLog& log_;
    // Weak on purpose: an owning pointer here would keep the watch alive for good, and
    // isGuardianHealthWatched would never turn false again.
    std::weak_ptr<void> guardianWatch_;
};

// Two stores side by side: appended samples land in `samples`, while `telemetryBuffer` is what
// buffer() shows and what clearHistory empties.
class FakeTelemetryRecorder : public TelemetryRecording {
public:
    explicit FakeTelemetryRecorder(CallLog& log) : log_(log) {}
    double interval = 0;
    std::vector<TelemetrySample> samples;
    TelemetryBuffer telemetryBuffer{2880};
    const TelemetryBuffer& buffer() const override { return telemetryBuffer; }
    double samplingInterval() const override { return interval; }
    void setSamplingInterval(double seconds) override { interval = seconds; }
    void start(BatteryMonitoring& battery, ThermalMonitoring& thermal, double interval) override;
    void cancelRecording() override { log_.add("telemetry.cancelRecording"); }
    void appendSamples(const std::vector<TelemetrySample>& more) override;
    void appendSample(const TelemetrySample& sample) override;
    void save() override { log_.add("telemetry.save"); }
    // Empties the buffer unless `clearFails` is set.
    bool clearFails = false;
    bool clearHistory() override;
    std::optional<std::string> warning;
    std::optional<BatteryChargeEstimate> estimate;
    const std::optional<std::string>& persistenceWarning() const override { return warning; }
    std::optional<BatteryChargeEstimate> chargeEstimate() const override { return estimate; }

private:
    CallLog& log_;
};

// The timeline is filled by the test; start only keeps the provider and refreshInventory only
// logs, so no events appear by themselves.
class FakePeripheralMonitor : public PeripheralMonitoring {
public:
    explicit FakePeripheralMonitor(CallLog& log) : log_(log) {}
    PeripheralTimeline peripheralTimeline{512};
    MissionIDProvider missionID;
    const PeripheralTimeline& timeline() const override { return peripheralTimeline; }
    void start(MissionIDProvider provider) override;
    void refreshInventory(Date now) override;
    void stop() override { log_.add("peripherals.stop"); }
    // Empties the events unless `clearFails` is set.
    bool clearFails = false;
    std::optional<std::string> warning;
    bool clearHistory() override;
    const std::optional<std::string>& persistenceWarning() const override { return warning; }

private:
    CallLog& log_;
};

// No broker is contacted. The configuration passed to `test`, `save` or startSaved is not kept,
// only the call is logged, so a test checks that it happened and not what it carried.
class FakeExternalPowerMQTTManager : public ExternalPowerMQTTManaging {
public:
    explicit FakeExternalPowerMQTTManager(CallLog& log) : log_(log) {}
    // Call with a measurement to play an incoming message; it is empty before start and stays
    // after stop.
    MeasurementHandler onMeasurement;
    StatusProvider statusProvider;
    void start(MeasurementHandler measurement, StatusProvider status) override;
    void stop() override { log_.add("mqtt.stop"); }
    // What the settings card shows; tests set it.
    ExternalPowerMQTTFields state;
    Observable<ExternalPowerMQTTClientState> connection;
    Observable<std::optional<Date>> messageAt;
    Observable<std::optional<ExternalPowerReadingRefusal>> refusal;
    const ExternalPowerMQTTFields& fields() const override { return state; }
    const Observable<ExternalPowerMQTTClientState>& connectionState() const override { return connection; }
    const Observable<std::optional<Date>>& lastMessageAt() const override { return messageAt; }
    const Observable<std::optional<ExternalPowerReadingRefusal>>& lastRefusal() const override { return refusal; }
    // The shared system clock, not one a test can set, so ages counted from `messageAt` depend on
    // when the test runs.
    const Clock& clock() const override { return SystemClock::shared(); }
    std::string identifier = "zolvat-mac";
    const std::string& defaultIdentifier() const override { return identifier; }
    void test(const ExternalPowerMQTTConfiguration&, const std::string&) override { log_.add("mqtt.test"); }
    bool save(const ExternalPowerMQTTConfiguration&, const std::string&, std::function<void()> saved = {}) override;
    void stopTest() override { log_.add("mqtt.stopTest"); }
    void disable() override { log_.add("mqtt.disable"); }
    void startSaved(const ExternalPowerMQTTConfigurationArchive&) override { log_.add("mqtt.startSaved"); }
    void clearCalibration() override { log_.add("mqtt.clearCalibration"); }
    bool importCalibration(const ExternalPowerCalibrationArchive&) override;
    bool setHomeAssistantPublishing(bool enabled, const std::string& instanceIdentifier) override;
    // Leaves no trace, not even in the log, so a test cannot check for it here.
    void publishHomeAssistantStatusNow() override {}

private:
    CallLog& log_;
};

// Pairing and request decisions are logged only; `state` and `pendingRequest` move when a test
// moves them.
class FakeCompanionService : public CompanionServing {
public:
    explicit FakeCompanionService(CallLog& log) : log_(log) {}
    std::vector<UUID> notifiedMissions;
    CompanionHandlers handlers;
    bool pendingRequest = false;
    void setHandlers(CompanionHandlers installed) override { handlers = std::move(installed); }
    bool hasPendingRequest() const override { return pendingRequest; }
    void start() override { log_.add("companion.start"); }
    void stop() override { log_.add("companion.stop"); }
    // Adds to `notifiedMissions` on every call, so telling of one mission twice leaves two
    // entries.
    void notifyMissionChange(const UUID& missionID) override;
    // What the settings show; tests set it.
    CompanionServiceFields state;
    const CompanionServiceFields& fields() const override { return state; }
    void approvePairing() override { log_.add("companion.approvePairing"); }
    void rejectPairing() override { log_.add("companion.rejectPairing"); }
    void unpair() override { log_.add("companion.unpair"); }
    void makeNewIdentity() override { log_.add("companion.makeNewIdentity"); }
    // The answer does not clear `pendingRequest`, so hasPendingRequest stays true until the test
    // resets it.
    void approvePendingRequest() override { log_.add("companion.approvePendingRequest"); }
    void rejectPendingRequest() override { log_.add("companion.rejectPendingRequest"); }

private:
    CallLog& log_;
};

class FakeMCPBridgeServer : public MCPBridgeServing {
public:
    FakeMCPBridgeServer(CallLog& log, bool startResult, MCPBridgeToolProvider provider)
        : toolProvider(std::move(provider)), log_(log), startResult_(startResult) {}
    // What the controller gave the server, for tests to call as the server would.
    MCPBridgeToolProvider toolProvider;
    bool start() override;
    void stop() override { log_.add("mcp.stop"); }

private:
    CallLog& log_;
    bool startResult_;
};

// Deactivation acts on AppState as the real engine does.
class FakeRuleEngine : public RuleEngineControlling {
public:
    // The state and the delegate are references to the caller's objects, so both must outlive the
    // engine.
    FakeRuleEngine(CallLog& log, AppState& appState, RuleEngineDelegate& delegate)
        : log_(log), appState_(appState), delegate_(delegate) {}
    RuleEngineDelegate& delegate() { return delegate_; }
    void start() override { log_.add("rules.start"); }
    void stop() override { log_.add("rules.stop"); }
    // Does not set `evaluating`: a test sets it to true itself to make waiters wait.
    void requestEvaluation() override { log_.add("rules.requestEvaluation"); }
    void deactivate() override;
    // While `evaluating`, waiters are kept until finishEvaluation.
    void whenEvaluationFinished(std::function<void()> done) override;
    void finishEvaluation();
    // Set it back through finishEvaluation and not by hand, or the waiters kept so far are not
    // called.
    bool evaluating = false;

private:
    CallLog& log_;
    AppState& appState_;
    RuleEngineDelegate& delegate_;
    std::vector<std::function<void()>> waiters_;
};

// Keeps the plan and the handlers, for a test to report observations as the monitor would.
class FakeSentinelObservationMonitor : public SentinelObservationMonitoring {
public:
    // In the initializers the inner `plan` and `handlers` are the parameters and the outer ones
    // the members; after the moves, only the members may be used.
    FakeSentinelObservationMonitor(CallLog& log, AuthorizedSentinelPlan plan, SentinelObservationHandlers handlers)
        : plan(std::move(plan)), handlers(std::move(handlers)), log_(log) {}
    void start() override { log_.add("sentinelMonitor.start"); }
    // The handlers stay, so a test can check what an observation arriving after the stop does.
    void stop() override { log_.add("sentinelMonitor.stop"); }

    AuthorizedSentinelPlan plan;
    SentinelObservationHandlers handlers;
    // Expires with the monitor.
    std::shared_ptr<FakeSentinelObservationMonitor*> token = std::make_shared<FakeSentinelObservationMonitor*>(this);

private:
    CallLog& log_;
};

// Plays three outcomes: a refusal thrown at once with `refuses`, acceptance with `hold`, and a
// refusal that comes later when a test calls `refuseLater`.
class FakeSystemActionExecutor : public SentinelSystemActionExecuting {
public:
    explicit FakeSystemActionExecutor(CallLog& log) : log_(log) {}
    SentinelSystemActionRequestHold execute(const SentinelSystemActionExecutionRequest& request,
                                            RefusedLater refusedLater) override;
    void withdraw() override { ++withdrawals; }

    bool refuses = false;
    // Where an accepted request is said to wait.
    SentinelSystemActionRequestHold hold = SentinelSystemActionRequestHold::sentToTheSystem;
    int withdrawals = 0;
    // The last accepted request's way to be refused after all, as by the user's Cancel.
    RefusedLater refuseLater;
    // Refused requests are kept too, so the size counts attempts and not acceptances.
    std::vector<SentinelSystemActionExecutionRequest> requests;

private:
    CallLog& log_;
};

// Answers an authorization request at once unless `holdsAuthorization`, then keeps the handler
// for the test to answer.
class FakeUserNotificationCenter : public platform::UserNotificationCenter {
public:
    // Requests pile up in order, and a second one with the same identifier does not replace the
    // first here.
    void add(platform::UserNotificationRequest request) override { delivered.push_back(std::move(request)); }
    // Notes the identifier only; the request stays in `delivered`, so a test compares the two
    // lists to see what is still showing.
    void withdraw(const std::string& identifier) override { withdrawn.push_back(identifier); }
    void requestAuthorization(platform::UserNotificationAuthorizationOptions options,
                              AuthorizationHandler handler) override;
    platform::NotificationObserverToken addResponseObserver(ResponseHandler handler) override {
        return observers.add(std::move(handler));
    }
    void removeResponseObserver(platform::NotificationObserverToken token) override { observers.remove(token); }
    // As the user choosing `actionIdentifier` on the notification of `identifier`.
    void invokeAction(const std::string& identifier, const std::string& actionIdentifier) {
        observers.tell({identifier, platform::UserNotificationResponse::ActionInvoked{actionIdentifier}});
    }

    bool allowed = true;
    bool failsAuthorization = false;
    bool holdsAuthorization = false;
    std::vector<platform::UserNotificationAuthorizationOptions> authorizationRequests;
    // Filled only while holding; the test must call it to complete the request. A second held
    // request replaces the first handler.
    AuthorizationHandler heldAuthorization;
    std::vector<platform::UserNotificationRequest> delivered;
    std::vector<std::string> withdrawn;
    platform::UserNotificationResponseObservers observers;
};

// Watching is shown by `handler` itself: set between start and stop, empty otherwise.
class FakeSystemActionConfirmationMonitor : public SentinelSystemActionConfirmationMonitoring {
public:
    explicit FakeSystemActionConfirmationMonitor(CallLog& log) : log_(log) {}
    void start(Handler handler) override {
        log_.add("confirmationMonitor.start");
        // The parameter hides the member of the same name, so `this->` is needed for the call's
        // handler to be kept.
        this->handler = std::move(handler);
    }
    void stop() override {
        log_.add("confirmationMonitor.stop");
        // Dropped here, unlike in the presence and thermal doubles, so a test must check it before
        // reporting a notice after a stop.
        handler = nullptr;
    }

    Handler handler;  // while watching, for a test to report a notice

private:
    CallLog& log_;
};

// Makes the doubles and keeps a pointer to each for the test (owned by the controller).
class FakeControllerServices : public ZolvatControllerServices {
public:
    explicit FakeControllerServices(CallLog& log) : log_(log) {}

    bool mcpStartResult = true;
    // Makes the external power manager instead of the recording double, when set.
    std::function<std::unique_ptr<ExternalPowerMQTTManaging>()> externalPowerMQTTFactory;
    // Real services a test wants the controller to own instead of the doubles (the double's
    // pointer then stays null).
    std::function<std::unique_ptr<DisplayBrightnessMonitoring>(std::optional<std::string>)> brightnessFactory;
    std::function<std::unique_ptr<AudioRouting>(std::optional<std::string>)> audioFactory;
    std::function<std::unique_ptr<ThermalMonitoring>()> thermalFactory;
    std::function<std::unique_ptr<SentinelSystemActionExecuting>()> systemActionExecutorFactory;
    std::function<std::unique_ptr<BatteryMonitoring>()> batteryFactory;
    std::function<std::unique_ptr<RuleEngineControlling>(AppState&, RuleEngineDelegate&)> ruleEngineFactory;
    // Gets the plan and takes over the handlers; sentinelMonitor() does not point to what it
    // makes.
    std::function<std::unique_ptr<SentinelObservationMonitoring>(const AuthorizedSentinelPlan&,
                                                                 SentinelObservationHandlers)>
        sentinelMonitorFactory;

    // These pointers are null until the matching `make` call, and a second call moves the pointer
    // to the newer double. They own nothing, so none may be used after the controller has
    // destroyed its service.
    FakeDisplayDetector* displayDetector = nullptr;
    FakeDisplayBrightnessMonitor* brightness = nullptr;
    FakePresenceMonitor* presence = nullptr;
    FakeThermalMonitor* thermal = nullptr;
    FakeBatteryMonitor* battery = nullptr;
    FakeAudioRouter* audio = nullptr;
    FakeHookRunner* hooks = nullptr;
    FakeHardwareHelperManager* helper = nullptr;
    FakeTelemetryRecorder* telemetry = nullptr;
    FakePeripheralMonitor* peripherals = nullptr;
    FakeExternalPowerMQTTManager* mqtt = nullptr;
    FakeCompanionService* companion = nullptr;
    FakeMCPBridgeServer* mcp = nullptr;
    FakeRuleEngine* rules = nullptr;
    FakeSystemActionConfirmationMonitor* confirmationMonitor = nullptr;
    FakeSystemActionExecutor* executor = nullptr;
    // The monitor of the latest armed plan; null once the controller dropped it.
    FakeSentinelObservationMonitor* sentinelMonitor() const;
    // Held by value and not made on request, so it lasts as long as this object and can be set up
    // before the controller exists.
    FakeUserNotificationCenter notifications;
    // The centre the controller posts to: the recording one unless a test gives another.
    platform::UserNotificationCenter* notificationCenter = &notifications;

    std::unique_ptr<DisplayDetecting> makeDisplayDetector() override;
    std::unique_ptr<DisplayBrightnessMonitoring> makeDisplayBrightnessMonitor(std::optional<std::string> bootID) override;
    std::unique_ptr<PresenceMonitoring> makePresenceMonitor() override;
    std::unique_ptr<ThermalMonitoring> makeThermalMonitor() override;
    std::unique_ptr<BatteryMonitoring> makeBatteryMonitor() override;
    std::unique_ptr<AudioRouting> makeAudioRouter(std::optional<std::string> bootID) override;
    std::unique_ptr<HookRunning> makeHookRunner() override;
    std::unique_ptr<HardwareHelperManaging> makeHardwareHelperManager() override;
    std::unique_ptr<TelemetryRecording> makeTelemetryRecorder() override;
    std::unique_ptr<PeripheralMonitoring> makePeripheralMonitor() override;
    std::unique_ptr<ExternalPowerMQTTManaging> makeExternalPowerMQTTManager() override;
    std::unique_ptr<CompanionServing> makeCompanionService() override;
    std::unique_ptr<MCPBridgeServing> makeMCPBridgeServer(MCPBridgeToolProvider toolProvider) override;
    std::unique_ptr<RuleEngineControlling> makeRuleEngine(AppState& appState, RuleEngineDelegate& delegate) override;
    std::unique_ptr<SentinelSystemActionConfirmationMonitoring> makeSystemActionConfirmationMonitor() override;
    std::unique_ptr<SentinelSystemActionExecuting> makeSystemActionExecutor() override;
    std::unique_ptr<SentinelObservationMonitoring> makeSentinelObservationMonitor(
        const AuthorizedSentinelPlan& plan, SentinelObservationHandlers handlers) override;
    // `notificationCenter` must not be null here, and a centre given by a test must outlive its
    // use by the controller.
    platform::UserNotificationCenter& userNotificationCenter() override { return *notificationCenter; }

private:
    CallLog& log_;
    // Points to the monitor's token, not to the monitor, as the monitor is owned through a
    // unique_ptr elsewhere. It expires when the token goes with the monitor.
    std::weak_ptr<FakeSentinelObservationMonitor*> latestSentinelMonitor_;
};

}  // namespace zolvat::testing

#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/AppState.hpp"
#include "app/MissionFlow.hpp"
#include "app/MissionStartRefusal.hpp"
#include "app/ZolvatApplicationDelegate.hpp"
#include "app/ZolvatControllerServices.hpp"
#include "app/companion/ZolvatCompanionRequestHandler.hpp"
#include "app/mcp/MCPApprovalNotices.hpp"
#include "app/mcp/ZolvatMCPToolProvider.hpp"
#include "app/monitors/EnergyPresenceGovernor.hpp"
#include "app/sentinel/SentinelMissionSupervisor.hpp"
#include "app/sentinel/SentinelSystemActionHandoffRunner.hpp"
#include "app/monitors/SleepEngine.hpp"
#include "app/sentinel/SentinelObservationMonitoring.hpp"
#include "app/sentinel/SentinelSignalOutcome.hpp"
#include "app/support/SupportLogRecorder.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "base/UserDefaults.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/mcp/ZolvatMCPMutationApprovalCoordinator.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "core/missions/MissionRuntime.hpp"
#include "core/power/HomeAssistantStatusSnapshot.hpp"
#include "core/sensors/EnergyGuardian.hpp"
#include "core/sentinel/SentinelMonitoringSession.hpp"
#include "core/sentinel/SentinelSystemActionCoordinator.hpp"
#include "platform/PowerAssertionService.hpp"
#include "platform/RegistryService.hpp"
#include "platform/Workspace.hpp"

namespace zolvat {

class SentinelDesktopNotices;

// What the controller is built on.
struct ZolvatControllerEnvironment {
    MainLoop& mainLoop;  // its timers and its clock
    UserDefaults& defaults;
    platform::PowerAssertionService& powerAssertions;
    const platform::RegistryService& registry;
    ZolvatControllerServices& services;
    // The user's Application Support folder; none: the platform's.
    std::optional<std::filesystem::path> applicationSupportDirectory;
    // The stored missions, as readStoredMissionsInAdvance began reading them; none: the controller
    // reads them itself.
    MissionFlow::ReadStoredRuntime readStoredMissions = {};
    // Where the system announces its power-off; none: nothing is heard of it.
    platform::Workspace* workspace = nullptr;
};

// The application's one controller, on the main thread: it creates and starts every service,
// routes their callbacks, follows the lid and shuts everything down. Missions, sentinels, the
// system-action handoff, energy and presence, MCP tools and companion requests each have their
// own collaborator; the controller is the one face of their operations and observed state.
class ZolvatController final : public RuleEngineDelegate, private MissionFlowHost {
public:
    static constexpr int kDefaultBatteryThresholdPercent = MissionFlow::kDefaultBatteryThresholdPercent;
    static constexpr Minutes kMaximumMissionDuration = MissionFlow::kMaximumMissionDuration;
    static constexpr Seconds kRollingLease = MissionFlow::kRollingLease;
    static constexpr Seconds kRollingRenewalLead = MissionFlow::kRollingRenewalLead;

    explicit ZolvatController(ZolvatControllerEnvironment environment);
    // Begins reading the stored missions of the application folder under `applicationSupport` on a
    // thread of its own, for a program whose start goes on meanwhile: the MCP bridge opens only once
    // they are in. Returns the read for the environment.
    static MissionFlow::ReadStoredRuntime readStoredMissionsInAdvance(
        const std::optional<std::filesystem::path>& applicationSupport);
    ~ZolvatController() override;
    ZolvatController(const ZolvatController&) = delete;
    ZolvatController& operator=(const ZolvatController&) = delete;

    // ---- Owned state and services ----
    AppState& appState() { return *appState_; }
    SleepEngine& sleepEngine() { return *sleepEngine_; }
    SupportLogRecorder& supportLog() { return *supportLog_; }
    const MissionArchiveStore& missionStore() const { return missionFlow_->store(); }
    AudioRouting& audioRouter() { return *audioRouter_; }
    HardwareHelperManaging& hardwareHelper() { return *hardwareHelper_; }
    CompanionServing& companionService() { return *companionService_; }
    DisplayBrightnessMonitoring& displayBrightnessMonitor() { return *displayBrightnessMonitor_; }
    DisplayDetecting& displayDetector() { return *displayDetector_; }
    PresenceMonitoring& presenceMonitor() { return *presenceMonitor_; }
    ThermalMonitoring& thermalMonitor() { return *thermalMonitor_; }
    BatteryMonitoring& batteryMonitor() { return *batteryMonitor_; }
    HookRunning& hookRunner() { return *hookRunner_; }
    TelemetryRecording& telemetryRecorder() { return *telemetryRecorder_; }
    PeripheralMonitoring& peripheralMonitor() { return *peripheralMonitor_; }
    ExternalPowerMQTTManaging& externalPowerMQTT() { return *externalPowerMQTT_; }
    RuleEngineControlling& ruleEngine() { return *ruleEngine_; }
    const UserDefaults& defaults() const { return defaults_; }
    const Clock& clock() const { return loop_.clock(); }
    // Where work done elsewhere delivers its outcome.
    MainLoop& mainLoop() { return loop_; }

    // ---- Observed state, written only by the controller and its collaborators ----
    const Observable<MissionRuntime>& missionRuntime() const { return missionFlow_->runtime(); }
    const Observable<EnergyGuardianState>& energyGuardianState() const { return energyPresence_->guardianState(); }
    const Observable<EnergyGuardian>& energyGuardian() const { return energyPresence_->guardian(); }
    const Observable<std::optional<std::string>>& missionPersistenceWarning() const {
        return missionFlow_->persistenceWarning();
    }
    const Observable<bool>& missionPersistenceBlocked() const { return missionFlow_->persistenceBlocked(); }
    // Set at construction when the settings file could not be read: where it was preserved, or
    // that it was left in place.
    const Observable<std::optional<std::string>>& settingsFileWarning() const { return settingsFileWarning_; }
    static std::optional<std::string> settingsFileWarningText(const std::optional<UserDefaultsRecovery>& recovery);
    const Observable<std::optional<std::string>>& displayPolicyFailure() const {
        return missionFlow_->displayPolicyFailure();
    }
    const Observable<std::optional<bool>>& missionKeepDisplayAwakeOverride() const {
        return missionFlow_->keepDisplayAwakeOverride();
    }
    const Observable<bool>& automationSuppressedUntilRulesClear() const {
        return missionFlow_->automationSuppressedUntilRulesClear();
    }
    const Observable<AutomationSafetyHold>& automationSafetyHold() const { return missionFlow_->automationSafetyHold(); }
    bool automationSafetyHoldStands() const { return missionFlow_->automationSafetyHoldStands(); }
    int automationBatteryRecoveryPercent() const { return missionFlow_->automationBatteryRecoveryPercent(); }
    const Observable<bool>& lastLidState() const { return lastLidState_; }
    const Observable<bool>& isStarted() const { return isStarted_; }
    // The armed plan's monitoring state; after the sentinel ends it keeps its receipt until the
    // next arming replaces it.
    const Observable<std::optional<SentinelMonitoringSession>>& sentinelSession() const { return sentinels_->session(); }
    // The sentinel system-action handoff in progress, or the last one after it ended; while it is
    // pending no mission can start.
    const Observable<std::optional<SentinelSystemActionCoordinator>>& systemActionCoordinator() const {
        return systemActionHandoff_->coordinator();
    }
    // The time of the last handoff step, for the countdown on screen.
    const Observable<Date>& systemActionNow() const { return systemActionHandoff_->lastStepAt(); }
    // Whether "Cancel system action" still takes it back: in the countdown, or while Zolvat's own
    // shutdown confirmation asks.
    bool canCancelPendingSystemAction() const { return systemActionHandoff_->canBeCancelled(); }
    // The armed sentinel's observation monitor, present while a sentinel mission runs.
    const SentinelObservationMonitoring* sentinelMonitor() const { return sentinels_->monitor(); }

    // Test-only: put the controller into a state that the public operations reach only slowly or
    // through a platform failure.
    void setMissionRuntimeForTesting(MissionRuntime runtime) { missionFlow_->setRuntimeForTesting(std::move(runtime)); }
    void setMissionPersistenceWarningForTesting(std::optional<std::string> warning) {
        missionFlow_->setPersistenceWarningForTesting(std::move(warning));
    }
    void setMissionPersistenceBlockedForTesting(bool blocked) { missionFlow_->setPersistenceBlockedForTesting(blocked); }
    void setDisplayPolicyFailureForTesting(std::optional<std::string> failure) {
        missionFlow_->setDisplayPolicyFailureForTesting(std::move(failure));
    }
    void setEnergyGuardianStateForTesting(EnergyGuardianState state) { energyPresence_->setGuardianStateForTesting(state); }
    // The status counter's end is out of reach of real runs.
    void setCompanionStatusSequenceForTesting(std::uint64_t sequence) {
        companionRequests_->setStatusSequenceForTesting(sequence);
    }
    // Whether a pending MCP challenge's expiry is still scheduled: a timer left behind would end
    // the next challenge early.
    bool isMCPChallengeExpiryScheduledForTesting() const { return mcpToolProvider_->isChallengeExpiryScheduled(); }

    // The controller's clock, which the views also age their evidence by.
    Date now() const { return loop_.clock().now(); }

    // ---- Start and termination ----
    // Starts every service; runs once however often it is called.
    void start();
    // Runs `ready` on the main thread once the controller has started and evaluated the stored
    // rules for the first time, at once when it has: an intent asked before then would be answered
    // by an application that has not yet looked at its state ("No automation rules are currently
    // active." with an active rule stored).
    void whenReadyForPeers(std::function<void()> ready);
    // The termination routine; does nothing unless started. A cause outside the person's Quit is
    // named in the support log before its appStopped.
    void applicationTerminated(ApplicationTerminationCause cause = ApplicationTerminationCause::quit);

    // ---- Missions ----
    // The bodies are the mission flow's; these are the controller's names for them.
    // The current mission unless it has ended.
    std::optional<Mission> activeMission() const { return missionFlow_->activeMission(); }
    bool hasPendingSystemAction() const { return pendingSystemAction().has_value(); }
    // The sleep or shutdown of a handoff still pending, and whether its request was sent.
    std::optional<PendingSystemAction> pendingSystemAction() const override { return systemActionHandoff_->pendingAction(); }
    // `durationMinutes` 0 runs until stopped; a start while a mission runs extends that mission.
    std::optional<MissionStartRefusal> startMission(std::int64_t durationMinutes, MissionOrigin origin,
                                                    std::optional<std::string> name = std::nullopt,
                                                    std::optional<bool> keepDisplayAwake = std::nullopt) {
        return missionFlow_->start(durationMinutes, origin, std::move(name), keepDisplayAwake);
    }
    std::optional<MissionStartRefusal> startPrivateWork(std::int64_t durationMinutes) {
        return missionFlow_->startPrivateWork(durationMinutes);
    }
    void stopMission(const std::string& reason) { missionFlow_->stop(reason); }
    // The programs of other users that keep this computer from sleeping now, by name; `answer`
    // runs on the main loop, with none where the system does not say.
    void findSleepLocksOfOtherUsers(std::function<void(std::vector<std::string> holders)> answer);
    // The user's end of the mission from the menu bar and the cockpit.
    void endMission();
    // The shared last step of every end; neither releases the assertion nor touches AppState.
    void finishMission(std::optional<std::string> reason = std::nullopt) { missionFlow_->finish(std::move(reason)); }
    // Returns once the archive is on disk, or has failed.
    bool persistMissionArchive() { return missionFlow_->persistArchive(); }
    void scheduleLeaseTimer() { missionFlow_->scheduleLeaseTimer(); }
    bool shouldKeepDisplayAwake() const { return missionFlow_->shouldKeepDisplayAwake(); }
    void setKeepDisplayAwakeDuringMission(bool value) { missionFlow_->setKeepDisplayAwakeDuringMission(value); }
    bool clearMissionHistory() { return missionFlow_->clearHistory(); }
    void releaseSleepAssertion();

    // ---- Safety, energy and presence ----
    // The guardian and presence dimming are the governor's; safety stays with the mission.
    void evaluateSafetyPolicy();
    // Saves the profile with the floor it brings and applies what was stored; a save that failed
    // changes nothing, and the caller answers it.
    UserDefaultsWrite setEnergyProfile(EnergyProfile profile);
    void updateEnergyGuardian();
    void applyPresenceDimming();
    void handlePresenceChange();
    void releaseRoomModeOnPresence();
    // The room-mode switch of the menu and the cockpit: silences or restores the output, then,
    // unless silencing was refused, follows presence, guardian, assertion and dimming.
    void setRoomMode(bool on);

    // ---- Lid ----
    // The lid-poll tick: follows the lid into lastLidState and AppState and runs the handler of
    // the change.
    void checkLidState();
    // Runs the lid-close hooks, switches to the clamshell audio output and may start a mission
    // that runs until stopped; the hooks and the mission only while this user's session is the one
    // at the machine.
    void handleLidClosed();
    // Runs the lid-open hooks (only while this user's session is at the machine) and gives the
    // audio back to the remembered output.
    void handleLidOpened();

    // A power-off that the system announced, which the person chose: the missions end with it
    // rather than coming back at the next start. A sentinel's own shutdown ends its mission itself.
    void endMissionsForPowerOff();

    // ---- Sentinels ----
    static constexpr Seconds kSentinelMinimumDuration = SentinelMissionSupervisor::kMinimumDuration;
    static constexpr Seconds kSentinelMaximumDuration = SentinelMissionSupervisor::kMaximumDuration;
    // How long a sensitive action's approval outlives the plan.
    static constexpr Seconds kSentinelApprovalGrace = SentinelMissionSupervisor::kApprovalGrace;
    static constexpr Seconds kSystemActionCountdown = SentinelSystemActionHandoffRunner::kCountdown;
    static constexpr Seconds kSystemActionConfirmationTimeout = SentinelSystemActionHandoffRunner::kConfirmationTimeout;
    static constexpr Seconds kSystemActionTick = SentinelSystemActionHandoffRunner::kTick;
    static constexpr std::size_t kSentinelSignalIdentifierMaximumBytes =
        SentinelMissionSupervisor::kSignalIdentifierMaximumBytes;
    static constexpr std::size_t kSentinelSignalValueMaximumBytes = SentinelMissionSupervisor::kSignalValueMaximumBytes;

    // The bodies are the sentinel supervisor's; these are the controller's names for them.
    using SentinelArmingCompletion = SentinelMissionSupervisor::ArmingCompletion;
    // Starts a sentinel mission with an authorized plan, the keep-awake assertion and a monitor.
    // Waits only for the notification permission of finishMissionAndNotify; otherwise it completes
    // before returning. Nothing is left running when it fails.
    void armSentinel(std::string title, std::vector<SentinelConditionClause> conditions, SentinelAction action,
                     bool sensitiveActionApproved, Seconds duration, SentinelArmingCompletion completion) {
        sentinels_->arm(std::move(title), std::move(conditions), action, sensitiveActionApproved, duration,
                        std::move(completion));
    }
    void abortSentinelMission(const std::string& reason) { sentinels_->abort(reason); }
    void startSentinelMonitor(const AuthorizedSentinelPlan& plan) { sentinels_->startMonitor(plan); }
    // A signal from the Shortcuts action.
    SentinelSignalOutcome receiveSentinelSignal(const std::string& identifier, const std::string& value,
                                                Date receivedAt) {
        return sentinels_->receiveSignal(identifier, value, receivedAt);
    }
    void applySentinelDecision(const SentinelDecision& decision) { sentinels_->applyDecision(decision); }
    void handleSentinelProcessObservation(UUID conditionID, const SentinelProcessObservation& observation) {
        sentinels_->handleProcessObservation(conditionID, observation);
    }
    void handleSentinelFileSnapshot(UUID conditionID, Date observedAt, const std::optional<SentinelFileSnapshot>& snapshot) {
        sentinels_->handleFileSnapshot(conditionID, observedAt, snapshot);
    }
    void handleSentinelTransferSnapshot(UUID conditionID, const SentinelTransferSnapshot& snapshot) {
        sentinels_->handleTransferSnapshot(conditionID, snapshot);
    }
    void handleSentinelTick(Date now) { sentinels_->handleTick(now); }
    // Copies the session's receipt into the runtime; writes no archive.
    void archiveSentinelReceipt() { sentinels_->archiveReceipt(); }
    void postMissionCompletedNotification() { sentinels_->postMissionCompletedNotification(); }

    // ---- Sentinel system actions ----
    // The handoff's own steps are SentinelSystemActionHandoffRunner's; these are the controller's names.
    void beginSystemActionHandoff() { sentinels_->beginSystemActionHandoff(); }
    void advanceSystemAction(Date at) { systemActionHandoff_->advance(at); }
    void executeSystemAction(const SentinelSystemActionExecutionRequest& request) {
        systemActionHandoff_->execute(request);
    }
    void confirmSystemAction(SentinelAction action, Date at) { systemActionHandoff_->confirm(action, at); }
    void archiveSystemActionReceipt(const SentinelSystemActionReceipt& receipt) {
        systemActionHandoff_->archiveReceipt(receipt);
    }
    void endSystemActionHandoff(bool clearCoordinator) { systemActionHandoff_->end(clearCoordinator); }
    // The cancel button: in the countdown, or closing Zolvat's own shutdown confirmation.
    void cancelPendingSystemAction() { systemActionHandoff_->cancelPending(); }
    // Ends a pending handoff with a cancel or interruption receipt; drops an ended one.
    void resolvePendingSystemAction() { systemActionHandoff_->resolvePending(); }

    // ---- Companion requests ----
    // The bodies are the request handler's; these are the controller's names for them.
    std::uint64_t companionStatusSequence() const { return companionRequests_->statusSequence(); }
    ZolvatCompanionStatus handleCompanionRequest() { return companionRequests_->status(); }
    std::vector<ZolvatCompanionReceiptSummary> companionRecentReceipts() const {
        return companionRequests_->recentReceipts();
    }
    bool handleCompanionMissionRequest(const ZolvatCompanionMessage& message) {
        return companionRequests_->handleMissionRequest(message);
    }
    ZolvatCompanionMissionSummary companionMissionSummary(const Mission& mission,
                                                          std::int64_t generatedAtMilliseconds) const {
        return ZolvatCompanionRequestHandler::missionSummary(mission, generatedAtMilliseconds);
    }
    static ZolvatCompanionReceiptSummary companionReceiptSummary(const MissionReceipt& receipt) {
        return ZolvatCompanionRequestHandler::receiptSummary(receipt);
    }

    // ---- MCP tool provider and access switches ----
    // The bodies are the tool provider's; these are the controller's names for them.
    const Observable<bool>& mcpBridgeAvailable() const { return mcpToolProvider_->bridgeAvailable(); }
    const Observable<std::string>& mcpBridgeFailure() const { return mcpToolProvider_->bridgeFailure(); }
    // The single approval slot; changed only through its own operations.
    const ZolvatMCPMutationApprovalCoordinator& mcpMutationApprovals() const { return mcpToolProvider_->approvals(); }
    const ZolvatMCPMutationApprovalCoordinator& mcpEmergencyApprovals() const { return mcpToolProvider_->emergencyApprovals(); }
    // The settings window's copy of the coordinator's pending challenge.
    const Observable<std::optional<ZolvatMCPMutationChallenge>>& pendingMCPMutationChallenge() const {
        return mcpToolProvider_->pendingChallenge();
    }
    MCPBridgeServing& mcpBridgeServer() { return mcpToolProvider_->bridgeServer(); }
    ZolvatMCPBridgeResult handleMCPOperation(const ZolvatMCPBridgeAdmittedOperation& operation) {
        return mcpToolProvider_->handle(operation);
    }
    std::optional<ZolvatMCPJSONValue> mcpStatusSummary(const ZolvatMCPValidatedToolCall& call) const {
        return mcpToolProvider_->statusSummary(call);
    }
    static ZolvatMCPJSONValue mcpMissionSummary(const Mission& mission) {
        return ZolvatMCPToolProvider::missionSummary(mission);
    }
    std::pair<std::string, ZolvatMCPJSONValue> mcpTelemetryAvailability(HardwareCapability capability) const {
        return mcpToolProvider_->telemetryAvailability(capability);
    }
    ZolvatMCPBridgeResult performMCPMutation(const ZolvatMCPValidatedToolCall& call) {
        return mcpToolProvider_->performMutation(call);
    }
    void setMCPMutationRequestsEnabled(bool enabled) { mcpToolProvider_->setMutationRequestsEnabled(enabled); }
    void approvePendingMCPMutation() { mcpToolProvider_->approvePending(); }
    void denyPendingMCPMutation() { mcpToolProvider_->denyPending(); }
    // What a click on a request's desktop notice does: shows its approval card. Main loop.
    void whenApprovalNoticeIsOpened(std::function<void()> open) { approvalCardOpener_ = std::move(open); }
    // The request whose desktop notice is shown; none while none is.
    const std::optional<UUID>& mcpApprovalNoticeShown() const { return approvalNotices_->shownChallenge(); }
    void setCompanionPairingEnabled(bool enabled);

    std::optional<HomeAssistantStatusSnapshot> homeAssistantStatusSnapshot() const;

    // RuleEngineDelegate
    void ruleEngineDidUpdate(bool anyRuleActive) override;

private:
    using WeakSelf = std::weak_ptr<ZolvatController*>;
    WeakSelf weakSelf() const { return selfToken_; }
    static ZolvatController* lock(const WeakSelf& weak);
    // Shows the notice of the request that waits now, and hears of the next change.
    void showApprovalNotice();

    // MissionFlowHost
    bool answerStop(const std::string& reason) override;

    // The lid's until-stopped mission.
    void startLidMission();
    // The lid's start that the battery or the thermal state refused, while the lid stays closed.
    void retryLidMissionHeldForSafety();
    // Each battery or thermal reading: the safety gate, then a lid start it held back.
    void followSafetyReadings();

    int batteryThresholdPercent() const { return missionFlow_->batteryThresholdPercent(); }
    double energyProfileInterval() const;
    void restoreAfterRelaunch() {
        sentinels_->recordSessionLostWithTheProgram();
        missionFlow_->restoreAfterRelaunch();
    }
    // Runs the waiters of whenReadyForPeers.
    void becomeReadyForPeers();
    // False while another user's login session is the one at the machine.
    bool isSessionAtTheMachine() const;
    void runLidHooks(LidEvent event);
    void recordSupportEvent(SupportEventCode code);
    // Tells Home Assistant at once when a mission has begun or ended since it was last looked at,
    // and watches the mission runtime for the next change.
    void publishMissionActivityChange();
    bool watchMissionActivity();

    MainLoop& loop_;
    UserDefaults& defaults_;
    ZolvatControllerServices& services_;
    platform::PowerAssertionService& powerAssertions_;
    platform::Workspace* workspace_;
    std::optional<platform::NotificationObserverToken> powerOffObserver_;
    std::shared_ptr<ZolvatController*> selfToken_;
    std::shared_ptr<void> defaultsObservation_;
    // Hears the mission runtime change; whether a mission was active when it was last looked at.
    std::unique_ptr<ObservationScope> missionActivityWatch_;
    bool missionWasActive_ = false;
    Observable<std::optional<std::string>> settingsFileWarning_;
    Observable<bool> lastLidState_{false};
    bool lidStartHeldForSafety_ = false;
    Observable<bool> isStarted_{false};
    bool isReadyForPeers_ = false;
    std::vector<std::function<void()>> readyForPeersWaiters_;

    std::unique_ptr<AppState> appState_;
    std::unique_ptr<SleepEngine> sleepEngine_;
    std::unique_ptr<DisplayDetecting> displayDetector_;
    std::unique_ptr<DisplayBrightnessMonitoring> displayBrightnessMonitor_;
    std::unique_ptr<PresenceMonitoring> presenceMonitor_;
    std::unique_ptr<ThermalMonitoring> thermalMonitor_;
    std::unique_ptr<BatteryMonitoring> batteryMonitor_;
    std::unique_ptr<AudioRouting> audioRouter_;
    std::unique_ptr<HookRunning> hookRunner_;
    std::unique_ptr<HardwareHelperManaging> hardwareHelper_;
    std::unique_ptr<TelemetryRecording> telemetryRecorder_;
    std::unique_ptr<PeripheralMonitoring> peripheralMonitor_;
    std::unique_ptr<ExternalPowerMQTTManaging> externalPowerMQTT_;
    std::unique_ptr<SupportLogRecorder> supportLog_;
    std::unique_ptr<CompanionServing> companionService_;
    std::unique_ptr<SentinelSystemActionHandoffRunner> systemActionHandoff_;
    std::unique_ptr<RuleEngineControlling> ruleEngine_;
    // The collaborators, declared after the services they read so they are destroyed before them.
    std::unique_ptr<MissionFlow> missionFlow_;
    std::unique_ptr<SentinelMissionSupervisor> sentinels_;
    std::unique_ptr<SentinelDesktopNotices> sentinelNotices_;
    std::unique_ptr<EnergyPresenceGovernor> energyPresence_;
    std::unique_ptr<ZolvatMCPToolProvider> mcpToolProvider_;
    // A desktop notice of each request that waits for the person, while it waits.
    std::unique_ptr<MCPApprovalNotices> approvalNotices_;
    std::unique_ptr<ObservationScope> approvalNoticeWatch_;
    std::function<void()> approvalCardOpener_;
    std::unique_ptr<ZolvatCompanionRequestHandler> companionRequests_;

    Timer lidCheckTimer_;
};

}  // namespace zolvat

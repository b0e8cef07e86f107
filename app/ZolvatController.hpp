#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/AppState.hpp"
#include "app/MissionStartRefusal.hpp"
#include "app/ZolvatControllerServices.hpp"
#include "app/monitors/SleepEngine.hpp"
#include "app/sentinel/SentinelObservationMonitoring.hpp"
#include "app/sentinel/SentinelSignalOutcome.hpp"
#include "app/support/SupportLogRecorder.hpp"
#include "base/BackgroundDocumentWriter.hpp"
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

namespace zolvat {

// What the controller is built on.
struct ZolvatControllerEnvironment {
    MainLoop& mainLoop;  // its timers and its clock
    UserDefaults& defaults;
    platform::PowerAssertionService& powerAssertions;
    const platform::RegistryService& registry;
    ZolvatControllerServices& services;
    // The user's Application Support folder; none: the platform's.
    std::optional<std::filesystem::path> applicationSupportDirectory;
};

// The application's one controller, on the main thread: it creates and starts every service,
// turns requests into missions, holds the keep-awake assertion and the lease timer, applies the
// safety gate and ends every mission with a receipt in the archive.
class ZolvatController final : public RuleEngineDelegate {
public:
    static constexpr int kDefaultBatteryThresholdPercent = 15;
    static constexpr int kMaximumMissionMinutes = 1440;
    static constexpr double kRollingLeaseSeconds = 600;
    static constexpr double kRollingRenewalLeadSeconds = 300;

    explicit ZolvatController(ZolvatControllerEnvironment environment);
    ~ZolvatController() override;
    ZolvatController(const ZolvatController&) = delete;
    ZolvatController& operator=(const ZolvatController&) = delete;

    // ---- Owned state and services ----
    AppState& appState() { return *appState_; }
    SleepEngine& sleepEngine() { return *sleepEngine_; }
    SupportLogRecorder& supportLog() { return *supportLog_; }
    const MissionArchiveStore& missionStore() const { return missionStore_; }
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

    // ---- Observed state ----
    Observable<MissionRuntime> missionRuntime;
    Observable<EnergyGuardianState> energyGuardianState{EnergyGuardianState::nominal};
    Observable<EnergyGuardian> energyGuardian{EnergyGuardian(15, 5, 2)};
    Observable<std::optional<std::string>> missionPersistenceWarning;
    Observable<bool> missionPersistenceBlocked{false};
    Observable<std::optional<std::string>> displayPolicyFailure;
    Observable<bool> mcpBridgeAvailable{false};
    Observable<std::optional<bool>> missionKeepDisplayAwakeOverride;
    Observable<bool> automationSuppressedUntilRulesClear{false};
    Observable<bool> lastLidState{false};
    Observable<bool> isStarted{false};
    // The armed plan's monitoring state; after the sentinel ends it keeps its receipt until the
    // next arming replaces it.
    Observable<std::optional<SentinelMonitoringSession>> sentinelSession;
    // The sentinel system-action handoff in progress, or the last one after it ended; while it is
    // pending no mission can start.
    Observable<std::optional<SentinelSystemActionCoordinator>> systemActionCoordinator;
    // The time of the last handoff step, for the countdown on screen.
    Observable<Date> systemActionNow;
    // The armed sentinel's observation monitor, present while a sentinel mission runs.
    std::unique_ptr<SentinelObservationMonitoring> sentinelMonitor;

    // The controller's clock, which the views also age their evidence by.
    Date now() const { return loop_.clock().now(); }

    // ---- Start and termination ----
    // Starts every service; runs once however often it is called.
    void start();
    // The termination routine; does nothing unless started.
    void applicationTerminated();

    // ---- Missions ----
    // The current mission unless it has ended.
    std::optional<Mission> activeMission() const;
    bool hasPendingSystemAction() const;
    // `durationMinutes` 0 runs until stopped; a start while a mission runs extends that mission.
    std::optional<MissionStartRefusal> startMission(std::int64_t durationMinutes, MissionOrigin origin,
                                                    std::optional<std::string> name = std::nullopt,
                                                    std::optional<bool> keepDisplayAwake = std::nullopt);
    std::optional<MissionStartRefusal> startPrivateWork(std::int64_t durationMinutes);
    void stopMission(const std::string& reason);
    // The user's end of the mission from the menu bar and the cockpit.
    void endMission();
    // The shared last step of every end; neither releases the assertion nor touches AppState.
    void finishMission(std::optional<std::string> reason = std::nullopt);
    // Returns once the archive is on disk, or has failed.
    bool persistMissionArchive();
    // For the periodic saves: encoded and written off the main loop, after any earlier save.
    void persistMissionArchiveInBackground();
    void scheduleLeaseTimer();
    bool shouldKeepDisplayAwake() const;
    void setKeepDisplayAwakeDuringMission(bool value);
    bool clearMissionHistory();
    void releaseSleepAssertion();

    // ---- Safety, energy and presence ----
    void evaluateSafetyPolicy();
    void setEnergyProfile(EnergyProfile profile);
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
    // that runs until stopped.
    void handleLidClosed();
    // Runs the lid-open hooks and gives the audio back to the remembered output.
    void handleLidOpened();

    // ---- Sentinels ----
    static constexpr double kSentinelMinimumDurationSeconds = 60;
    static constexpr double kSentinelMaximumDurationSeconds = 86400;
    // How long a sensitive action's approval outlives the plan.
    static constexpr double kSentinelApprovalGraceSeconds = 300;
    static constexpr double kSystemActionCountdownSeconds = 30;
    static constexpr double kSystemActionConfirmationTimeoutSeconds = 120;
    static constexpr double kSystemActionTickSeconds = 0.25;
    static constexpr std::size_t kSentinelSignalIdentifierMaximumBytes = 96;
    static constexpr std::size_t kSentinelSignalValueMaximumBytes = 256;

    // Null on success; otherwise a SentinelArmingError, or the error of the plan authorizer, the
    // mission runtime or the notification permission request.
    using SentinelArmingCompletion = std::function<void(std::exception_ptr error)>;
    // Starts a sentinel mission with an authorized plan, the keep-awake assertion and a monitor.
    // Waits only for the notification permission of finishMissionAndNotify; otherwise it completes
    // before returning. Nothing is left running when it fails.
    void armSentinel(std::string title, std::vector<SentinelConditionClause> conditions, SentinelAction action,
                     bool sensitiveActionApproved, double duration, SentinelArmingCompletion completion);
    void abortSentinelMission(const std::string& reason);
    void startSentinelMonitor(const AuthorizedSentinelPlan& plan);
    // A signal from the Shortcuts action.
    SentinelSignalOutcome receiveSentinelSignal(const std::string& identifier, const std::string& value,
                                                Date receivedAt);
    void applySentinelDecision(const SentinelDecision& decision);
    void handleSentinelProcessObservation(UUID conditionID, const SentinelProcessObservation& observation);
    void handleSentinelFileSnapshot(UUID conditionID, Date observedAt, const std::optional<SentinelFileSnapshot>& snapshot);
    void handleSentinelTransferSnapshot(UUID conditionID, const SentinelTransferSnapshot& snapshot);
    void handleSentinelTick(Date now);
    // Copies the session's receipt into the runtime; writes no archive.
    void archiveSentinelReceipt();
    void postMissionCompletedNotification();

    // ---- Sentinel system actions ----
    void beginSystemActionHandoff();
    void advanceSystemAction(Date now);
    void executeSystemAction(const SentinelSystemActionExecutionRequest& request);
    void confirmSystemAction(SentinelAction action, Date at);
    void archiveSystemActionReceipt(const SentinelSystemActionReceipt& receipt);
    void endSystemActionHandoff(bool clearCoordinator);
    // The card's cancel button: only before the system was asked to act.
    void cancelPendingSystemAction();
    // Ends a pending handoff with a cancel or interruption receipt; drops an ended one.
    void resolvePendingSystemAction();

    // ---- Companion requests ----
    // Raised by one for every status the companion receives; starts at 0 with every run.
    std::uint64_t companionStatusSequence = 0;
    // The status provider: invalidSequence once the counter cannot be raised. An active mission
    // that cannot be summarised leaves the status without a mission rather than failing it.
    ZolvatCompanionStatus handleCompanionRequest();
    // The newest 20 receipts, newest first, without those that cannot be summarised.
    std::vector<ZolvatCompanionReceiptSummary> companionRecentReceipts() const;
    // A user-approved display wake or an emergency stop for the active mission; false for any
    // other message or mission.
    bool handleCompanionMissionRequest(const ZolvatCompanionMessage& message);
    ZolvatCompanionMissionSummary companionMissionSummary(const Mission& mission,
                                                          std::int64_t generatedAtMilliseconds) const;
    static ZolvatCompanionReceiptSummary companionReceiptSummary(const MissionReceipt& receipt);

    // ---- MCP tool provider and access switches ----
    // The single approval slot; changed only through its own operations.
    ZolvatMCPMutationApprovalCoordinator mcpMutationApprovals;
    // The settings window's copy of the coordinator's pending challenge.
    Observable<std::optional<ZolvatMCPMutationChallenge>> pendingMCPMutationChallenge;
    // Drops the pending challenge at its expiry.
    Timer mcpMutationExpiryTask;

    // The bridge server, made on first use with the tool provider below; it holds the controller
    // without owning it and answers `refused(unavailable)` once the controller is gone.
    MCPBridgeServing& mcpBridgeServer();
    // The tool provider: one admitted request in, its answer out. Never throws.
    ZolvatMCPBridgeResult handleMCPOperation(const ZolvatMCPBridgeAdmittedOperation& operation);
    // The payload of a read tool; nothing while read access is off or for a mutation tool.
    std::optional<ZolvatMCPJSONValue> mcpStatusSummary(const ZolvatMCPValidatedToolCall& call) const;
    static ZolvatMCPJSONValue mcpMissionSummary(const Mission& mission);
    // The capability's name and its availability object.
    std::pair<std::string, ZolvatMCPJSONValue> mcpTelemetryAvailability(HardwareCapability capability) const;
    // Runs a mutation that the user approved.
    ZolvatMCPBridgeResult performMCPMutation(const ZolvatMCPValidatedToolCall& call);
    void scheduleMCPChallengeExpiry(const ZolvatMCPMutationChallenge& challenge);
    // Cannot be switched on while the bridge is not listening; off empties the approval slot.
    void setMCPMutationRequestsEnabled(bool enabled);
    void approvePendingMCPMutation();
    void denyPendingMCPMutation();
    void setCompanionPairingEnabled(bool enabled);

    std::optional<HomeAssistantStatusSnapshot> homeAssistantStatusSnapshot() const;

    // RuleEngineDelegate
    void ruleEngineDidUpdate(bool anyRuleActive) override;

private:
    using WeakSelf = std::weak_ptr<ZolvatController*>;
    WeakSelf weakSelf() const { return selfToken_; }
    static ZolvatController* lock(const WeakSelf& weak);

    int batteryThresholdPercent() const;
    double energyProfileInterval() const;
    void restoreAfterRelaunch();
    void runLidHooks(LidEvent event);
    void handleLeaseExpiry(const UUID& missionID);
    void handleFixedLeaseExpiry();
    void recordSupportEvent(SupportEventCode code);
    // Hands the companion service its three callbacks, each holding the controller weakly.
    void installCompanionHandlers();
    // Runs one runtime operation on a copy and stores it only when the operation succeeded.
    bool changeRuntime(const std::function<void(MissionRuntime&)>& change);
    // Stops the sentinel monitor and lets it go once the loop turns: it may be delivering the
    // observation that ended it.
    void retireSentinelMonitor();
    // Runs a session operation on a copy; stores the copy and applies the decision on success,
    // aborts the sentinel with `reason` on a refusal. Without a session nothing happens.
    template <class Record>
    void recordSentinelObservation(const std::string& reason, Record record);
    // Runs a coordinator step on a copy; stores the copy on success, resolves the handoff on a
    // refusal. Without a coordinator nothing happens.
    template <class Step>
    void stepSystemActionCoordinator(Step step);
    // Ends the handoff with the receipt that `step` makes on a copy of the coordinator; drops the
    // handoff without a receipt when the step fails.
    template <class Step>
    void closeSystemActionHandoff(Step step);
    void rollBackSentinelArming();
    void completeSentinelArming(const std::string& title, const std::vector<SentinelConditionClause>& conditions,
                                SentinelAction action, double duration, const SentinelArmingCompletion& completion);

    MainLoop& loop_;
    UserDefaults& defaults_;
    ZolvatControllerServices& services_;
    platform::PowerAssertionService& powerAssertions_;
    std::shared_ptr<ZolvatController*> selfToken_;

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
    std::unique_ptr<MCPBridgeServing> mcpBridgeServer_;
    std::unique_ptr<SentinelSystemActionConfirmationMonitoring> systemActionConfirmationMonitor_;
    std::unique_ptr<SentinelSystemActionExecuting> systemActionExecutor_;
    MissionArchiveStore missionStore_;
    BackgroundDocumentWriter missionArchiveWriter_;
    std::unique_ptr<RuleEngineControlling> ruleEngine_;

    Timer lidCheckTimer_;
    Timer leaseTimer_;
    Timer systemActionTimer_;
    // Tells the handlers of a replaced or stopped monitor apart from the current one's.
    std::uint64_t sentinelMonitorGeneration_ = 0;
};

}  // namespace zolvat

#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/AppState.hpp"
#include "app/MissionStartRefusal.hpp"
#include "app/ZolvatControllerServices.hpp"
#include "app/monitors/SleepEngine.hpp"
#include "app/sentinel/SentinelObservationMonitoring.hpp"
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
#include "core/sentinel/SentinelSystemActionHandoff.hpp"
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
    // The sentinel system-action handoff in progress, if any; while it is pending no mission can
    // start.
    std::optional<SentinelSystemActionHandoff> systemActionHandoff;
    // The armed sentinel's observation monitor, if any.
    std::unique_ptr<SentinelObservationMonitoring> sentinelMonitor;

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
    bool persistMissionArchive();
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

    // ---- Companion requests ----
    // Raised by one for every status the companion receives; starts at 0 with every run.
    std::uint64_t companionStatusSequence = 0;
    // The status provider: invalidSequence once the counter cannot be raised.
    ZolvatCompanionStatus handleCompanionRequest();
    // The newest 20 receipts, newest first; the first that cannot be summarised fails the call.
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

    Date now() const { return loop_.clock().now(); }
    int batteryThresholdPercent() const;
    double energyProfileInterval() const;
    void restoreAfterRelaunch();
    void runLidHooks(LidEvent event);
    void handleLeaseExpiry(const UUID& missionID);
    void handleFixedLeaseExpiry();
    void recordSupportEvent(SupportEventCode code);
    // Hands the companion service its three callbacks, each holding the controller weakly.
    void installCompanionHandlers();
    template <class Change>
    bool changeRuntime(Change change);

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
    MissionArchiveStore missionStore_;
    std::unique_ptr<RuleEngineControlling> ruleEngine_;

    Timer lidCheckTimer_;
    Timer leaseTimer_;
    Timer systemActionTimer_;
};

}  // namespace zolvat

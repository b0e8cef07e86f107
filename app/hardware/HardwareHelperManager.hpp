#pragma once

// The application's single owner of the secure hardware suite: it inspects, registers and checks
// the two privileged daemons, talks to the helper through the transport and keeps everything the
// interface shows about them. Everything runs on the main loop; work that waits on the helper
// holds the manager weakly and ends quietly when it is gone.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/hardware/HardwareHelperHealthCheck.hpp"
#include "app/hardware/HardwareHelperLifecycleState.hpp"
#include "app/hardware/HardwareHelperManaging.hpp"
#include "app/hardware/HardwareHelperRestartCampaign.hpp"
#include "app/hardware/HardwareHelperTransport.hpp"
#include "app/hardware/HardwareQualificationCampaignDraft.hpp"
#include "app/hardware/HardwareQualificationEvidence.hpp"
#include "app/hardware/HardwareQualificationSessionRunner.hpp"
#include "app/hardware/HardwareSensorSampler.hpp"
#include "app/hardware/HardwareServiceHandshake.hpp"
#include "app/hardware/HardwareSleepWakeCampaign.hpp"
#include "app/hardware/HardwareSuiteInstallation.hpp"
#include "app/hardware/OwnerLifetime.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/fan/FanHardwareEnvelope.hpp"
#include "core/helper/ApplicationIPCEntitlements.hpp"
#include "core/helper/FanGuardianRelayEvidence.hpp"
#include "core/helper/HardwareHelperDiagnostics.hpp"
#include "core/helper/HardwareSensorProbePresentation.hpp"
#include "core/helper/PrivilegedServiceStatus.hpp"
#include "core/helper/PrivilegedServiceSuitePolicy.hpp"
#include "core/helper/PrivilegedSuiteInstallation.hpp"
#include "core/qualification/HardwareGuardianCrashProof.hpp"
#include "core/qualification/HardwareQualificationCampaign.hpp"
#include "core/qualification/HardwareQualificationReceipt.hpp"
#include "core/qualification/HardwareQualificationSession.hpp"
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"
#include "core/qualification/HardwareServiceRestartProof.hpp"
#include "core/qualification/InProcessTopology.hpp"
#include "core/sensors/HardwareModelCapabilityMatrix.hpp"
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"
#include "platform/NotificationObserver.hpp"
#include "platform/ServiceManager.hpp"

namespace zolvat {

namespace platform {
class CodeIdentityService;
class Workspace;
}  // namespace platform
class PrivilegedServiceConnector;

// The suite's files inside the application bundle.
namespace HardwareSuiteLayout {
inline constexpr const char* helperExecutable = PrivilegedSuiteInstallation::helperProgram;
inline constexpr const char* guardianExecutable = "Contents/Resources/ZolvatFanGuardian";
inline constexpr const char* launchDaemonsFolder = PrivilegedSuiteInstallation::launchDaemonsFolder;
inline constexpr const char* helperPropertyList = PrivilegedSuiteInstallation::helperPropertyList;
inline constexpr const char* guardianPropertyList = PrivilegedSuiteInstallation::guardianPropertyList;
inline constexpr std::size_t maximumPropertyListSize = 16384;
}  // namespace HardwareSuiteLayout

// A field only the manager and its collaborators write; the views and the tests read it.
#define ZOLVAT_MANAGER_FIELD(Type, name, ...)                      \
public:                                                            \
    const Observable<Type>& name() const { return name##_; }       \
                                                                   \
private:                                                           \
    Observable<Type> name##_ { __VA_ARGS__ }

// The same, read by the views through the controller's interface.
#define ZOLVAT_MANAGER_SHOWN_FIELD(Type, name, ...)                         \
public:                                                                     \
    const Observable<Type>& name() const override { return name##_; }       \
                                                                            \
private:                                                                    \
    Observable<Type> name##_ { __VA_ARGS__ }

// The face of the suite's specified operations and fields. The fields live here, where the views
// read them; each concern's work lives in a collaborator that writes only its own fields.
class HardwareHelperManager final : public HardwareHelperManaging,
                                    private HardwareSensorSampler::Host,
                                    private HardwareHelperHealthCheck::Host,
                                    private HardwareQualificationSessionRunner::Host,
                                    private HardwareSleepWakeCampaign::Host,
                                    private HardwareHelperRestartCampaign::Host,
                                    private HardwareSuiteInstallation::Host {
public:
    // The platform's earliest date, 0001-01-01: guardian evidence that was never observed.
    static constexpr Date distantPast{-63114076800.0};

    struct Environment {
        MainLoop& loop;
        platform::Workspace& workspace;
        platform::ServiceManager& serviceManager;
        const platform::CodeIdentityService& codeIdentity;
        PrivilegedServiceConnector& connector;
        // The application bundle directory (the folder named "….app").
        std::filesystem::path bundle;
        // Nothing: the application's own signature could not be read or verified.
        std::optional<ApplicationIPCEntitlements> entitlements;
        // The system's named values ("hw.model", "kern.osversion").
        std::function<std::optional<std::string>(std::string_view)> systemString = defaultSystemString;
        // The model as people name it; none: a platform that names its models by the identifier
        // alone (the simulated Mac).
        std::function<std::optional<std::string>()> machineModelName = {};
        // The kernel's release as people read it; none: the build identifier is its own name.
        std::function<std::optional<std::string>()> kernelRelease = {};
    };
    static std::optional<std::string> defaultSystemString(std::string_view name);

    // Registers the sleep and wake observers and refreshes the suite's status at once.
    explicit HardwareHelperManager(Environment environment);
    ~HardwareHelperManager() override;
    HardwareHelperManager(const HardwareHelperManager&) = delete;
    HardwareHelperManager& operator=(const HardwareHelperManager&) = delete;

    // ---- The controller's interface ----
    const HardwareHelperCapabilities& capabilities() const override { return capabilities_.value(); }
    double samplingInterval() const override { return samplingInterval_.value(); }
    void setSamplingInterval(double seconds) override;
    void refreshSuiteStatus() override;
    void recordDisplayProbe(int readable, int controlled, bool topologyChanged) override {
        updateDisplayCapability(readable, controlled, topologyChanged);
    }
    void startSampling(SampleHandler handler, double interval) override;
    void stop() override;
    std::optional<std::string> diagnosticJSON() const override;

    using MetricCounts = HardwareSensorSampler::MetricCounts;
    // The helper's and the guardian's instance identifiers.
    using ServiceInstancePair = HardwareQualificationSessionRunner::ServiceInstancePair;

    // ---- Observable state ----
    ZOLVAT_MANAGER_SHOWN_FIELD(HardwareHelperLifecycleState, state, HardwareHelperLifecycleState::unavailableInBuild());
    ZOLVAT_MANAGER_SHOWN_FIELD(bool, isBusy, false);
    ZOLVAT_MANAGER_FIELD(std::optional<Date>, lastCheckedAt);
    ZOLVAT_MANAGER_FIELD(std::optional<Date>, lastHealthAt);
    // The plain value is read through the controller's interface.
public:
    const Observable<HardwareHelperCapabilities>& capabilities() { return capabilities_; }

private:
    Observable<HardwareHelperCapabilities> capabilities_{HardwareHelperCapabilities::appOnly()};
    ZOLVAT_MANAGER_FIELD(bool, isProbing, false);
public:
    const Observable<double>& samplingInterval() { return samplingInterval_; }

private:
    Observable<double> samplingInterval_{60};
    ZOLVAT_MANAGER_SHOWN_FIELD(std::optional<Date>, lastSampleAt);
    ZOLVAT_MANAGER_SHOWN_FIELD(std::optional<std::string>, lastSensorError);
    ZOLVAT_MANAGER_SHOWN_FIELD(std::vector<HardwareSensorProbeEvidence>, sensorProbes);
    ZOLVAT_MANAGER_SHOWN_FIELD(std::optional<FanHardwareEnvelope>, fanHardware);
    ZOLVAT_MANAGER_FIELD(FanGuardianRelayEvidence, fanGuardianEvidence, FanGuardianRelayEvidence::unavailable(distantPast));
    ZOLVAT_MANAGER_FIELD(std::optional<TemperatureHardwareEnvelope>, temperatureHardware);
    ZOLVAT_MANAGER_SHOWN_FIELD(std::vector<TemperatureSensorAggregate>, temperatureAggregates);
    ZOLVAT_MANAGER_SHOWN_FIELD(bool, isQualifyingSensors, false);
    ZOLVAT_MANAGER_SHOWN_FIELD(bool, isDiagnosing, false);
    ZOLVAT_MANAGER_SHOWN_FIELD(std::optional<HardwareSuiteUnmadeChange>, unmadeChange);
    ZOLVAT_MANAGER_SHOWN_FIELD(std::optional<HardwareHelperDiagnosticSnapshot>, diagnosticSnapshot);
    ZOLVAT_MANAGER_SHOWN_FIELD(std::optional<HardwareHelperDiagnosticEvaluation>, diagnosticEvaluation);
    ZOLVAT_MANAGER_SHOWN_FIELD(std::optional<HardwareQualificationSession>, qualificationSession);
    ZOLVAT_MANAGER_FIELD(std::optional<HardwareHelperHandshakeEvidence>, lastHandshake);
    ZOLVAT_MANAGER_FIELD(bool, secureChannelErrorPresent, false);
    ZOLVAT_MANAGER_FIELD(MetricCounts, latestPrivilegedMetricCounts);
    ZOLVAT_MANAGER_FIELD(int, readableDisplayCount, 0);
    ZOLVAT_MANAGER_FIELD(int, controlledDisplayCount, 0);
    ZOLVAT_MANAGER_FIELD(std::optional<InProcessSensorTopology>, qualificationSensorTopology);
    ZOLVAT_MANAGER_FIELD(std::optional<ServiceInstancePair>, qualificationServiceInstances);
    ZOLVAT_MANAGER_SHOWN_FIELD(HardwareSleepWakeCampaignState, sleepWakeCampaignState);
    ZOLVAT_MANAGER_SHOWN_FIELD(std::optional<HardwareSleepWakeProof>, sleepWakeProof);
    ZOLVAT_MANAGER_FIELD(std::optional<HardwareServiceInstanceSnapshot>, sleepWakeBefore);
    ZOLVAT_MANAGER_FIELD(std::optional<Date>, sleepWakeWillSleepAt);
    ZOLVAT_MANAGER_SHOWN_FIELD(HardwareHelperRestartCampaignState, helperRestartCampaignState, HardwareHelperRestartCampaignState::idle);
    ZOLVAT_MANAGER_SHOWN_FIELD(std::optional<HardwareServiceRestartProof>, helperRestartProof);
    ZOLVAT_MANAGER_SHOWN_FIELD(std::optional<HardwareGuardianCrashProof>, guardianCrashProof);
    ZOLVAT_MANAGER_SHOWN_FIELD(bool, guardianCrashImportRejected, false);
    ZOLVAT_MANAGER_SHOWN_FIELD(GuardianRecoveryShapeTestState, guardianRecoveryShapeTestState);
    ZOLVAT_MANAGER_FIELD(bool, isSamplingSensors, false);
    ZOLVAT_MANAGER_FIELD(bool, secureSuiteReadOnlyAdmitted, false);

public:
    // ---- Test-only entry points: the state a test starts from ----
    void setStateForTesting(HardwareHelperLifecycleState state) { state_ = std::move(state); }
    void setBusyForTesting(bool busy) { isBusy_ = busy; }
    ObserverToken observeStateForTesting(Observable<HardwareHelperLifecycleState>::DidChange observer) {
        return state_.observe(std::move(observer));
    }
    void setQualificationSessionForTesting(std::optional<HardwareQualificationSession> session) {
        qualificationSession_ = std::move(session);
    }
    void setFanGuardianEvidenceForTesting(FanGuardianRelayEvidence evidence) { fanGuardianEvidence_ = std::move(evidence); }
    void setLastHandshakeForTesting(std::optional<HardwareHelperHandshakeEvidence> handshake) {
        lastHandshake_ = std::move(handshake);
    }
    void setSecureSuiteReadOnlyAdmittedForTesting(bool admitted) { secureSuiteReadOnlyAdmitted_ = admitted; }
    void setSleepWakeCampaignStateForTesting(HardwareSleepWakeCampaignState state) { sleepWakeCampaignState_ = state; }
    void setHelperRestartCampaignStateForTesting(HardwareHelperRestartCampaignState state) {
        helperRestartCampaignState_ = state;
    }
    void setHelperRestartProofForTesting(std::optional<HardwareServiceRestartProof> proof) {
        helperRestartProof_ = std::move(proof);
    }
    void setFanHardwareForTesting(std::optional<FanHardwareEnvelope> envelope) { fanHardware_ = std::move(envelope); }
    void setSensorProbesForTesting(std::vector<HardwareSensorProbeEvidence> probes) { sensorProbes_ = std::move(probes); }
    void setTemperatureAggregatesForTesting(std::vector<TemperatureSensorAggregate> aggregates) {
        temperatureAggregates_ = std::move(aggregates);
    }

    // ---- Derived values ----
    FanGuardianConnectionStatus guardianStatus(Date now) const override;
    // While watched, the guardian's health is asked again every `guardianHealthRefreshInterval`,
    // well inside its evidence's 30-second life: healthy evidence is never shown expired, and it
    // runs out only when the helper stops answering. A helper answering that the guardian is gone
    // has the suite checked again at once.
    std::shared_ptr<void> watchGuardianHealth() override;
    static constexpr double guardianHealthRefreshInterval = 10;
    // One presentation per probe, appleSMC before powermetrics, same backends in their order.
    std::vector<HardwareSensorProbePresentation> sensorProbePresentations(Date now) const override;
    bool canStartQualificationSession() const override;
    bool canInstallSuite() const override;
    bool canRestartSuite() const override;

    // ---- Displays ----
    void updateDisplayCapability(int readable, int controlled, bool topologyChanged);

    // ---- Inspection ----
    bool isSuiteEmbedded() const override;
    HardwareHelperBundleManifestValidation helperManifestValidation() const;
    FanGuardianBundleManifestValidation guardianManifestValidation() const;
    ApplicationIPCEntitlementValidation entitlementValidation() const;
    HardwareCodeIdentityEvidence inspectCodeIdentity(const std::optional<std::filesystem::path>& location) const;
    HardwareHelperDiagnosticSnapshot makeDiagnosticSnapshot(const HardwareCodeIdentityEvidence& applicationIdentity,
                                                            const HardwareCodeIdentityEvidence& helperIdentity,
                                                            const HardwareCodeIdentityEvidence& guardianIdentity,
                                                            Date generatedAt) const;
    // Inspects the three identities, builds and evaluates the snapshot; one run at a time.
    void refreshDiagnostics() override;
    // The guardian's verified health, as the record of a handshake.
    std::optional<FanGuardianHandshakeEvidence> guardianHandshake() const;

    // ---- Suite actions ----
    // Registers the guardian, then the helper, after a fresh inspection still finds the suite
    // ready to install. Returns at once.
    void installSuite() override;
    // Unregisters the helper, then the guardian.
    void removeSuite() override;
    // Unregisters both, pauses a second, registers both again. Returns at once.
    void restartSuite() override;
    // Polls every two seconds, up to two minutes, until no daemon awaits approval.
    void startApprovalWatch() override;
    void resetSleepWakeCampaign() override;
    void resetHelperRestartCampaign();

    // ---- Service handshakes ----
    using InstanceCapture = HardwareServiceHandshake::InstanceCapture;
    // Which helper and guardian run right now: the helper's health, then the guardian's, each of
    // this release. `done` hears the snapshot or the error; nothing of the manager changes.
    void captureServiceInstances(InstanceCapture done) override;
    bool hasVerifiedServiceHandshakes() const override;

    // ---- Guardian recovery-shape test ----
    bool canRunGuardianRecoveryShapeTest() const override;
    // Reads the fans' recovery shape through the helper between two captures of the running
    // services, and keeps it only when it provably comes from them, on this model and build.
    void runGuardianRecoveryShapeTest() override;

    // ---- Helper restart campaign ----
    bool canStartHelperRestartCampaign() const override;
    // Restarts only the helper and proves it: a new helper instance within two minutes, the same
    // guardian. Returns at once.
    void startHelperRestartCampaign() override;

    // ---- Sleep/wake campaign ----
    bool canStartSleepWakeCampaign() const override;
    // Captures the services, then waits up to 30 s for the system to sleep. Returns at once.
    void armSleepWakeCampaign() override;
    void recordSystemWillSleep(Date at);
    void recordSystemDidWake(Date at);

    // ---- Evidence exports ----
    // The capability matrix of this model; none when the model cannot be read or the matrix refused.
    std::optional<HardwareModelCapabilityMatrix> modelCapabilityMatrix(Date now) const override;
    std::optional<std::string> modelCapabilityMatrixJSON(Date now) const override;
    std::optional<std::string> machineModelIdentifier() const override;
    std::optional<std::string> machineModelName() const override;
    std::optional<std::string> operatingSystemRelease() const override;
    bool hasQualificationReceipt(Date now) const override;
    // The receipt of the state left after stale privileged evidence expires; none when it does not
    // validate at `now`.
    std::optional<std::string> qualificationReceiptJSON(Date now) override;

    // ---- Qualification campaign ----
    // The draft that binds the qualified session to the signed builds on this Mac, assembled afresh
    // on every read; none unless every binding holds.
    std::optional<HardwareQualificationCampaign> qualificationCampaign() const override;
    std::optional<std::string> qualificationCampaignJSON() const override;

    // ---- Proof documents and the guardian crash proof ----
    // Each proof's document; none without the proof or when it no longer validates.
    std::optional<std::string> helperRestartProofJSON() const override;
    std::optional<std::string> sleepWakeProofJSON() const override;
    std::optional<std::string> guardianCrashProofJSON() const override;
    bool canImportGuardianCrashProof() const override;
    // Keeps the proof only when it verifies against the session and an approved harness.
    void importGuardianCrashProof(const Bytes& data) override;
    std::string guardianCrashProofStatusText() const override;

    // ---- Health ----
    // Proves the secure channel: health, capabilities and guardian health in turn. One at a time.
    void checkHealth() override;
    // Withdraws everything the privileged suite vouched for.
    void revokePrivilegedEvidence();

    // ---- Sensor sampling ----
    // One pass: asks the helper for a snapshot and takes it into the sensor state. `done` hears
    // whether a snapshot was accepted; a pass that cannot start answers false at once.
    void sampleSensors(std::function<void(bool accepted)> done = {}) override;
    // An immediate pass for the cockpit and the settings, when nothing else is sampling.
    void qualifySensors() override;
    // Drops privileged sensor evidence that is past its freshness window.
    void expireStaleSensorEvidence(Date now);

    // ---- Qualification session ----
    // Five read-only passes, 15 s apart, bound to the helper and guardian running now.
    void startQualificationSession() override;
    bool isQualificationSessionCollecting() const override;
    // The receipt of one pass; none without a diagnostic snapshot or a readable model.
    std::optional<HardwareQualificationReceipt> makeQualificationReceipt(Date at) const;
    // The qualified session's document; none for any other session.
    std::optional<std::string> qualificationSessionJSON() const override;
    std::optional<std::string> qualificationAttemptJSON(Date generatedAt) const override;
    // A collecting session ends as `transform` makes it; any other session stays as it is.
    void finishQualificationSession(const std::function<HardwareQualificationSession(const HardwareQualificationSession&, Date)>& transform) override;

    // The resolved paths of the suite's files.
    std::filesystem::path helperExecutableURL() const { return environment_.bundle / HardwareSuiteLayout::helperExecutable; }
    std::filesystem::path guardianExecutableURL() const {
        return environment_.bundle / HardwareSuiteLayout::guardianExecutable;
    }

    const HardwareHelperTransport& transport() const { return transport_; }

private:
    Date now() const { return environment_.loop.clock().now(); }
    // Healthy, qualified, both handshakes verified and no suite action or probe running: what a
    // campaign against the running services starts from.
    bool isQualifiedSuiteIdle() const;
    // Runs `action` on the loop only while the manager is alive.
    template <class Action>
    auto guarded(Action action) {
        return lifetime_.guarded(std::move(action));
    }
    std::filesystem::path propertyListURL(const char* name) const {
        return environment_.bundle / HardwareSuiteLayout::launchDaemonsFolder / name;
    }
    // The bundle's "CFBundleVersion", or "unknown".
    static std::string applicationBuildOf(const std::filesystem::path& bundle);
    PrivilegedServiceStatus serviceStatus(const char* propertyList) const { return installation_.serviceStatus(propertyList); }
    HardwareHelperRegistrationEvidence registrationEvidence(const char* propertyList) const;
    void stopSuiteEvidence();
    void refreshGuardianHealth();
    void handleWillSleep();
    void handleDidWake();
    // ---- What the collaborators ask of each other ----
    bool admitSensorTopology(const std::optional<InProcessSensorTopology>& topology) override;
    void interruptQualificationSession(HardwareQualificationSessionInterruption interruption) override;
    void discardSensorEvidence() override;
    HardwareHelperDiagnosticSnapshot rediagnose(const HardwareHelperDiagnosticSnapshot& stored, Date at) const override;
    bool isSuiteIntact() const override;
    HardwareHelperDiagnosticEvaluation rediagnoseSuite() override;
    void stopSuiteWork() override;
    void refreshSuiteStatusAfterChange() override;
    void refreshSuiteStatus(HealthCheckPatience patience);

    Environment environment_;
    HardwareHelperTransport transport_;
    OwnerLifetime lifetime_;
    std::vector<platform::NotificationObserverToken> qualificationLifecycleObservers_;
    std::weak_ptr<void> guardianHealthWatch_;
    std::optional<Timer> guardianHealthRefresh_;
    bool guardianHealthAsked_ = false;

    // The collaborators, after the fields they are handed.
    HardwareServiceHandshake handshake_;
    HardwareSensorSampler sampler_;
    HardwareHelperHealthCheck healthCheck_;
    HardwareQualificationSessionRunner qualification_;
    HardwareSleepWakeCampaign sleepWake_;
    HardwareHelperRestartCampaign helperRestart_;
    HardwareQualificationEvidence evidence_;
    HardwareQualificationCampaignDraft campaignDraft_;
    HardwareSuiteInstallation installation_;
};

#undef ZOLVAT_MANAGER_FIELD
#undef ZOLVAT_MANAGER_SHOWN_FIELD

}  // namespace zolvat

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/hardware/HardwareHelperLifecycleState.hpp"
#include "base/Bytes.hpp"
#include "base/Date.hpp"
#include "base/Observable.hpp"
#include "core/fan/FanHardwareEnvelope.hpp"
#include "core/helper/HardwareSensorProbePresentation.hpp"
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

struct HardwareGuardianCrashProof;
struct HardwareHelperDiagnosticEvaluation;
struct HardwareHelperDiagnosticSnapshot;
struct HardwareModelCapabilityMatrix;
struct HardwareQualificationCampaign;
struct HardwareQualificationSession;
struct HardwareSensorProbeEvidence;
struct HardwareServiceRestartProof;
struct HardwareSleepWakeProof;

// The application's client of the privileged helper suite.
class HardwareHelperManaging {
public:
    using SampleHandler = std::function<void(const std::vector<TelemetrySample>&)>;

    virtual ~HardwareHelperManaging() = default;
    virtual double samplingInterval() const = 0;
    virtual void setSamplingInterval(double seconds) = 0;
    // The latest capability matrix known to the manager.
    virtual const HardwareHelperCapabilities& capabilities() const = 0;
    virtual void refreshSuiteStatus() = 0;
    virtual void recordDisplayProbe(int readableCount, int controlledCount, bool topologyChanged) = 0;
    // Keeps the handler, sets the interval (at least 15 s) and restarts the sampling task.
    virtual void startSampling(SampleHandler handler, double interval) = 0;
    virtual void stop() = 0;

    // The secure-suite diagnostic snapshot as pretty JSON text; none while no snapshot exists.
    virtual std::optional<std::string> diagnosticJSON() const { return std::nullopt; }
    // The current qualification session as an attempt report generated at `now`, as pretty JSON
    // text; none while there is no session or it does not validate.
    virtual std::optional<std::string> qualificationAttemptJSON(Date /*now*/) const { return std::nullopt; }

    // ---- What the menu bar and the energy view show ----
    virtual const Observable<HardwareHelperLifecycleState>& state() const = 0;
    virtual const Observable<std::optional<FanHardwareEnvelope>>& fanHardware() const = 0;
    virtual const Observable<std::vector<TemperatureSensorAggregate>>& temperatureAggregates() const = 0;
    // Why the last sensor read failed; its capability claims were revoked.
    virtual const Observable<std::optional<std::string>>& lastSensorError() const = 0;
    virtual const Observable<std::optional<Date>>& lastSampleAt() const = 0;
    virtual const Observable<bool>& isQualifyingSensors() const = 0;
    virtual FanGuardianConnectionStatus guardianStatus(Date now) const = 0;
    // Keeps the guardian's health fresh for as long as the watch is held (a window shows it): a
    // row that shows it would otherwise read its evidence expired between health checks.
    [[nodiscard]] virtual std::shared_ptr<void> watchGuardianHealth() = 0;
    // One presentation per probe, appleSMC before powermetrics.
    virtual std::vector<HardwareSensorProbePresentation> sensorProbePresentations(Date now) const = 0;
    // One sensor qualification pass against the helper; returns at once.
    virtual void qualifySensors() = 0;

    // ---- What the thermal settings show ----
    virtual const Observable<bool>& isBusy() const = 0;
    // Why the last install, removal or restart was not authorised (it changed nothing); none once
    // an action goes ahead.
    virtual const Observable<std::optional<HardwareSuiteUnmadeChange>>& unmadeChange() const = 0;
    virtual const Observable<bool>& isDiagnosing() const = 0;
    virtual const Observable<std::vector<HardwareSensorProbeEvidence>>& sensorProbes() const = 0;
    virtual const Observable<std::optional<HardwareHelperDiagnosticSnapshot>>& diagnosticSnapshot() const = 0;
    virtual const Observable<std::optional<HardwareHelperDiagnosticEvaluation>>& diagnosticEvaluation() const = 0;
    virtual const Observable<std::optional<HardwareQualificationSession>>& qualificationSession() const = 0;
    virtual const Observable<HardwareSleepWakeCampaignState>& sleepWakeCampaignState() const = 0;
    virtual const Observable<std::optional<HardwareSleepWakeProof>>& sleepWakeProof() const = 0;
    virtual const Observable<HardwareHelperRestartCampaignState>& helperRestartCampaignState() const = 0;
    virtual const Observable<std::optional<HardwareServiceRestartProof>>& helperRestartProof() const = 0;
    virtual const Observable<std::optional<HardwareGuardianCrashProof>>& guardianCrashProof() const = 0;
    virtual const Observable<bool>& guardianCrashImportRejected() const = 0;
    virtual const Observable<GuardianRecoveryShapeTestState>& guardianRecoveryShapeTestState() const = 0;
    virtual bool canInstallSuite() const = 0;
    virtual bool canRestartSuite() const = 0;
    virtual bool canStartQualificationSession() const = 0;
    virtual bool canStartSleepWakeCampaign() const = 0;
    virtual bool canStartHelperRestartCampaign() const = 0;
    virtual bool canRunGuardianRecoveryShapeTest() const = 0;
    virtual bool canImportGuardianCrashProof() const = 0;
    virtual bool hasVerifiedServiceHandshakes() const = 0;
    virtual bool isQualificationSessionCollecting() const = 0;
    virtual std::string guardianCrashProofStatusText() const = 0;
    virtual std::optional<HardwareModelCapabilityMatrix> modelCapabilityMatrix(Date now) const = 0;
    // The machine's model identifier ("hw.model"); none when the model is unknown (no DMI names it).
    virtual std::optional<std::string> machineModelIdentifier() const = 0;
    // The model as people name it ("LENOVO ThinkPad T14 Gen 3"), shown beside the identifier; none
    // when the model is unknown or the platform names its models by the identifier alone.
    virtual std::optional<std::string> machineModelName() const = 0;
    // The operating system's release as people read it ("6.12.38+deb13-amd64", what `uname -r`
    // prints), where the build the matrix and receipts carry is made from it; none where the
    // build is its own name.
    virtual std::optional<std::string> operatingSystemRelease() const = 0;
    // Whether the evidence held now makes a receipt that validates, expiring nothing.
    virtual bool hasQualificationReceipt(Date now) const = 0;
    virtual std::optional<HardwareQualificationCampaign> qualificationCampaign() const = 0;
    // The evidence documents, as pretty JSON text; none while there is nothing to export.
    virtual std::optional<std::string> modelCapabilityMatrixJSON(Date now) const = 0;
    virtual std::optional<std::string> qualificationCampaignJSON() const = 0;
    virtual std::optional<std::string> qualificationReceiptJSON(Date now) = 0;
    virtual std::optional<std::string> qualificationSessionJSON() const = 0;
    virtual std::optional<std::string> sleepWakeProofJSON() const = 0;
    virtual std::optional<std::string> helperRestartProofJSON() const = 0;
    virtual std::optional<std::string> guardianCrashProofJSON() const = 0;

    // ---- What the thermal settings do; each returns at once ----
    virtual void installSuite() = 0;
    virtual void removeSuite() = 0;
    virtual void restartSuite() = 0;
    virtual void startApprovalWatch() = 0;
    virtual void refreshDiagnostics() = 0;
    virtual void startQualificationSession() = 0;
    virtual void finishQualificationSession(
        const std::function<HardwareQualificationSession(const HardwareQualificationSession&, Date)>& transform) = 0;
    virtual void armSleepWakeCampaign() = 0;
    virtual void resetSleepWakeCampaign() = 0;
    virtual void startHelperRestartCampaign() = 0;
    virtual void runGuardianRecoveryShapeTest() = 0;
    virtual void importGuardianCrashProof(const Bytes& data) = 0;
};

}  // namespace zolvat

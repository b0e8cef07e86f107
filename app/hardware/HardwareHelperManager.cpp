/*
 * Holds the observable state of the secure suite and connects the parts that work on it. The parts
 * receive references to the manager's own fields, so what one of them records is what the others
 * and the gates here read. The health check comes first: it proves the channel and fills in the
 * state and the helper handshake. A qualification session builds on that, and the restart and
 * sleep/wake campaigns need a qualified session. Many methods are a gate followed by a call to the
 * part, or just the call. Sleep, wake and stop interrupt the session.
 */
#include "app/hardware/HardwareHelperManager.hpp"

#include <algorithm>

#include "app/hardware/HardwareEvidenceDocument.hpp"
#include "app/hardware/HardwareSuiteDiagnosis.hpp"
#include "core/helper/HardwareSensorCapabilityReducer.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/helper/PrivilegedServiceSuitePolicy.hpp"
#include "platform/Workspace.hpp"

namespace zolvat {

namespace {

// Guardian evidence older than this no longer describes the guardian.
constexpr double guardianEvidenceLifetime = 30;

}  // namespace

// Members are initialized in the order of their declaration, whatever the order written here.
// environment_ has to come before the parts, because their initializers read it and the parameter
// has been moved from.
HardwareHelperManager::HardwareHelperManager(Environment environment)
    : environment_(std::move(environment)),
      transport_(environment_.loop, environment_.connector, environment_.codeIdentity, helperExecutableURL()),
      handshake_(environment_.loop.clock(), transport_, environment_.systemString, guardianRecoveryShapeTestState_),
      sampler_(environment_.loop, transport_, *this, {state_, secureSuiteReadOnlyAdmitted_},
               {capabilities_, samplingInterval_, lastSampleAt_, lastSensorError_, sensorProbes_, fanHardware_,
                temperatureHardware_, temperatureAggregates_, latestPrivilegedMetricCounts_, isQualifyingSensors_,
                isSamplingSensors_}),
      healthCheck_(environment_.loop, transport_, *this,
                   {state_, lastCheckedAt_, lastHealthAt_, capabilities_, isProbing_, fanGuardianEvidence_,
                    lastHandshake_, secureChannelErrorPresent_, secureSuiteReadOnlyAdmitted_,
                    guardianRecoveryShapeTestState_}),
      qualification_(environment_.loop, *this, environment_.systemString,
                     {qualificationSession_, qualificationSensorTopology_, qualificationServiceInstances_},
                     {diagnosticSnapshot_, capabilities_, sensorProbes_, temperatureHardware_, fanHardware_,
                      latestPrivilegedMetricCounts_, readableDisplayCount_, controlledDisplayCount_}),
      sleepWake_(environment_.loop, *this,
                 {sleepWakeCampaignState_, sleepWakeProof_, sleepWakeBefore_, sleepWakeWillSleepAt_}),
      helperRestart_(environment_.loop, environment_.serviceManager, *this,
                     {helperRestartCampaignState_, helperRestartProof_, isBusy_}),
      evidence_(environment_.systemString, {qualificationSession_, helperRestartProof_, sleepWakeProof_,
                                            guardianCrashProof_, guardianCrashImportRejected_}),
      campaignDraft_({environment_.codeIdentity, environment_.bundle / "Contents" / "MacOS" / "Zolvat",
                      helperExecutableURL(), guardianExecutableURL()},
                     environment_.systemString,
                     {qualificationSession_, helperRestartProof_, guardianCrashProof_, sleepWakeProof_}),
      installation_(environment_.loop, environment_.serviceManager, *this, {state_, isBusy_, lastCheckedAt_, unmadeChange_}) {
    auto& workspace = environment_.workspace;
    // The notices may come on the platform's own thread; the campaign and the session live on the
    // main loop.
    auto onMainLoop = [this](void (HardwareHelperManager::*handle)()) {
        // Guarded twice, once around the notice and once around the posted task, because the
        // manager may end after the task is posted and before it runs.
        return guarded([this, handle] { environment_.loop.post(guarded([this, handle] { (this->*handle)(); })); });
    };
    qualificationLifecycleObservers_.push_back(
        workspace.addObserver(platform::WorkspaceNotification::willSleep, onMainLoop(&HardwareHelperManager::handleWillSleep)));
    qualificationLifecycleObservers_.push_back(
        workspace.addObserver(platform::WorkspaceNotification::didWake, onMainLoop(&HardwareHelperManager::handleDidWake)));
    // Comes last, when the parts and the sleep observers are in place, because a status refresh
    // may already put them to work.
    refreshSuiteStatus();
}

HardwareHelperManager::~HardwareHelperManager() {
    // The lifetime ends before the observers are removed, so a notice that arrives during the
    // removal finds its guard already closed.
    lifetime_.end();
    for (auto token : qualificationLifecycleObservers_) environment_.workspace.removeObserver(token);
}

// Interrupts the session with the service stop as its reason before the campaigns are reset and
// sampling stops. It also ends the approval watch, which stopSuiteWork does not do itself.
void HardwareHelperManager::stop() {
    qualification_.interrupt(HardwareQualificationSessionInterruption::serviceStopped);
    resetSleepWakeCampaign();
    resetHelperRestartCampaign();
    sampler_.stop();
    installation_.stopApprovalWatch();
}

void HardwareHelperManager::installSuite() { installation_.install(); }

void HardwareHelperManager::removeSuite() { installation_.remove(); }

void HardwareHelperManager::restartSuite() { installation_.restart(); }

void HardwareHelperManager::startApprovalWatch() { installation_.startApprovalWatch(); }

void HardwareHelperManager::stopSuiteWork() {
    stopSuiteEvidence();
    resetSleepWakeCampaign();
    resetHelperRestartCampaign();
}

void HardwareHelperManager::updateDisplayCapability(int readable, int controlled, bool topologyChanged) {
    // The session fails before the new counts are stored, so it is closed while the fields it
    // reads still hold the counts it was collected under.
    if (topologyChanged) qualification_.fail(HardwareQualificationSessionFailure::topologyChanged);
    // Keeps 0 <= controlled <= readable for whatever the caller passes: readable 2 with controlled
    // 3 becomes 2 and 2, and readable -1 with controlled 2 becomes 0 and 0. The order counts, as
    // the second line uses the readable count just stored.
    readableDisplayCount_ = std::max(readable, 0);
    controlledDisplayCount_ = std::min(std::max(controlled, 0), readableDisplayCount_.value());
    const int readableCount = readableDisplayCount_;
    const int controlledCount = controlledDisplayCount_;
    HardwareCapabilityAssessment assessment;
    // One controlled display is enough for controlled. With 2 readable and 0 controlled the result
    // is read-only, with verified readback but rollback still required. With 0 readable it is
    // unsupported, with readback and rollback both required and validation at apiDocumented.
    assessment.availability = controlledCount >= 1 ? HardwareCapabilityAvailability::availableControlled
                              : readableCount < 1  ? HardwareCapabilityAvailability::unsupportedOnCurrentHardware
                                                   : HardwareCapabilityAvailability::availableReadOnly;
    assessment.source = HardwareCapabilitySource::publicAPI;
    assessment.readback = readableCount < 1 ? HardwareReadbackRequirement::required : HardwareReadbackRequirement::verified;
    assessment.rollback = controlledCount < 1 ? HardwareRollbackRequirement::required : HardwareRollbackRequirement::verified;
    assessment.validation = readableCount < 1 ? HardwareValidationLevel::apiDocumented : HardwareValidationLevel::hardwareTested;
    // Replaces the brightness entry alone and stores the result as a new value, so what the helper
    // reported about the other capabilities is carried along.
    capabilities_ = capabilities_.value().replacing(HardwareCapability::displayBrightness, assessment);
}

// The refresh runs for as long as somebody holds the returned handle. Callers share one handle and
// one timer, and the timer stops when the last copy is released, so a caller that drops the result
// at once gets no periodic refresh.
std::shared_ptr<void> HardwareHelperManager::watchGuardianHealth() {
    if (auto watch = guardianHealthWatch_.lock()) return watch;
    // Asks straight away, so that a new watcher does not have to wait a whole interval for the
    // first reply.
    refreshGuardianHealth();
    guardianHealthRefresh_ = environment_.loop.scheduleTimer(Seconds(guardianHealthRefreshInterval), TimerRepeat::repeating,
                                                             guarded([this] { refreshGuardianHealth(); }));
    // The int carries no information; it gives the shared pointer something to own, so that the
    // deleter runs on the last release. Stopping the timer is guarded because a holder may let go
    // of the handle after the manager is gone.
    std::shared_ptr<void> watch(new int(0), [stop = guarded([this] { guardianHealthRefresh_.reset(); })](void* held) mutable {
        delete static_cast<int*>(held);
        stop();
    });
    // Kept as a weak pointer: a strong one held here would keep the count above zero, and the
    // timer would never stop.
    guardianHealthWatch_ = watch;
    return watch;
}

void HardwareHelperManager::refreshGuardianHealth() {
    // Only over a channel the health check has proven; that check itself brings fresh evidence.
    if (!state_.value().is<HardwareHelperLifecycleState::Healthy>() || isProbing_.value() || guardianHealthAsked_) return;
    // Allows one request of this kind at a time, however often the timer fires while a reply is
    // outstanding.
    guardianHealthAsked_ = true;
    transport_.send(HardwareHelperRequest::guardianHealth, guarded([this](HardwareHelperTransport::Result result) {
        // Cleared ahead of the early returns below; otherwise a single failed reply would block
        // every later refresh.
        guardianHealthAsked_ = false;
        // A transport error and a reply of another kind both end as a null reply, so one test
        // covers the two. The state is tested again with it, because it may have changed while the
        // request was out.
        const auto* envelope = std::get_if<HardwareHelperResponseEnvelope>(&result);
        const auto* reply = envelope ? envelope->response.as<HardwareHelperResponse::GuardianHealth>() : nullptr;
        // An unanswered or unexpected reply changes nothing: the evidence then runs out as it is.
        if (!reply || !state_.value().is<HardwareHelperLifecycleState::Healthy>()) return;
        // The helper itself says the guardian is gone or changed (killed, or a different build in
        // its place): the suite is no longer what the health check proved, so it is checked again
        // now, which says so and ends what relied on it, rather than reading healthy until the
        // evidence runs out.
        if (reply->evidence.state != FanGuardianRelayState::verified || !reply->evidence.health ||
            reply->evidence.health->build != PrivilegedServiceReleaseIdentity::guardianBuild) {
            // The rejected evidence is not stored here. The new check withdraws the privileged
            // evidence and publishes its own finding, in one attempt without a retry window.
            return checkHealth();
        }
        fanGuardianEvidence_ = reply->evidence;
    }));
}

// The first match wins, from the gravest or least certain condition down: no verified evidence,
// evidence out of date, unsafe lock, recovery ready, and last the detail of the recovery read.
FanGuardianConnectionStatus HardwareHelperManager::guardianStatus(Date now) const {
    using Status = FanGuardianConnectionStatus;
    const auto& evidence = fanGuardianEvidence_.value();
    if (evidence.state != FanGuardianRelayState::verified || !evidence.health) return Status::notConnected;
    const double age = now.timeIntervalSinceReferenceDate - evidence.observedAt.timeIntervalSinceReferenceDate;
    // Evidence exactly 30 seconds old still counts and at 30.5 seconds it has expired. A negative
    // age, as after the clock was set back, is treated as expired too, since it says nothing about
    // how old the evidence is.
    if (age < 0 || age > guardianEvidenceLifetime) return Status::evidenceExpired;
    const auto& health = *evidence.health;
    // Tested before readiness, so that a guardian reporting both an unsafe lock and a ready
    // backend is shown as locked.
    if (health.journalState == FanGuardianJournalState::unsafeLocked) return Status::unsafeLockActive;
    if (health.recoveryBackendReady) return Status::crashRecoveryReady;
    switch (health.recoveryReadState) {
        // Shares its status with smcUnavailable below: in either case there is no recovery read
        // whose result could be told.
        case FanGuardianRecoveryReadState::notProbed: return Status::recoveryProbeUnavailable;
        case FanGuardianRecoveryReadState::unsupportedModel: return Status::noRecoveryProfile;
        case FanGuardianRecoveryReadState::smcUnavailable: return Status::recoveryProbeUnavailable;
        case FanGuardianRecoveryReadState::candidateMismatch: return Status::recoveryKeysRejected;
        case FanGuardianRecoveryReadState::identityUnavailable: return Status::systemIdentityUnavailable;
        case FanGuardianRecoveryReadState::identityChanged: return Status::systemIdentityChanged;
        case FanGuardianRecoveryReadState::candidateReadQualified: return Status::recoveryCandidateQualified;
    }
    // Left for a value outside the listed enumerators, which then reads as not connected and not
    // as a working guardian.
    return Status::notConnected;
}

// Built anew for the given time at each call and not stored, because how fresh a probe counts
// depends on that time.
std::vector<HardwareSensorProbePresentation> HardwareHelperManager::sensorProbePresentations(Date now) const {
    std::vector<HardwareSensorProbePresentation> presentations;
    for (const auto& probe : sensorProbes_.value()) {
        presentations.push_back(HardwareSensorProbePresentation::make(probe, secureSuiteReadOnlyAdmitted_.value(),
                                                                      Seconds(samplingInterval_.value()), now));
    }
    // Backends in the order of their raw texts: appleSMC, then powermetrics.
    std::stable_sort(presentations.begin(), presentations.end(), [](const auto& first, const auto& second) {
        // Probes of the same backend compare as equal, and the stable sort leaves them in the
        // order in which sensorProbes_ lists them.
        return std::string_view(toString(first.backend)) < std::string_view(toString(second.backend));
    });
    return presentations;
}

bool HardwareHelperManager::canStartQualificationSession() const {
    if (!state_.value().is<HardwareHelperLifecycleState::Healthy>()) return false;
    // No receipt can name a machine of unknown model: its sessions could only fail.
    if (!machineModelIdentifier()) return false;
    const auto& snapshot = diagnosticSnapshot_.value();
    // Without a diagnosis so far there is nothing to judge, so no session can start.
    if (!snapshot) return false;
    // Evaluates the stored snapshot against the present time instead of reading the stored
    // evaluation, so the age of the snapshot can count against it.
    const auto evaluation = diagnoseSuiteOfThisBuild(*snapshot, now());
    if (evaluation.readiness != HardwareHelperDiagnosticReadiness::healthyReadOnly) return false;
    // Sensor work already under way bars a start as well, so that a session does not begin in the
    // middle of a sample.
    return !isQualificationSessionCollecting() && !isQualifyingSensors_.value() && !isSamplingSensors_.value();
}

// Relies on the stored evaluation, so the answer is as recent as the last diagnosis.
bool HardwareHelperManager::canInstallSuite() const {
    return state_.value().is<HardwareHelperLifecycleState::NotInstalled>() && !isBusy_.value() &&
           HardwareHelperInstallationPreflight::permitsRegistration(diagnosticEvaluation_.value());
}

// Asks for an embedded suite with two valid manifests before it looks at the registration, since a
// restart has to work from those files.
bool HardwareHelperManager::canRestartSuite() const {
    if (!isSuiteEmbedded() || helperManifestValidation() != HardwareHelperBundleManifestValidation::valid ||
        guardianManifestValidation() != FanGuardianBundleManifestValidation::valid) {
        return false;
    }
    const auto suite = PrivilegedServiceSuitePolicy::evaluate(serviceStatus(HardwareSuiteLayout::helperPropertyList),
                                                                serviceStatus(HardwareSuiteLayout::guardianPropertyList));
    // A partial registration is accepted too, so a suite with just one of its services registered
    // can still be restarted.
    return suite == PrivilegedServiceSuiteState::enabled || suite == PrivilegedServiceSuiteState::partialRegistration;
}

void HardwareHelperManager::handleWillSleep() {
    // The time is read here on the main loop, after the notice was posted, so it may lie slightly
    // behind the notice itself. The campaign records it before the session is interrupted.
    recordSystemWillSleep(now());
    qualification_.interrupt(HardwareQualificationSessionInterruption::systemSleep);
}

void HardwareHelperManager::handleDidWake() {
    // Follows the same order as for sleep, with a reason of its own, so a session still collecting
    // at wake is interrupted even if the sleep notice did not end it.
    recordSystemDidWake(now());
    qualification_.interrupt(HardwareQualificationSessionInterruption::systemWake);
}

// ---- Lifecycle and handshake ----

void HardwareHelperManager::checkHealth() { healthCheck_.check(); }

// Follows a change of the suite, when the daemons may not listen yet, so a health check made from
// here may repeat a failed attempt within its window.
void HardwareHelperManager::refreshSuiteStatusAfterChange() { refreshSuiteStatus(HealthCheckPatience::whileTheDaemonsStart); }

void HardwareHelperManager::revokePrivilegedEvidence() { healthCheck_.revokePrivilegedEvidence(); }

void HardwareHelperManager::captureServiceInstances(InstanceCapture done) {
    handshake_.captureServiceInstances(std::move(done));
}

// Needs a handshake from both services. A nil instance ID counts as none, because it could not
// tell one run of a service from the next.
bool HardwareHelperManager::hasVerifiedServiceHandshakes() const {
    const auto& helper = lastHandshake_.value();
    const auto guardian = guardianHandshake();
    const auto& nil = HardwareServiceInstanceIdentity::nilInstanceID();
    return helper && helper->instanceID != nil && guardian && guardian->instanceID != nil;
}

// A running health check is excluded because check sets this test back to not run, which would
// wipe out a test in progress. The last condition keeps a second test from starting over the
// first.
bool HardwareHelperManager::canRunGuardianRecoveryShapeTest() const {
    return state_.value().is<HardwareHelperLifecycleState::Healthy>() && secureSuiteReadOnlyAdmitted_.value() &&
           hasVerifiedServiceHandshakes() && !isBusy_.value() && !isProbing_.value() &&
           !isQualificationSessionCollecting() && !isSamplingSensors_.value() &&
           !guardianRecoveryShapeTestState_.value().is<GuardianRecoveryShapeTestState::Testing>();
}

void HardwareHelperManager::runGuardianRecoveryShapeTest() {
    // Tests the gate again at the moment of the call, so a request based on an older answer does
    // nothing.
    if (canRunGuardianRecoveryShapeTest()) handshake_.runRecoveryShapeTest();
}

// ---- Sampling ----

void HardwareHelperManager::setSamplingInterval(double seconds) { sampler_.setSamplingInterval(seconds); }

void HardwareHelperManager::startSampling(SampleHandler handler, double interval) {
    sampler_.start(std::move(handler), interval);
}

void HardwareHelperManager::sampleSensors(std::function<void(bool)> done) { sampler_.sampleSensors(std::move(done)); }

void HardwareHelperManager::qualifySensors() { sampler_.qualifySensors(); }

void HardwareHelperManager::expireStaleSensorEvidence(Date now) { sampler_.expireStaleSensorEvidence(now); }

void HardwareHelperManager::discardSensorEvidence() { sampler_.discardSensorEvidence(); }

// ---- Qualification session ----

bool HardwareHelperManager::isQualificationSessionCollecting() const { return qualification_.isCollecting(); }

// Clears what belongs to the previous session before the new one starts: its passes first, then
// both campaigns and the guardian crash proof. A proof left over would otherwise stand beside a
// session it was not made for.
void HardwareHelperManager::startQualificationSession() {
    if (!canStartQualificationSession()) return;
    qualification_.cancelPasses();
    resetSleepWakeCampaign();
    resetHelperRestartCampaign();
    evidence_.forgetGuardianCrashProof();
    const auto& helper = lastHandshake_.value();
    const auto guardian = guardianHandshake();
    // The session is tied to the two service instances running now, so both handshakes must be
    // there. The gate above does not look at them directly, and the pointer and the optional are
    // dereferenced below.
    if (!helper || !guardian) return;
    qualification_.start({helper->instanceID, guardian->instanceID});
}

void HardwareHelperManager::finishQualificationSession(
    const std::function<HardwareQualificationSession(const HardwareQualificationSession&, Date)>& transform) {
    qualification_.finish(transform);
}

void HardwareHelperManager::interruptQualificationSession(HardwareQualificationSessionInterruption interruption) {
    qualification_.interrupt(interruption);
}

bool HardwareHelperManager::admitSensorTopology(const std::optional<InProcessSensorTopology>& topology) {
    return qualification_.admitSensorTopology(topology);
}

HardwareHelperDiagnosticSnapshot HardwareHelperManager::rediagnose(const HardwareHelperDiagnosticSnapshot& stored,
                                                                   Date at) const {
    // Takes over the three code identities from the stored snapshot and has a new snapshot made
    // around them for the given time, so a new diagnosis need not establish those identities
    // again.
    return makeDiagnosticSnapshot(stored.applicationIdentity, stored.helperIdentity, stored.guardianIdentity, at);
}

std::optional<HardwareQualificationReceipt> HardwareHelperManager::makeQualificationReceipt(Date at) const {
    return qualification_.makeReceipt(at);
}

std::optional<std::string> HardwareHelperManager::qualificationSessionJSON() const { return qualification_.sessionJSON(); }

std::optional<std::string> HardwareHelperManager::qualificationAttemptJSON(Date generatedAt) const {
    return qualification_.attemptJSON(generatedAt);
}

// ---- Sleep/wake campaign ----

bool HardwareHelperManager::isQualifiedSuiteIdle() const {
    // The common gate of both campaigns. It needs a session that has qualified, so starting a new
    // session closes it until that one qualifies as well. A busy suite or a running health check
    // closes it too, as either may change the handshakes a campaign compares.
    const auto& session = qualificationSession_.value();
    return state_.value().is<HardwareHelperLifecycleState::Healthy>() && session &&
           session->status == HardwareQualificationSessionStatus::qualified && hasVerifiedServiceHandshakes() &&
           !isBusy_.value() && !isProbing_.value();
}

bool HardwareHelperManager::canStartSleepWakeCampaign() const { return isQualifiedSuiteIdle() && !sleepWake_.isRunning(); }

void HardwareHelperManager::armSleepWakeCampaign() {
    // Checks the gate itself, so that arming twice does not disturb a campaign already running.
    if (canStartSleepWakeCampaign()) sleepWake_.arm();
}

void HardwareHelperManager::resetSleepWakeCampaign() { sleepWake_.reset(); }

void HardwareHelperManager::recordSystemWillSleep(Date at) { sleepWake_.recordSystemWillSleep(at); }

void HardwareHelperManager::recordSystemDidWake(Date at) { sleepWake_.recordSystemDidWake(at); }

// ---- Helper restart campaign ----

bool HardwareHelperManager::canStartHelperRestartCampaign() const {
    return isQualifiedSuiteIdle() && !helperRestart_.isRunning();
}

void HardwareHelperManager::startHelperRestartCampaign() {
    // Does nothing when the gate is closed; the caller gets no error and can only tell from the
    // campaign's state.
    if (canStartHelperRestartCampaign()) helperRestart_.start();
}

void HardwareHelperManager::resetHelperRestartCampaign() { helperRestart_.reset(); }

// ---- Evidence and the qualification campaign ----

std::optional<std::string> HardwareHelperManager::helperRestartProofJSON() const {
    return evidence_.helperRestartProofJSON();
}

std::optional<std::string> HardwareHelperManager::sleepWakeProofJSON() const { return evidence_.sleepWakeProofJSON(); }

std::optional<std::string> HardwareHelperManager::guardianCrashProofJSON() const {
    return evidence_.guardianCrashProofJSON();
}

bool HardwareHelperManager::canImportGuardianCrashProof() const { return evidence_.canImportGuardianCrashProof(); }

void HardwareHelperManager::importGuardianCrashProof(const Bytes& data) { evidence_.importGuardianCrashProof(data); }

std::string HardwareHelperManager::guardianCrashProofStatusText() const {
    return evidence_.guardianCrashProofStatusText();
}

std::optional<HardwareModelCapabilityMatrix> HardwareHelperManager::modelCapabilityMatrix(Date now) const {
    return evidence_.modelCapabilityMatrix(now);
}

std::optional<std::string> HardwareHelperManager::modelCapabilityMatrixJSON(Date now) const {
    return evidence_.modelCapabilityMatrixJSON(now);
}

std::optional<std::string> HardwareHelperManager::machineModelIdentifier() const {
    // Empty when the system gives no value, and then canStartQualificationSession refuses as well.
    return environment_.systemString("hw.model");
}

std::optional<std::string> HardwareHelperManager::machineModelName() const {
    // The name is given only beside a known identifier. The function itself is optional in the
    // environment, and calling an empty std::function would throw.
    if (!environment_.machineModelName || !machineModelIdentifier()) return std::nullopt;
    return environment_.machineModelName();
}

std::optional<std::string> HardwareHelperManager::operatingSystemRelease() const {
    // Tested for the same reason as the model name: an environment may leave this function out.
    if (!environment_.kernelRelease) return std::nullopt;
    return environment_.kernelRelease();
}

bool HardwareHelperManager::hasQualificationReceipt(Date now) const {
    // Having a session is not enough: a receipt must be made and also pass the policy at the given
    // time, so the answer can change as time passes.
    const auto receipt = makeQualificationReceipt(now);
    if (!receipt) return false;
    try {
        HardwareQualificationReceiptPolicy::validate(*receipt, now);
        return true;
    } catch (const std::exception&) {
        // The policy refuses by throwing, so the exception is the ordinary answer no and not an
        // error to report.
        return false;
    }
}

std::optional<std::string> HardwareHelperManager::qualificationReceiptJSON(Date now) {
    // Drops outdated sensor evidence first, so the receipt is not made from readings too old at
    // this time. This changes the state, which is why the method is not const, and it can make the
    // result differ from an earlier hasQualificationReceipt.
    expireStaleSensorEvidence(now);
    const auto receipt = makeQualificationReceipt(now);
    if (!receipt) return std::nullopt;
    // The encoder runs inside evidenceDocumentText, so its refusal gives an empty result here and
    // the exception does not reach the caller. Capturing by reference is enough, because the
    // lambda is called before this method returns.
    return evidenceDocumentText([&] { return HardwareQualificationReceiptEncoder::encode(*receipt, now); });
}

std::optional<HardwareQualificationCampaign> HardwareHelperManager::qualificationCampaign() const {
    return campaignDraft_.campaign();
}

std::optional<std::string> HardwareHelperManager::qualificationCampaignJSON() const {
    return campaignDraft_.campaignJSON();
}

}  // namespace zolvat

#include "app/hardware/HardwareHelperManager.hpp"

#include <algorithm>

#include "core/helper/HardwareSensorCapabilityReducer.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/helper/PrivilegedServiceSuitePolicy.hpp"
#include "platform/Workspace.hpp"

namespace zolvat {

namespace {

// Guardian evidence older than this no longer describes the guardian.
constexpr double guardianEvidenceLifetime = 30;
constexpr double minimumSamplingInterval = 15;

bool isCollecting(const std::optional<HardwareQualificationSession>& session) {
    return session && session->status == HardwareQualificationSessionStatus::collecting;
}

}  // namespace

HardwareHelperManager::HardwareHelperManager(Environment environment)
    : environment_(std::move(environment)),
      transport_(environment_.loop, environment_.connector, environment_.codeIdentity, helperExecutableURL()) {
    auto& workspace = environment_.workspace;
    qualificationLifecycleObservers_.push_back(workspace.addObserver(
        platform::WorkspaceNotification::willSleep, guarded([this] { handleWillSleep(); })));
    qualificationLifecycleObservers_.push_back(workspace.addObserver(
        platform::WorkspaceNotification::didWake, guarded([this] { handleDidWake(); })));
    refreshSuiteStatus();
}

HardwareHelperManager::~HardwareHelperManager() {
    lifetime_.reset();
    for (auto token : qualificationLifecycleObservers_) environment_.workspace.removeObserver(token);
}

void HardwareHelperManager::setSamplingInterval(double seconds) {
    samplingInterval_ = std::max(seconds, minimumSamplingInterval);
}


void HardwareHelperManager::stop() {
    finishQualificationSession([](const HardwareQualificationSession& session, Date at) {
        return HardwareQualificationSessionPolicy::interrupt(session, HardwareQualificationSessionInterruption::serviceStopped, at);
    });
    resetSleepWakeCampaign();
    resetHelperRestartCampaign();
    samplingTask_.invalidate();
    ++samplingGeneration_;
    approvalWatchTask_.invalidate();
    sampleHandler_ = nullptr;
}

void HardwareHelperManager::finishQualificationSession(
    const std::function<HardwareQualificationSession(const HardwareQualificationSession&, Date)>& transform) {
    if (!isCollecting(qualificationSession_.value())) return;
    qualificationSession_ = transform(*qualificationSession_.value(), now());
    ++qualificationGeneration_;
    qualificationSessionTask_.invalidate();
    qualificationSensorTopology_ = std::nullopt;
    qualificationServiceInstances_ = std::nullopt;
}

void HardwareHelperManager::updateDisplayCapability(int readable, int controlled, bool topologyChanged) {
    if (topologyChanged) {
        finishQualificationSession([](const HardwareQualificationSession& session, Date at) {
            return HardwareQualificationSessionPolicy::fail(session, HardwareQualificationSessionFailure::topologyChanged, at);
        });
    }
    readableDisplayCount_ = std::max(readable, 0);
    controlledDisplayCount_ = std::min(std::max(controlled, 0), readableDisplayCount_.value());
    const int readableCount = readableDisplayCount_;
    const int controlledCount = controlledDisplayCount_;
    HardwareCapabilityAssessment assessment;
    assessment.availability = controlledCount >= 1 ? HardwareCapabilityAvailability::availableControlled
                              : readableCount < 1  ? HardwareCapabilityAvailability::unsupportedOnCurrentHardware
                                                   : HardwareCapabilityAvailability::availableReadOnly;
    assessment.source = HardwareCapabilitySource::publicAPI;
    assessment.readback = readableCount < 1 ? HardwareReadbackRequirement::required : HardwareReadbackRequirement::verified;
    assessment.rollback = controlledCount < 1 ? HardwareRollbackRequirement::required : HardwareRollbackRequirement::verified;
    assessment.validation = readableCount < 1 ? HardwareValidationLevel::apiDocumented : HardwareValidationLevel::hardwareTested;
    capabilities_ = capabilities_.value().replacing(HardwareCapability::displayBrightness, assessment);
}

FanGuardianConnectionStatus HardwareHelperManager::guardianStatus(Date now) const {
    using Status = FanGuardianConnectionStatus;
    const auto& evidence = fanGuardianEvidence_.value();
    if (evidence.state != FanGuardianRelayState::verified || !evidence.health) return Status::notConnected;
    const double age = now.timeIntervalSinceReferenceDate - evidence.observedAt.timeIntervalSinceReferenceDate;
    if (age < 0 || age > guardianEvidenceLifetime) return Status::evidenceExpired;
    const auto& health = *evidence.health;
    if (health.journalState == FanGuardianJournalState::unsafeLocked) return Status::unsafeLockActive;
    if (health.recoveryBackendReady) return Status::crashRecoveryReady;
    switch (health.recoveryReadState) {
        case FanGuardianRecoveryReadState::notProbed: return Status::recoveryProbeUnavailable;
        case FanGuardianRecoveryReadState::unsupportedModel: return Status::noRecoveryProfile;
        case FanGuardianRecoveryReadState::smcUnavailable: return Status::recoveryProbeUnavailable;
        case FanGuardianRecoveryReadState::candidateMismatch: return Status::recoveryKeysRejected;
        case FanGuardianRecoveryReadState::identityUnavailable: return Status::systemIdentityUnavailable;
        case FanGuardianRecoveryReadState::identityChanged: return Status::systemIdentityChanged;
        case FanGuardianRecoveryReadState::candidateReadQualified: return Status::recoveryCandidateQualified;
    }
    return Status::notConnected;
}

std::vector<HardwareSensorProbePresentation> HardwareHelperManager::sensorProbePresentations(Date now) const {
    std::vector<HardwareSensorProbePresentation> presentations;
    for (const auto& probe : sensorProbes_.value()) {
        presentations.push_back(HardwareSensorProbePresentation::make(probe, secureSuiteReadOnlyAdmitted_.value(),
                                                                      samplingInterval_.value(), now));
    }
    // Backends in the order of their raw texts: appleSMC, then powermetrics.
    std::stable_sort(presentations.begin(), presentations.end(), [](const auto& first, const auto& second) {
        return std::string_view(toString(first.backend)) < std::string_view(toString(second.backend));
    });
    return presentations;
}

bool HardwareHelperManager::canStartQualificationSession() const {
    if (!state_.value().is<HardwareHelperLifecycleState::Healthy>()) return false;
    const auto& snapshot = diagnosticSnapshot_.value();
    if (!snapshot) return false;
    using namespace PrivilegedServiceSigningIdentity;
    const auto evaluation = HardwareHelperDiagnosticEvaluator::evaluate(
        *snapshot, application, helper, guardian, teamIdentifier,
        PrivilegedServiceReleaseIdentity::helperBuild, PrivilegedServiceReleaseIdentity::guardianBuild, now(), 300, 300,
        300);
    if (evaluation.readiness != HardwareHelperDiagnosticReadiness::healthyReadOnly) return false;
    return !isCollecting(qualificationSession_.value()) && !isQualifyingSensors_.value() && !isSamplingSensors_.value();
}

bool HardwareHelperManager::canInstallSuite() const {
    return state_.value().is<HardwareHelperLifecycleState::NotInstalled>() && !isBusy_.value() &&
           HardwareHelperInstallationPreflight::permitsRegistration(diagnosticEvaluation_.value());
}

bool HardwareHelperManager::canRestartSuite() const {
    if (!isSuiteEmbedded() || helperManifestValidation() != HardwareHelperBundleManifestValidation::valid ||
        guardianManifestValidation() != FanGuardianBundleManifestValidation::valid) {
        return false;
    }
    const auto suite = PrivilegedServiceSuitePolicy::evaluate(serviceStatus(HardwareSuiteLayout::helperPropertyList),
                                                                serviceStatus(HardwareSuiteLayout::guardianPropertyList));
    return suite == PrivilegedServiceSuiteState::enabled || suite == PrivilegedServiceSuiteState::partialRegistration;
}

void HardwareHelperManager::handleWillSleep() {
    recordSystemWillSleep(now());
    finishQualificationSession([](const HardwareQualificationSession& session, Date at) {
        return HardwareQualificationSessionPolicy::interrupt(session, HardwareQualificationSessionInterruption::systemSleep, at);
    });
}

void HardwareHelperManager::handleDidWake() {
    recordSystemDidWake(now());
    finishQualificationSession([](const HardwareQualificationSession& session, Date at) {
        return HardwareQualificationSessionPolicy::interrupt(session, HardwareQualificationSessionInterruption::systemWake, at);
    });
}

}  // namespace zolvat

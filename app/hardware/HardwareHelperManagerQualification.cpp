// The repeated qualification session: five read-only passes bound to the same running services,
// one receipt each, judged by the session policy; and the session's two documents.

#include "app/hardware/HardwareHelperManager.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/qualification/HardwareQualificationAttempt.hpp"

namespace zolvat {

namespace {

// The first pass runs with no delay and the others wait 15 seconds after the previous receipt.
// Five passes therefore have four waits, at least 60 seconds, plus the time taken by the requests
// and sampling.
constexpr int passesPerTask = 5;
constexpr double passInterval = 15;

}  // namespace

bool HardwareHelperManager::isQualificationSessionCollecting() const {
    const auto& session = qualificationSession_.value();
    return session && session->status == HardwareQualificationSessionStatus::collecting;
}

// Clears what belonged to the previous session, including the restart, sleep and crash proofs,
// then pins the two service instances and schedules pass 1. Proofs gathered under one session are
// thus not carried into the next.
void HardwareHelperManager::startQualificationSession() {
    if (!canStartQualificationSession()) return;
    // Callbacks of an earlier session still hold the old number and return when they compare it.
    // Invalidating the timer alone would not stop requests already sent.
    ++qualificationGeneration_;
    qualificationSessionTask_.invalidate();
    qualificationSensorTopology_ = std::nullopt;
    resetSleepWakeCampaign();
    resetHelperRestartCampaign();
    guardianCrashProof_ = std::nullopt;
    guardianCrashImportRejected_ = false;
    const auto& helper = lastHandshake_.value();
    const auto guardian = guardianHandshake();
    if (!helper || !guardian) return;
    // These ids are the reference for the whole session. A pass that finds another helper or
    // guardian fails the session, even if the new instance is of the same build.
    qualificationServiceInstances_ = ServiceInstancePair{helper->instanceID, guardian->instanceID};
    qualificationSession_ = HardwareQualificationSessionPolicy::start(UUID::random(), now());
    // Read after the increment and captured by value, so the timer callback carries the number
    // that belongs to this session.
    const auto generation = qualificationGeneration_;
    qualificationSessionTask_ =
        environment_.loop.scheduleTimer(0, false, guarded([this, generation] { runQualificationPass(generation, 1); }));
}

// Records the reason in the session, if there is one, and then stops the task in either case. The
// failed session is kept, so its documents can still be requested.
void HardwareHelperManager::failQualificationSession(HardwareQualificationSessionFailure failure) {
    if (qualificationSession_.value()) {
        qualificationSession_ = HardwareQualificationSessionPolicy::fail(*qualificationSession_.value(), failure, now());
    }
    endQualificationTask();
}

// Raising the generation turns callbacks still in flight into no-ops. Topology and pinned
// instances are dropped, but the session itself is left in place as the result.
void HardwareHelperManager::endQualificationTask() {
    ++qualificationGeneration_;
    qualificationSessionTask_.invalidate();
    qualificationSensorTopology_ = std::nullopt;
    qualificationServiceInstances_ = std::nullopt;
    refreshDiagnostics();
}

// One pass: confirm the pinned instances, sample the sensors, build a receipt, let the policy
// judge it, then schedule the next pass. The generation is tested again after each asynchronous
// step, because the session may have been ended or replaced while waiting.
void HardwareHelperManager::runQualificationPass(std::uint64_t generation, int pass) {
    if (generation != qualificationGeneration_ || !isQualificationSessionCollecting()) return;
    const UUID sessionID = qualificationSession_.value()->id;
    const auto instances = qualificationServiceInstances_.value();
    if (!instances) return failQualificationSession(HardwareQualificationSessionFailure::identityChanged);

    captureServiceInstances([this, generation, pass, sessionID, instances = *instances](
                                std::variant<HardwareServiceInstanceSnapshot, std::exception_ptr> captured) {
        if (generation != qualificationGeneration_) return;
        const auto* snapshot = std::get_if<HardwareServiceInstanceSnapshot>(&captured);
        // A failed capture is treated like a changed id, since in both cases the pass can no
        // longer show that it ran against the same services.
        if (!snapshot || snapshot->helperInstanceID != instances.first ||
            snapshot->guardianInstanceID != instances.second) {
            return failQualificationSession(HardwareQualificationSessionFailure::identityChanged);
        }
        // Sampling starts after the identity check has passed, so a receipt is not built from a
        // service that was already replaced when the pass began.
        sampleSensors(guarded([this, generation, pass, sessionID](bool accepted) {
            const Date at = now();
            if (generation != qualificationGeneration_) return;
            const auto& session = qualificationSession_.value();
            // A session replaced or ended meanwhile is not this task's any more.
            if (!session || session->id != sessionID || !isQualificationSessionCollecting()) return;
            // A sample that was not accepted yields no receipt at all, and ends the session just
            // as a receipt that could not be built does.
            auto receipt = accepted ? makeQualificationReceipt(at) : std::nullopt;
            if (!receipt) return failQualificationSession(HardwareQualificationSessionFailure::invalidReceipt);
            // The policy returns a new session whose status may have changed. The next line reads
            // that status back: any status other than collecting ends the task before all five
            // passes are used.
            qualificationSession_ = HardwareQualificationSessionPolicy::append(*receipt, *session, at);
            if (!isQualificationSessionCollecting()) return endQualificationTask();
            if (pass >= passesPerTask) return;
            qualificationSessionTask_ = environment_.loop.scheduleTimer(
                passInterval, false, guarded([this, generation, pass] { runQualificationPass(generation, pass + 1); }));
        }));
    });
}

// Gathers the present state into one receipt without changing the manager. Both a stored
// diagnostic snapshot and a readable model identifier are needed; otherwise the result is empty.
std::optional<HardwareQualificationReceipt> HardwareHelperManager::makeQualificationReceipt(Date at) const {
    const auto& stored = diagnosticSnapshot_.value();
    const auto model = environment_.systemString("hw.model");
    if (!stored || !model) return std::nullopt;
    // The identities come from the stored snapshot, while the rest is rebuilt for the given time.
    // The evaluation below then judges the state as of this receipt and not as of the last
    // diagnostics refresh.
    const auto fresh = makeDiagnosticSnapshot(stored->applicationIdentity, stored->helperIdentity,
                                              stored->guardianIdentity, at);
    namespace Signing = PrivilegedServiceSigningIdentity;
    const auto evaluation = HardwareHelperDiagnosticEvaluator::evaluate(
        fresh, Signing::application, Signing::helper, Signing::guardian, Signing::teamIdentifier,
        PrivilegedServiceReleaseIdentity::helperBuild, PrivilegedServiceReleaseIdentity::guardianBuild, at, 300, 300, 300);

    HardwareQualificationReceipt receipt;
    receipt.schemaVersion = HardwareQualificationReceiptPolicy::schemaVersion;
    receipt.generatedAt = at;
    receipt.machineModelIdentifier = *model;
    receipt.operatingSystemVersion = fresh.operatingSystemVersion;
    receipt.applicationBuild = fresh.applicationBuild;
    receipt.helperProtocolVersion = HardwareHelperProtocol::currentVersion;
    // Without a handshake the related fields keep their default values. The receipt is still
    // produced, and the readiness evaluated from the same snapshot goes into it.
    if (fresh.handshake) receipt.helperBuild = fresh.handshake->helperBuild;
    if (fresh.guardianHandshake) {
        receipt.guardianProtocolVersion = fresh.guardianHandshake->protocolVersion;
        receipt.guardianBuild = fresh.guardianHandshake->guardianBuild;
        receipt.recoveryReadState = fresh.guardianHandshake->recoveryReadState;
    }
    receipt.secureSuiteReadiness = evaluation.readiness;
    const auto& assessments = capabilities_.value().assessments;
    // The fixed list gives the receipt a stable order. A capability missing from the assessments
    // is skipped, so the list may hold fewer than five entries.
    for (auto capability : {HardwareCapability::numericTemperatures, HardwareCapability::fanTelemetry,
                            HardwareCapability::fanPolicy, HardwareCapability::privilegedPowerSamples,
                            HardwareCapability::displayBrightness}) {
        auto found = assessments.find(capability);
        if (found == assessments.end()) continue;
        const auto& a = found->second;
        receipt.capabilities.push_back({capability, a.availability, a.source, a.readback, a.rollback, a.validation});
    }
    for (auto backend : {HardwareSensorBackend::powermetrics, HardwareSensorBackend::appleSMC}) {
        const auto& probes = sensorProbes_.value();
        auto found = std::find_if(probes.begin(), probes.end(), [&](const auto& probe) { return probe.backend == backend; });
        // Unlike the capabilities, a backend without a probe is not skipped: it is entered as
        // unavailable with the receipt's own time. The list therefore has exactly two entries, in
        // the order of the loop.
        receipt.backendProbes.push_back(found != probes.end()
                                            ? *found
                                            : HardwareSensorProbeEvidence{backend, HardwareSensorProbeState::unavailable, at, 0, std::nullopt});
    }
    // Row 0 is the CPU family, and row 1 takes any other. A CPU coverage with 3 qualified channels
    // of 4 expected gives counts[0] = {3, 4}. With no temperature envelope all four numbers stay
    // zero, and a second entry for the same row would replace the first, not add to it.
    std::int64_t counts[2][2] = {};  // [family][qualified, expected]
    if (const auto& envelope = temperatureHardware_.value()) {
        for (const auto& coverage : envelope->coverage) {
            const int family = coverage.family == TemperatureSensorFamily::cpu ? 0 : 1;
            counts[family][0] = coverage.qualifiedChannelCount();
            counts[family][1] = coverage.expectedChannelCount;
        }
    }
    const auto& fans = fanHardware_.value();
    // The argument order matters, as the counts are all plain integers: the CPU pair comes first,
    // then the other family, qualified before expected. No fan hardware counts as zero fans.
    receipt.topology = HardwareQualificationTopology::make(
        latestPrivilegedMetricCounts_.value(), fans ? static_cast<std::int64_t>(fans->fans.size()) : 0, counts[0][0],
        counts[0][1], counts[1][0], counts[1][1], readableDisplayCount_.value(), controlledDisplayCount_.value());
    return receipt;
}

// Does not look at the session's status, so a collecting or failed session is passed to the
// encoder too. An encoder exception gives an empty result.
std::optional<std::string> HardwareHelperManager::qualificationSessionJSON() const {
    const auto& session = qualificationSession_.value();
    if (!session) return std::nullopt;
    return documentText([&] { return HardwareQualificationSessionEncoder::encode(*session); });
}

// Encodes the same session as qualificationSessionJSON but adds the time of generation, which the
// caller supplies.
std::optional<std::string> HardwareHelperManager::qualificationAttemptJSON(Date generatedAt) const {
    const auto& session = qualificationSession_.value();
    if (!session) return std::nullopt;
    return documentText([&] { return HardwareQualificationAttemptEncoder::encode(*session, generatedAt); });
}

}  // namespace zolvat

/*
 * Drives a chain of timed passes on the main loop: each one confirms the service instances,
 * samples the sensors, builds a receipt and appends it to the session, whose policy decides
 * whether collecting goes on. The steps are callbacks through the host, so a pass can be overtaken
 * by an end or a cancel while it waits. A generation number carried by each callback settles that:
 * ending the passes bumps it, and a callback with an old number returns without effect. Starting
 * neither bumps the number nor clears the fixed topology, so a restart relies on the earlier
 * passes being cancelled first.
 */
#include "app/hardware/HardwareQualificationSessionRunner.hpp"

#include <algorithm>

#include "app/hardware/HardwareEvidenceDocument.hpp"
#include "app/hardware/HardwareSuiteDiagnosis.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/helper/HardwareHelperEnvelopes.hpp"
#include "core/qualification/HardwareQualificationAttempt.hpp"

namespace zolvat {

namespace {

// Five passes have four waits between them, so a full run takes at least 4 × 15 = 60 seconds plus
// the time of the passes themselves.
constexpr int passesPerTask = 5;
constexpr double passInterval = 15;

}  // namespace

HardwareQualificationSessionRunner::HardwareQualificationSessionRunner(
    MainLoop& loop, Host& host, HardwareServiceHandshake::SystemString systemString, Session session, Readings readings)
    : loop_(loop), host_(host), systemString_(std::move(systemString)), session_(session), readings_(readings) {}

bool HardwareQualificationSessionRunner::isCollecting() const {
    const auto& session = session_.qualificationSession.value();
    return session && session->status == HardwareQualificationSessionStatus::collecting;
}

void HardwareQualificationSessionRunner::cancelPasses() {
    // Invalidating the timer only stops a pass that has not begun; the bump is what stops one
    // already waiting for a capture or a sample.
    ++generation_;
    passTask_.invalidate();
    session_.qualificationSensorTopology = std::nullopt;
}

void HardwareQualificationSessionRunner::start(ServiceInstancePair instances) {
    session_.qualificationServiceInstances = instances;
    session_.qualificationSession = HardwareQualificationSessionPolicy::start(UUID::random(), now());
    // The current number is copied into the callback, so a cancel before the timer fires makes the
    // first pass return at its opening test.
    const auto generation = generation_;
    passTask_ = loop_.scheduleTimer(Seconds(0), TimerRepeat::once, lifetime_.guarded([this, generation] { runPass(generation, 1); }));
}

// The guard makes a second call harmless: once the session has left collecting, its outcome is not
// rewritten. It also ensures there is a session to dereference for the transform.
void HardwareQualificationSessionRunner::finish(const Transform& transform) {
    if (!isCollecting()) return;
    session_.qualificationSession = transform(*session_.qualificationSession.value(), now());
    ++generation_;
    passTask_.invalidate();
    session_.qualificationSensorTopology = std::nullopt;
    session_.qualificationServiceInstances = std::nullopt;
}

// Goes through finish, as fail does, so neither touches a session that is no longer collecting.
void HardwareQualificationSessionRunner::interrupt(HardwareQualificationSessionInterruption interruption) {
    finish([interruption](const HardwareQualificationSession& session, Date at) {
        return HardwareQualificationSessionPolicy::interrupt(session, interruption, at);
    });
}

void HardwareQualificationSessionRunner::fail(HardwareQualificationSessionFailure failure) {
    finish([failure](const HardwareQualificationSession& session, Date at) {
        return HardwareQualificationSessionPolicy::fail(session, failure, at);
    });
}

bool HardwareQualificationSessionRunner::admitSensorTopology(const std::optional<InProcessSensorTopology>& topology) {
    bool admitted = topology.has_value();
    // Outside a collecting session any present topology is admitted and nothing is stored. While
    // collecting, a first topology A is stored, a later A is admitted and a later B is refused.
    if (admitted && isCollecting()) {
        // The session's first pass fixes the topology every later pass must repeat.
        if (const auto& fixed = session_.qualificationSensorTopology.value()) {
            admitted = *fixed == *topology;
        } else {
            session_.qualificationSensorTopology = topology;
        }
    }
    // When a session is collecting this also bumps the generation, so a pass still waiting for its
    // sample drops out; otherwise it changes nothing and only the return value tells the caller.
    if (!admitted) fail(HardwareQualificationSessionFailure::topologyChanged);
    return admitted;
}

// Differs from fail in two ways: it does not test that the session is collecting, and it ends the
// passes and refreshes the diagnostics even when no session is stored.
void HardwareQualificationSessionRunner::failPasses(HardwareQualificationSessionFailure failure) {
    if (const auto& session = session_.qualificationSession.value()) {
        session_.qualificationSession = HardwareQualificationSessionPolicy::fail(*session, failure, now());
    }
    endPasses();
}

// Does the same clearing as finish and then calls the host, last, so that the host finds the
// passes already ended.
void HardwareQualificationSessionRunner::endPasses() {
    ++generation_;
    passTask_.invalidate();
    session_.qualificationSensorTopology = std::nullopt;
    session_.qualificationServiceInstances = std::nullopt;
    host_.refreshDiagnostics();
}

void HardwareQualificationSessionRunner::runPass(std::uint64_t generation, int pass) {
    if (generation != generation_ || !isCollecting()) return;
    // The id is kept so that the sampling callback can tell this session from one that has
    // replaced it.
    const UUID sessionID = session_.qualificationSession.value()->id;
    const auto instances = session_.qualificationServiceInstances.value();
    // Without the bound pair there is nothing to compare the running services with, so it counts
    // as a changed identity.
    if (!instances) return failPasses(HardwareQualificationSessionFailure::identityChanged);

    using Capture = std::variant<HardwareServiceInstanceSnapshot, std::exception_ptr>;
    host_.captureServiceInstances(lifetime_.guarded([this, generation, pass, sessionID,
                                                     instances = *instances](Capture captured) {
        if (generation != generation_) return;
        const auto* snapshot = std::get_if<HardwareServiceInstanceSnapshot>(&captured);
        // An error in place of a snapshot is treated like a mismatch. The pair's first id is the
        // helper's and the second the guardian's.
        if (!snapshot || snapshot->helperInstanceID != instances.first ||
            snapshot->guardianInstanceID != instances.second) {
            return failPasses(HardwareQualificationSessionFailure::identityChanged);
        }
        host_.sampleSensors(lifetime_.guarded([this, generation, pass, sessionID](bool accepted) {
            // Read once, when sampling is done, so the receipt and the append to the session carry
            // the same time.
            const Date at = now();
            if (generation != generation_) return;
            const auto& session = session_.qualificationSession.value();
            // A session replaced or ended meanwhile is not this task's any more.
            if (!session || session->id != sessionID || !isCollecting()) return;
            auto receipt = accepted ? makeReceipt(at) : std::nullopt;
            // Covers both a refused sample and a receipt that could not be built.
            if (!receipt) return failPasses(HardwareQualificationSessionFailure::invalidReceipt);
            session_.qualificationSession = HardwareQualificationSessionPolicy::append(*receipt, *session, at);
            // Appending may itself move the session out of collecting, and then the passes are
            // closed at once, whatever the pass number.
            if (!isCollecting()) return endPasses();
            // A session still collecting after the fifth pass is left as it is: no further timer
            // is set, and its topology and service pair stay in place.
            if (pass >= passesPerTask) return;
            // The wait begins only after this pass's receipt is in, so passes cannot overlap, and
            // the next one keeps the same generation.
            passTask_ = loop_.scheduleTimer(Seconds(passInterval), TimerRepeat::once, lifetime_.guarded([this, generation, pass] {
                runPass(generation, pass + 1);
            }));
        }));
    }));
}

std::optional<HardwareQualificationReceipt> HardwareQualificationSessionRunner::makeReceipt(Date at) const {
    const auto& stored = readings_.diagnosticSnapshot.value();
    const auto model = systemString_("hw.model");
    if (!stored || !model) return std::nullopt;
    // The receipt is taken from a snapshot inspected again at this pass's time, so repeated passes
    // do not merely copy the stored state.
    const auto fresh = host_.rediagnose(*stored, at);
    const auto evaluation = diagnoseSuiteOfThisBuild(fresh, at);

    HardwareQualificationReceipt receipt;
    receipt.schemaVersion = HardwareQualificationReceiptPolicy::schemaVersion;
    receipt.generatedAt = at;
    receipt.machineModelIdentifier = *model;
    receipt.operatingSystemVersion = fresh.operatingSystemVersion;
    receipt.applicationBuild = fresh.applicationBuild;
    receipt.helperProtocolVersion = HardwareHelperProtocol::currentVersion;
    // Without a handshake the build is left unset; the guardian's fields below follow the same
    // rule.
    if (fresh.handshake) receipt.helperBuild = fresh.handshake->helperBuild;
    if (fresh.guardianHandshake) {
        receipt.guardianProtocolVersion = fresh.guardianHandshake->protocolVersion;
        receipt.guardianBuild = fresh.guardianHandshake->guardianBuild;
        receipt.recoveryReadState = fresh.guardianHandshake->recoveryReadState;
    }
    receipt.secureSuiteReadiness = evaluation.readiness;
    const auto& assessments = readings_.capabilities.value().assessments;
    // The fixed list sets the order in the receipt. A capability without an assessment is left
    // out, not recorded as unavailable.
    for (auto capability : {HardwareCapability::numericTemperatures, HardwareCapability::fanTelemetry,
                            HardwareCapability::fanPolicy, HardwareCapability::privilegedPowerSamples,
                            HardwareCapability::displayBrightness}) {
        auto found = assessments.find(capability);
        if (found == assessments.end()) continue;
        const auto& a = found->second;
        receipt.capabilities.push_back({capability, a.availability, a.source, a.readback, a.rollback, a.validation});
    }
    // Here, in contrast, a missing backend gets an unavailable entry with a zero count, so the
    // receipt always holds two probes in this order.
    for (auto backend : {HardwareSensorBackend::powermetrics, HardwareSensorBackend::appleSMC}) {
        const auto& probes = readings_.sensorProbes.value();
        auto found = std::find_if(probes.begin(), probes.end(), [&](const auto& probe) { return probe.backend == backend; });
        receipt.backendProbes.push_back(found != probes.end()
                                            ? *found
                                            : HardwareSensorProbeEvidence{backend, HardwareSensorProbeState::unavailable, at, 0, std::nullopt});
    }
    // Row 0 is the CPU and row 1 takes any other family. CPU coverage of 8 qualified channels out
    // of 10 expected gives counts[0] = {8, 10}; without an envelope all four stay zero.
    std::int64_t counts[2][2] = {};  // [family][qualified, expected]
    if (const auto& envelope = readings_.temperatureHardware.value()) {
        for (const auto& coverage : envelope->coverage) {
            const int family = coverage.family == TemperatureSensorFamily::cpu ? 0 : 1;
            counts[family][0] = coverage.qualifiedChannelCount();
            counts[family][1] = coverage.expectedChannelCount;
        }
    }
    const auto& fans = readings_.fanHardware.value();
    // The counts go in as qualified then expected, CPU row first; absent fan data counts as zero
    // fans.
    receipt.topology = HardwareQualificationTopology::make(
        readings_.latestPrivilegedMetricCounts.value(), fans ? static_cast<std::int64_t>(fans->fans.size()) : 0,
        counts[0][0], counts[0][1], counts[1][0], counts[1][1], readings_.readableDisplayCount.value(),
        readings_.controlledDisplayCount.value());
    return receipt;
}

// Only a missing session is handled here; the status is not tested, so any limit on it rests with
// the encoder.
std::optional<std::string> HardwareQualificationSessionRunner::sessionJSON() const {
    const auto& session = session_.qualificationSession.value();
    if (!session) return std::nullopt;
    return evidenceDocumentText([&] { return HardwareQualificationSessionEncoder::encode(*session); });
}

// The document's time comes from the caller, not from the loop's clock.
std::optional<std::string> HardwareQualificationSessionRunner::attemptJSON(Date generatedAt) const {
    const auto& session = session_.qualificationSession.value();
    if (!session) return std::nullopt;
    return evidenceDocumentText([&] { return HardwareQualificationAttemptEncoder::encode(*session, generatedAt); });
}

}  // namespace zolvat

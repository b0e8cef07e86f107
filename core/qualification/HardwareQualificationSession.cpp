/*
 * Builds up a qualification session one receipt at a time and turns a finished one into a
 * document. A session begins in `start`, grows through `append` and leaves the collecting state by
 * its last pass, a refusal, `interrupt` or `fail`. `append` asks `refusalOf` for the verdict,
 * which checks the session, then the receipt alone, then its agreement with the previous receipt.
 * The encoder doesn't rely on the stored status: it runs the receipts through `append` again and
 * demands an equal session.
 */
#include "core/qualification/HardwareQualificationSession.hpp"

#include <algorithm>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

using QualificationSession = HardwareQualificationSession;
using SessionStatus = HardwareQualificationSessionStatus;
using SessionFailure = HardwareQualificationSessionFailure;
using SessionReceipt = HardwareQualificationReceipt;
using HardwareQualificationSessionPolicy::BackendOutcome;

// The entries of these three tables stand in the order in which their enums declare the
// enumerators; a new enumerator needs its name at the same position.
constexpr std::array<std::string_view, 4> kSessionStatusNames{"collecting", "qualified", "interrupted", "failed"};
constexpr std::array<std::string_view, 4> kInterruptionNames{"systemSleep", "systemWake", "userCancelled",
                                                             "serviceStopped"};
constexpr std::array<std::string_view, 8> kSessionFailureNames{
    "invalidState",      "invalidReceipt",        "nonQualifiableOutcome", "identityChanged",
    "capabilityChanged", "backendOutcomeChanged", "topologyChanged",       "cadenceViolation",
};

// One table drives both encode and decode below, so a member added to the session must be listed
// here to travel in both directions.
const auto kSessionFields = recordFields<QualificationSession>(
    field("schemaVersion", &QualificationSession::schemaVersion), field("id", &QualificationSession::id),
    field("startedAt", &QualificationSession::startedAt), field("lastUpdatedAt", &QualificationSession::lastUpdatedAt),
    field("requiredPassCount", &QualificationSession::requiredPassCount), field("receipts", &QualificationSession::receipts),
    field("status", &QualificationSession::status), field("interruption", &QualificationSession::interruption),
    field("failure", &QualificationSession::failure));

double sessionSeconds(Date later, Date earlier) {
    return later.timeIntervalSinceReferenceDate - earlier.timeIntervalSinceReferenceDate;
}

// Sorting by backend text makes two receipts comparable whatever order their probes were listed
// in. The sample count stays in, so a backend that delivers 4 samples in one pass and 5 in the
// next counts as changed.
std::vector<BackendOutcome> backendOutcomes(const SessionReceipt& receipt) {
    std::vector<BackendOutcome> outcomes;
    for (const auto& probe : receipt.backendProbes) outcomes.push_back({probe.backend, probe.state, probe.sampleCount});
    std::stable_sort(outcomes.begin(), outcomes.end(),
                     [](const auto& a, const auto& b) { return toString(a.backend) < toString(b.backend); });
    return outcomes;
}

std::vector<HardwareQualificationCapability> sortedCapabilities(const SessionReceipt& receipt) {
    auto rows = receipt.capabilities;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return toString(a.capability) < toString(b.capability); });
    return rows;
}

// Optional members match when both are absent or both hold equal values, so a helper build that
// appears between passes is a change of identity. The suite readiness needs no comparison here,
// since `isQualifiable` admits a single value of it.
bool sameReceiptIdentity(const SessionReceipt& a, const SessionReceipt& b) {
    return a.machineModelIdentifier == b.machineModelIdentifier && a.operatingSystemVersion == b.operatingSystemVersion &&
           a.applicationBuild == b.applicationBuild && a.helperProtocolVersion == b.helperProtocolVersion &&
           a.helperBuild == b.helperBuild && a.guardianProtocolVersion == b.guardianProtocolVersion &&
           a.guardianBuild == b.guardianBuild && a.recoveryReadState == b.recoveryReadState;
}

// A backend reported as unsupported hardware still qualifies, as does a capability that is plainly
// unavailable. What disqualifies is an open answer: a capability that still requires a probe or
// the helper, or a probe in any other state.
bool isQualifiable(const SessionReceipt& receipt) {
    if (receipt.secureSuiteReadiness != HardwareHelperDiagnosticReadiness::healthyReadOnly) return false;
    for (const auto& probe : receipt.backendProbes) {
        if (probe.state != HardwareSensorProbeState::qualified &&
            probe.state != HardwareSensorProbeState::unsupportedHardware) {
            return false;
        }
    }
    for (const auto& row : receipt.capabilities) {
        if (row.availability == HardwareCapabilityAvailability::probeRequired ||
            row.availability == HardwareCapabilityAvailability::helperRequired) {
            return false;
        }
    }
    return true;
}

// The first rule the receipt breaks when appended to the session at `at`, or nullopt.
std::optional<SessionFailure> refusalOf(const SessionReceipt& receipt, const QualificationSession& session, Date at) {
    using namespace HardwareQualificationSessionPolicy;
    // The count is tested beside the status because a decoded session may claim to be collecting
    // while it already holds five receipts.
    if (session.schemaVersion != schemaVersion || session.requiredPassCount != requiredPassCount ||
        session.status != SessionStatus::collecting || session.completedPassCount() >= requiredPassCount) {
        return SessionFailure::invalidState;
    }
    // The step time must equal the receipt's own time exactly. `replay` depends on this: it passes
    // `generatedAt` as the step time and so arrives at the same `lastUpdatedAt`.
    if (session.startedAt > receipt.generatedAt || receipt.generatedAt != at) return SessionFailure::invalidState;
    try {
        HardwareQualificationReceiptPolicy::validate(receipt, at);
    } catch (const QualificationError<HardwareQualificationReceiptError>&) {
        return SessionFailure::invalidReceipt;
    }
    if (!isQualifiable(receipt)) return SessionFailure::nonQualifiableOutcome;
    if (session.receipts.empty()) {
        // The first receipt has an upper limit only: with a start at 100, receipts from 100 to 145
        // pass and one at 146 is refused. The negated comparison also refuses a NaN interval.
        if (!(sessionSeconds(receipt.generatedAt, session.startedAt) <= maximumPassInterval)) return SessionFailure::cadenceViolation;
        return std::nullopt;
    }
    const SessionReceipt& previous = session.receipts.back();
    const double interval = sessionSeconds(receipt.generatedAt, previous.generatedAt);
    // Measured from the last receipt, not from the start: after one at 100, the next may come from
    // 115 to 145, both included.
    if (!(interval >= minimumPassInterval && interval <= maximumPassInterval)) return SessionFailure::cadenceViolation;
    // These checks demand equality, so agreeing with the last receipt means agreeing with each one
    // accepted before it.
    if (!sameReceiptIdentity(previous, receipt)) return SessionFailure::identityChanged;
    if (backendOutcomes(previous) != backendOutcomes(receipt)) return SessionFailure::backendOutcomeChanged;
    if (sortedCapabilities(previous) != sortedCapabilities(receipt)) return SessionFailure::capabilityChanged;
    // Compared as stored, so the order of the metric counts matters here, unlike that of probes
    // and capabilities above.
    if (previous.topology != receipt.topology) return SessionFailure::topologyChanged;
    return std::nullopt;
}

// Ends a collecting session at `at`; a session that has already ended is returned as it was.
QualificationSession settle(const QualificationSession& session, Date at, SessionStatus status,
               std::optional<HardwareQualificationSessionInterruption> interruption, std::optional<SessionFailure> failure) {
    // Keeps the first ending: a late interruption can't overwrite a qualified or failed result.
    if (session.status != SessionStatus::collecting) return session;
    QualificationSession next = session;
    next.schemaVersion = HardwareQualificationSessionPolicy::schemaVersion;
    next.lastUpdatedAt = at;
    next.status = status;
    next.interruption = interruption;
    next.failure = failure;
    return next;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationSessionStatus, kSessionStatusNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareQualificationSessionStatus)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationSessionInterruption, kInterruptionNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareQualificationSessionInterruption)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationSessionFailure, kSessionFailureNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareQualificationSessionFailure)

void Coding<QualificationSession>::encode(Encoder& encoder, const QualificationSession& value) { kSessionFields.encode(encoder, value); }
QualificationSession Coding<QualificationSession>::decode(const Decoder& decoder) { return kSessionFields.decode(decoder); }

namespace HardwareQualificationSessionPolicy {

QualificationSession start(const UUID& id, Date at) {
    // Positional initialisation: the values must follow the member order of the struct.
    return QualificationSession{schemaVersion, id, at, at, requiredPassCount, {}, SessionStatus::collecting, std::nullopt, std::nullopt};
}

// Unlike `interrupt` and `fail`, this changes a session that has already ended: it comes back
// failed with `invalidState`, its receipts kept and any interruption cleared. A refused receipt is
// not stored.
QualificationSession append(const SessionReceipt& receipt, const QualificationSession& session, Date at) {
    QualificationSession next = session;
    next.schemaVersion = schemaVersion;
    next.lastUpdatedAt = at;
    next.interruption = std::nullopt;
    // Judges the `session` argument, not `next`, whose schema version has just been overwritten
    // and would hide a mismatch.
    if (auto failure = refusalOf(receipt, session, at)) {
        // Only a refusal of the session's own state keeps its pass count as it was.
        if (*failure != SessionFailure::invalidState) next.requiredPassCount = requiredPassCount;
        next.status = SessionStatus::failed;
        next.failure = failure;
        return next;
    }
    next.requiredPassCount = requiredPassCount;
    next.receipts.push_back(receipt);
    next.failure = std::nullopt;
    next.status = next.completedPassCount() == requiredPassCount ? SessionStatus::qualified : SessionStatus::collecting;
    return next;
}

QualificationSession interrupt(const QualificationSession& session, HardwareQualificationSessionInterruption interruption, Date at) {
    return settle(session, at, SessionStatus::interrupted, interruption, std::nullopt);
}

QualificationSession fail(const QualificationSession& session, HardwareQualificationSessionFailure failure, Date at) {
    return settle(session, at, SessionStatus::failed, std::nullopt, failure);
}

// Takes only the id, the start and the receipts; the stored status, failure and update time have
// no influence. Each receipt is validated at its own time, so the result doesn't depend on when
// the replay runs.
QualificationSession replay(const QualificationSession& session) {
    QualificationSession replayed = start(session.id, session.startedAt);
    for (const SessionReceipt& receipt : session.receipts) replayed = append(receipt, replayed, receipt.generatedAt);
    return replayed;
}

}  // namespace HardwareQualificationSessionPolicy

namespace HardwareQualificationSessionEncoder {

Bytes encode(const QualificationSession& session) {
    using namespace HardwareQualificationSessionPolicy;
    auto refuse = [](SessionFailure failure) { throw QualificationError<SessionFailure>(failure); };
    if (session.schemaVersion != schemaVersion || session.requiredPassCount != requiredPassCount ||
        session.status != SessionStatus::qualified || session.completedPassCount() != requiredPassCount ||
        session.interruption || session.failure) {
        refuse(SessionFailure::invalidState);
    }
    const QualificationSession replayed = replay(session);
    if (replayed.status != SessionStatus::qualified || replayed != session) {
        // A replay can qualify and still differ, leaving no failure to report. With a last receipt
        // at 120 and a stored `lastUpdatedAt` of 121, the replay says 120, and `invalidReceipt` is
        // thrown.
        refuse(replayed.failure.value_or(SessionFailure::invalidReceipt));
    }
    return bytesFromString(qualificationDocumentEncoder().encode(session));
}

}  // namespace HardwareQualificationSessionEncoder

}  // namespace zolvat

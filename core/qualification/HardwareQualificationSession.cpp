#include "core/qualification/HardwareQualificationSession.hpp"

#include <algorithm>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

using Session = HardwareQualificationSession;
using Status = HardwareQualificationSessionStatus;
using Failure = HardwareQualificationSessionFailure;
using Receipt = HardwareQualificationReceipt;
using HardwareQualificationSessionPolicy::BackendOutcome;

constexpr std::array<std::string_view, 4> kStatusNames{"collecting", "qualified", "interrupted", "failed"};
constexpr std::array<std::string_view, 4> kInterruptionNames{"systemSleep", "systemWake", "userCancelled",
                                                             "serviceStopped"};
constexpr std::array<std::string_view, 8> kFailureNames{
    "invalidState",      "invalidReceipt",        "nonQualifiableOutcome", "identityChanged",
    "capabilityChanged", "backendOutcomeChanged", "topologyChanged",       "cadenceViolation",
};

const auto kSessionFields = recordFields<Session>(
    field("schemaVersion", &Session::schemaVersion), field("id", &Session::id),
    field("startedAt", &Session::startedAt), field("lastUpdatedAt", &Session::lastUpdatedAt),
    field("requiredPassCount", &Session::requiredPassCount), field("receipts", &Session::receipts),
    field("status", &Session::status), field("interruption", &Session::interruption),
    field("failure", &Session::failure));

double seconds(Date later, Date earlier) {
    return later.timeIntervalSinceReferenceDate - earlier.timeIntervalSinceReferenceDate;
}

std::vector<BackendOutcome> backendOutcomes(const Receipt& receipt) {
    std::vector<BackendOutcome> outcomes;
    for (const auto& probe : receipt.backendProbes) outcomes.push_back({probe.backend, probe.state, probe.sampleCount});
    std::stable_sort(outcomes.begin(), outcomes.end(),
                     [](const auto& a, const auto& b) { return toString(a.backend) < toString(b.backend); });
    return outcomes;
}

std::vector<HardwareQualificationCapability> sortedCapabilities(const Receipt& receipt) {
    auto rows = receipt.capabilities;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return toString(a.capability) < toString(b.capability); });
    return rows;
}

bool sameIdentity(const Receipt& a, const Receipt& b) {
    return a.machineModelIdentifier == b.machineModelIdentifier && a.operatingSystemVersion == b.operatingSystemVersion &&
           a.applicationBuild == b.applicationBuild && a.helperProtocolVersion == b.helperProtocolVersion &&
           a.helperBuild == b.helperBuild && a.guardianProtocolVersion == b.guardianProtocolVersion &&
           a.guardianBuild == b.guardianBuild && a.recoveryReadState == b.recoveryReadState;
}

bool isQualifiable(const Receipt& receipt) {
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
std::optional<Failure> refusalOf(const Receipt& receipt, const Session& session, Date at) {
    using namespace HardwareQualificationSessionPolicy;
    if (session.schemaVersion != schemaVersion || session.requiredPassCount != requiredPassCount ||
        session.status != Status::collecting || session.completedPassCount() >= requiredPassCount) {
        return Failure::invalidState;
    }
    if (session.startedAt > receipt.generatedAt || receipt.generatedAt != at) return Failure::invalidState;
    try {
        HardwareQualificationReceiptPolicy::validate(receipt, at);
    } catch (const QualificationError<HardwareQualificationReceiptError>&) {
        return Failure::invalidReceipt;
    }
    if (!isQualifiable(receipt)) return Failure::nonQualifiableOutcome;
    if (session.receipts.empty()) {
        if (!(seconds(receipt.generatedAt, session.startedAt) <= maximumPassInterval)) return Failure::cadenceViolation;
        return std::nullopt;
    }
    const Receipt& previous = session.receipts.back();
    const double interval = seconds(receipt.generatedAt, previous.generatedAt);
    if (!(interval >= minimumPassInterval && interval <= maximumPassInterval)) return Failure::cadenceViolation;
    if (!sameIdentity(previous, receipt)) return Failure::identityChanged;
    if (backendOutcomes(previous) != backendOutcomes(receipt)) return Failure::backendOutcomeChanged;
    if (sortedCapabilities(previous) != sortedCapabilities(receipt)) return Failure::capabilityChanged;
    if (previous.topology != receipt.topology) return Failure::topologyChanged;
    return std::nullopt;
}

// Ends a collecting session at `at`; a session that has already ended is returned as it was.
Session settle(const Session& session, Date at, Status status,
               std::optional<HardwareQualificationSessionInterruption> interruption, std::optional<Failure> failure) {
    if (session.status != Status::collecting) return session;
    Session next = session;
    next.schemaVersion = HardwareQualificationSessionPolicy::schemaVersion;
    next.lastUpdatedAt = at;
    next.status = status;
    next.interruption = interruption;
    next.failure = failure;
    return next;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationSessionStatus, kStatusNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareQualificationSessionStatus)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationSessionInterruption, kInterruptionNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareQualificationSessionInterruption)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationSessionFailure, kFailureNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareQualificationSessionFailure)

void Coding<Session>::encode(Encoder& encoder, const Session& value) { kSessionFields.encode(encoder, value); }
Session Coding<Session>::decode(const Decoder& decoder) { return kSessionFields.decode(decoder); }

namespace HardwareQualificationSessionPolicy {

Session start(const UUID& id, Date at) {
    return Session{schemaVersion, id, at, at, requiredPassCount, {}, Status::collecting, std::nullopt, std::nullopt};
}

Session append(const Receipt& receipt, const Session& session, Date at) {
    Session next = session;
    next.schemaVersion = schemaVersion;
    next.lastUpdatedAt = at;
    next.interruption = std::nullopt;
    if (auto failure = refusalOf(receipt, session, at)) {
        // Only a refusal of the session's own state keeps its pass count as it was.
        if (*failure != Failure::invalidState) next.requiredPassCount = requiredPassCount;
        next.status = Status::failed;
        next.failure = failure;
        return next;
    }
    next.requiredPassCount = requiredPassCount;
    next.receipts.push_back(receipt);
    next.failure = std::nullopt;
    next.status = next.completedPassCount() == requiredPassCount ? Status::qualified : Status::collecting;
    return next;
}

Session interrupt(const Session& session, HardwareQualificationSessionInterruption interruption, Date at) {
    return settle(session, at, Status::interrupted, interruption, std::nullopt);
}

Session fail(const Session& session, HardwareQualificationSessionFailure failure, Date at) {
    return settle(session, at, Status::failed, std::nullopt, failure);
}

Session replay(const Session& session) {
    Session replayed = start(session.id, session.startedAt);
    for (const Receipt& receipt : session.receipts) replayed = append(receipt, replayed, receipt.generatedAt);
    return replayed;
}

}  // namespace HardwareQualificationSessionPolicy

namespace HardwareQualificationSessionEncoder {

Bytes encode(const Session& session) {
    using namespace HardwareQualificationSessionPolicy;
    auto refuse = [](Failure failure) { throw QualificationError<Failure>(failure); };
    if (session.schemaVersion != schemaVersion || session.requiredPassCount != requiredPassCount ||
        session.status != Status::qualified || session.completedPassCount() != requiredPassCount ||
        session.interruption || session.failure) {
        refuse(Failure::invalidState);
    }
    const Session replayed = replay(session);
    if (replayed.status != Status::qualified || replayed != session) {
        refuse(replayed.failure.value_or(Failure::invalidReceipt));
    }
    return bytesFromString(qualificationDocumentEncoder().encode(session));
}

}  // namespace HardwareQualificationSessionEncoder

}  // namespace zolvat

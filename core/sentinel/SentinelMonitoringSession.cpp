/*
 * Runs the monitoring of one authorized plan from its first observation to its receipt. Each
 * record call finds the clause, has the evaluator turn the observation into a verdict, stores that
 * as the clause's latest evidence and asks the policy engine for a decision on the whole plan. Any
 * decision other than to continue produces a receipt, and from then on the session is terminal:
 * further observations, expiry checks and aborts throw. File clauses also keep a reference
 * snapshot between reads, needed only while monitoring lasts.
 */
#include "core/sentinel/SentinelMonitoringSession.hpp"

#include "base/EnumText.hpp"
#include "core/sentinel/SentinelObservationEvaluator.hpp"
#include "core/sentinel/SentinelPolicyEngine.hpp"

namespace zolvat {

namespace {
using MonitoringCase = SentinelMonitoringSessionError::Case;

// Gets the variant index of a case by building a variant from a default payload, so the numbers
// follow the declaration order in SentinelCondition, for example 1 for FileStable. The case must
// be default-constructible.
template <class Case>
constexpr std::size_t caseIndex() {
    return decltype(SentinelCondition::value)(Case{}).index();
}

// Rewrites the map with the UUID texts as keys, so that it is coded as a map keyed by strings.
template <class T>
void encodeKeyedByUUID(Encoder& encoder, std::string_view key, const std::map<UUID, T>& values) {
    std::map<std::string, T> byText;
    for (const auto& [id, value] : values) byText.emplace(id.uuidString(), value);
    encoder.encode(key, byText);
}

// Reverses encodeKeyedByUUID. If two texts parse to the same UUID, emplace keeps the first in text
// order.
template <class T>
std::map<UUID, T> decodeKeyedByUUID(const Decoder& decoder, std::string_view key) {
    std::map<UUID, T> out;
    auto byText = decoder.decode<std::map<std::string, T>>(key);
    // Extends the path by the map's key, so a bad UUID is reported at the map and not at the
    // session.
    Decoder nested(*decoder.object().find(key), decoder.options(), decoder.pathAppending(CodingKey::key(key)));
    for (const auto& [text, value] : byText) {
        auto id = UUID::fromString(text);
        // The next line dereferences id, so this call must not return.
        if (!id) nested.dataCorrupted("Attempted to decode UUID from invalid UUID string.");
        out.emplace(*id, value);
    }
    return out;
}
// The same content as far as the read can tell: size and modification date, and the digest where
// the clause expects one (the monitor computes it only then).
bool agreesWithReference(const SentinelFileCondition& file, const SentinelFileSnapshot& reference,
                         const SentinelFileSnapshot& read) {
    if (read.byteCount != reference.byteCount || read.modificationDate != reference.modificationDate) return false;
    if (!file.expectedSHA256) return true;
    // When a digest is expected, a read without one never agrees, even if size and date match.
    return read.sha256 && reference.sha256 && SentinelObservationEvaluator::sameDigest(*read.sha256, *reference.sha256);
}
}  // namespace

// Holds at most one entry per clause, ordered by clause id and not by time of observation.
std::vector<SentinelEvidence> SentinelMonitoringSession::evidenceList() const {
    std::vector<SentinelEvidence> out;
    out.reserve(latestEvidence_.size());
    for (const auto& [id, evidence] : latestEvidence_) out.push_back(evidence);
    return out;
}

// Answers without changing the session. Once a receipt exists the decision is rebuilt from it and
// now plays no part, so a verified plan does not turn into an expired one later.
SentinelDecision SentinelMonitoringSession::currentDecision(Date now) const {
    if (receipt_) {
        switch (receipt_->outcome) {
            case SentinelReceiptOutcome::verified: return SentinelDecision::complete(receipt_->requestedAction);
            case SentinelReceiptOutcome::failed: return SentinelDecision::fail(receipt_->summary);
            case SentinelReceiptOutcome::expired: return SentinelDecision::expired();
        }
    }
    return SentinelPolicyEngine::decide(plan_, evidenceList(), now);
}

void SentinelMonitoringSession::requireMonitoring() const {
    if (receipt_) throw SentinelMonitoringSessionError(MonitoringCase::alreadyTerminal);
}

// Returns a reference into plan_, so no copy of the clause is made. The first clause with the id
// settles the matter: passing a process clause to recordFileSnapshot compares index 0 with 1 and
// throws conditionTypeMismatch, not unknownCondition. The terminal check comes first, so a
// finished session throws alreadyTerminal for any id.
const SentinelConditionClause& SentinelMonitoringSession::clause(UUID conditionID, std::size_t conditionCase) const {
    requireMonitoring();
    for (const auto& candidate : plan_.conditions) {
        if (candidate.id != conditionID) continue;
        if (candidate.condition.value.index() != conditionCase) {
            throw SentinelMonitoringSessionError(MonitoringCase::conditionTypeMismatch);
        }
        return candidate;
    }
    throw SentinelMonitoringSessionError(MonitoringCase::unknownCondition);
}

void SentinelMonitoringSession::store(SentinelEvidence evidence) {
    // Evidence outside the authorization window is dropped silently.
    if (evidence.observedAt < plan_.authorizedAt || evidence.observedAt > plan_.expiresAt) return;
    auto existing = latestEvidence_.find(evidence.conditionID);
    if (existing != latestEvidence_.end()) {
        // Late arrivals cannot undo newer evidence: after an observation at 10:00, one from 09:59
        // is dropped. One with the same time replaces the stored evidence, so the last to arrive
        // wins a tie.
        if (existing->second.observedAt > evidence.observedAt) return;
        existing->second = std::move(evidence);
    } else {
        // The key is copied out before the evidence is handed over to be moved from.
        UUID id = evidence.conditionID;
        latestEvidence_.emplace(id, std::move(evidence));
    }
}

// The only route by which a policy decision ends the session. The decision and the receipt use the
// same evidence list and the same time, so the receipt describes exactly what was judged.
SentinelDecision SentinelMonitoringSession::evaluate(Date at) {
    std::vector<SentinelEvidence> evidence = evidenceList();
    SentinelDecision decision = SentinelPolicyEngine::decide(plan_, evidence, at);
    if (std::holds_alternative<SentinelDecision::ContinueMonitoring>(decision.value)) return decision;
    receipt_ = SentinelReceiptBuilder::build(plan_, evidence, decision, at);
    // The references serve only to compare later reads, and a terminal session accepts none. The
    // latest evidence stays.
    previousFileSnapshots_.clear();
    return decision;
}

// Evaluates even if store dropped the evidence, so the plan is still judged at the time of the
// observation.
SentinelDecision SentinelMonitoringSession::record(UUID conditionID, const SentinelObservationVerdict& verdict,
                                                   Date observedAt, std::string_view sourceIdentifier) {
    store(verdict.evidence(conditionID, observedAt, std::string(sourceIdentifier)));
    return evaluate(observedAt);
}

// The clause lookup comes before any evaluation, so a wrong id, a wrong type or a finished session
// throws with nothing changed. The std::get below cannot fail because clause has checked the
// index. The other record functions rely on the same order.
SentinelDecision SentinelMonitoringSession::recordProcessObservation(UUID conditionID,
                                                                     const SentinelProcessObservation& observation) {
    const auto& target = clause(conditionID, caseIndex<SentinelCondition::ProcessExited>());
    const auto& identity = std::get<SentinelCondition::ProcessExited>(target.condition.value).identity;
    auto verdict = SentinelObservationEvaluator::evaluateProcess(identity, observation);
    return record(conditionID, verdict, observation.observedAt, processSourceIdentifier);
}

SentinelDecision SentinelMonitoringSession::recordFileSnapshot(UUID conditionID, Date observedAt,
                                                               const std::optional<SentinelFileSnapshot>& snapshot) {
    const auto& target = clause(conditionID, caseIndex<SentinelCondition::FileStable>());
    const auto& file = std::get<SentinelCondition::FileStable>(target.condition.value).file;
    // A copy, so the verdict is reached against the old reference whatever happens to the map
    // entry below.
    std::optional<SentinelFileSnapshot> previous;
    if (auto found = previousFileSnapshots_.find(conditionID); found != previousFileSnapshots_.end()) {
        previous = found->second;
    }
    auto verdict = SentinelObservationEvaluator::evaluateFile(file, previous, snapshot);
    // The quiet period runs from the first of the reads that agree: the reference stays while
    // each new read agrees with it, a read that differs becomes the new one, and a read that
    // finds no regular file at the clause's location leaves none to count from.
    if (snapshot && snapshot->isRegularFile &&
        SentinelObservationEvaluator::sameFileLocation(snapshot->fileURL, file.fileURL)) {
        // If reads A, B and C all agree, A remains the reference throughout. Replacing it each
        // time would measure only the gap between neighbouring reads, and frequent polling might
        // never reach the quiet period.
        if (!previous || !agreesWithReference(file, *previous, *snapshot)) {
            previousFileSnapshots_.insert_or_assign(conditionID, *snapshot);
        }
    } else {
        previousFileSnapshots_.erase(conditionID);
    }
    // Must come after the reference update: a final decision clears the snapshots, and updating
    // afterwards would leave one behind in a terminal session.
    return record(conditionID, verdict, observedAt, fileSourceIdentifier);
}

SentinelDecision SentinelMonitoringSession::recordTransferSnapshot(UUID conditionID,
                                                                   const SentinelTransferSnapshot& snapshot) {
    const auto& target = clause(conditionID, caseIndex<SentinelCondition::TransferComplete>());
    const auto& transfer = std::get<SentinelCondition::TransferComplete>(target.condition.value).transfer;
    auto verdict = SentinelObservationEvaluator::evaluateTransfer(transfer, snapshot);
    return record(conditionID, verdict, snapshot.observedAt, transferSourceIdentifier);
}

SentinelDecision SentinelMonitoringSession::recordExternalSignal(UUID conditionID,
                                                                 const SentinelExternalSignalObservation& observation) {
    const auto& target = clause(conditionID, caseIndex<SentinelCondition::ExternalSignal>());
    const auto& signal = std::get<SentinelCondition::ExternalSignal>(target.condition.value).signal;
    auto verdict = SentinelObservationEvaluator::evaluateExternalSignal(signal, observation);
    return record(conditionID, verdict, observation.observedAt, signalSourceIdentifier);
}

// Judges the plan without a new observation. Despite the name it takes whatever the policy engine
// decides at now, not only expiry.
SentinelDecision SentinelMonitoringSession::evaluateExpiry(Date now) {
    requireMonitoring();
    return evaluate(now);
}

// Ends the session as failed without asking the policy engine, so neither satisfied clauses nor
// the time can change the outcome. The evidence gathered so far still goes into the receipt.
SentinelDecision SentinelMonitoringSession::abort(const std::string& reason, Date at) {
    requireMonitoring();
    SentinelDecision decision = SentinelDecision::fail(reason);
    receipt_ = SentinelReceiptBuilder::build(plan_, evidenceList(), decision, at);
    previousFileSnapshots_.clear();
    return decision;
}

// Both maps are written even when empty; only the receipt is left out when absent.
void Coding<SentinelMonitoringSession>::encode(Encoder& encoder, const SentinelMonitoringSession& value) {
    encoder.encode("plan", value.plan_);
    encodeKeyedByUUID(encoder, "latestEvidence", value.latestEvidence_);
    encodeKeyedByUUID(encoder, "previousFileSnapshots", value.previousFileSnapshots_);
    encoder.encodeIfPresent("receipt", value.receipt_);
}

// Starts from a fresh session for the plan and then fills in the saved state directly. With a
// receipt restored the session is terminal at once, since requireMonitoring looks at nothing else.
SentinelMonitoringSession Coding<SentinelMonitoringSession>::decode(const Decoder& decoder) {
    SentinelMonitoringSession session(decoder.decode<AuthorizedSentinelPlan>("plan"));
    session.latestEvidence_ = decodeKeyedByUUID<SentinelEvidence>(decoder, "latestEvidence");
    session.previousFileSnapshots_ = decodeKeyedByUUID<SentinelFileSnapshot>(decoder, "previousFileSnapshots");
    session.receipt_ = decoder.decodeIfPresent<SentinelReceipt>("receipt");
    return session;
}

}  // namespace zolvat

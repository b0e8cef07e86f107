#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/sentinel/AuthorizedSentinelPlan.hpp"
#include "core/sentinel/SentinelDecision.hpp"
#include "core/sentinel/SentinelEvidence.hpp"
#include "core/sentinel/SentinelObservations.hpp"
#include "core/sentinel/SentinelReceipt.hpp"

namespace zolvat {

struct SentinelObservationVerdict;

class SentinelMonitoringSessionError : public CaseError<SentinelMonitoringSessionError> {
public:
    ZOLVAT_ERROR_CASES(unknownCondition, conditionTypeMismatch, alreadyTerminal)
    static constexpr std::string_view textPrefix = "SentinelMonitoringSessionError.";
    using CaseError::CaseError;
};

// The monitoring state of one armed plan: the latest evidence of each clause, the reference read
// of each stable-file clause, and the receipt once the plan is verified, failed, expired or
// aborted. A plain value: every instant comes from the caller, and a refused call may have kept
// evidence stored before it threw, so callers work on a copy and keep it only on success.
class SentinelMonitoringSession {
public:
    static constexpr std::string_view processSourceIdentifier = "sentinel.process.nsworkspace";
    static constexpr std::string_view fileSourceIdentifier = "sentinel.file.filesystem";
    static constexpr std::string_view transferSourceIdentifier = "sentinel.transfer.admitted-adapter";
    static constexpr std::string_view signalSourceIdentifier = "sentinel.signal.shortcut-appintent";

    SentinelMonitoringSession() = default;
    explicit SentinelMonitoringSession(AuthorizedSentinelPlan plan) : plan_(std::move(plan)) {}

    const AuthorizedSentinelPlan& plan() const { return plan_; }
    const std::map<UUID, SentinelEvidence>& latestEvidence() const { return latestEvidence_; }
    const std::map<UUID, SentinelFileSnapshot>& previousFileSnapshots() const { return previousFileSnapshots_; }
    const std::optional<SentinelReceipt>& receipt() const { return receipt_; }
    bool isTerminal() const { return receipt_.has_value(); }

    // For a terminal session the decision its receipt records; otherwise the policy engine's.
    SentinelDecision currentDecision(Date now) const;

    // Each throws SentinelMonitoringSessionError (alreadyTerminal, unknownCondition,
    // conditionTypeMismatch) or passes a SentinelReceiptError on.
    SentinelDecision recordProcessObservation(UUID conditionID, const SentinelProcessObservation& observation);
    // `observedAt` is the evaluation instant; an absent snapshot means the file could not be read.
    SentinelDecision recordFileSnapshot(UUID conditionID, Date observedAt,
                                        const std::optional<SentinelFileSnapshot>& snapshot);
    SentinelDecision recordTransferSnapshot(UUID conditionID, const SentinelTransferSnapshot& snapshot);
    SentinelDecision recordExternalSignal(UUID conditionID, const SentinelExternalSignalObservation& observation);

    // Forgets every stable-file clause's reference read: its quiet period counts again from the
    // next read, so that time the computer slept, or was not read, is never counted as quiet.
    void restartQuietPeriods() { previousFileSnapshots_.clear(); }
    // Ends a plan whose authorization has run out; otherwise changes nothing.
    SentinelDecision evaluateExpiry(Date now);
    // Ends the session as failed with `reason` as the receipt's summary.
    SentinelDecision abort(const std::string& reason, Date at);

    bool operator==(const SentinelMonitoringSession&) const = default;

private:
    friend struct Coding<SentinelMonitoringSession>;

    const SentinelConditionClause& clause(UUID conditionID, std::size_t conditionCase) const;
    void requireMonitoring() const;
    void store(SentinelEvidence evidence);
    // Stores the verdict's evidence and evaluates the plan at `observedAt`.
    SentinelDecision record(UUID conditionID, const SentinelObservationVerdict& verdict, Date observedAt,
                            std::string_view sourceIdentifier);
    SentinelDecision evaluate(Date at);
    std::vector<SentinelEvidence> evidenceList() const;

    AuthorizedSentinelPlan plan_;
    std::map<UUID, SentinelEvidence> latestEvidence_;
    std::map<UUID, SentinelFileSnapshot> previousFileSnapshots_;
    std::optional<SentinelReceipt> receipt_;
};

// The two maps are objects keyed by the clause identifier's text; "receipt" is left out when
// absent. Nothing is checked on reading.
ZOLVAT_DECLARE_CODING(SentinelMonitoringSession)

}  // namespace zolvat

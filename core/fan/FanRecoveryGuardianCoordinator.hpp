#pragma once

// Where a guardian decision becomes action: one pass loads the journal, asks the guardian engine,
// carries the decision out against the journal and the fans, and reports one reconciliation.
// The journal file is the only state; every write is a compare-and-swap against the journal the
// decision was made from.

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "core/fan/FanBoostTransactionCoordinator.hpp"
#include "core/fan/FanRecoveryGuardianEngine.hpp"

namespace zolvat {

struct FanRecoveryGuardianReconciliation {
    struct Unavailable {
        FanRecoveryGuardianReason reason;
        bool operator==(const Unavailable&) const = default;
    };
    struct Armed {
        Date deadline;
        Date nextEvaluationAt;
        bool operator==(const Armed&) const = default;
    };
    struct Monitoring {
        Date deadline;
        Date nextEvaluationAt;
        bool operator==(const Monitoring&) const = default;
    };
    // The reason is present when a prepared journal was cleared, absent for a verified one.
    struct JournalCleared {
        std::optional<FanRecoveryGuardianReason> reason;
        bool operator==(const JournalCleared&) const = default;
    };
    struct Recovery {
        FanRecoveryGuardianReason reason;
        FanBoostRecoveryResult result;
        bool operator==(const Recovery&) const = default;
    };
    struct UnsafeLocked {
        FanRecoveryGuardianReason reason;
        bool persisted = false;
        bool operator==(const UnsafeLocked&) const = default;
    };
    struct Dormant {
        bool operator==(const Dormant&) const = default;
    };
    struct JournalLoadFailed {
        bool operator==(const JournalLoadFailed&) const = default;
    };
    struct JournalMutationFailed {
        bool operator==(const JournalMutationFailed&) const = default;
    };

    std::variant<Unavailable, Armed, Monitoring, JournalCleared, Recovery, UnsafeLocked, Dormant, JournalLoadFailed,
                 JournalMutationFailed>
        value;

    static FanRecoveryGuardianReconciliation unavailable(FanRecoveryGuardianReason reason) { return {Unavailable{reason}}; }
    static FanRecoveryGuardianReconciliation armed(Date deadline, Date next) { return {Armed{deadline, next}}; }
    static FanRecoveryGuardianReconciliation monitoring(Date deadline, Date next) { return {Monitoring{deadline, next}}; }
    static FanRecoveryGuardianReconciliation journalCleared(std::optional<FanRecoveryGuardianReason> reason) {
        return {JournalCleared{reason}};
    }
    static FanRecoveryGuardianReconciliation recovery(FanRecoveryGuardianReason reason, FanBoostRecoveryResult result) {
        return {Recovery{reason, result}};
    }
    static FanRecoveryGuardianReconciliation unsafeLocked(FanRecoveryGuardianReason reason, bool persisted) {
        return {UnsafeLocked{reason, persisted}};
    }
    static FanRecoveryGuardianReconciliation dormant() { return {Dormant{}}; }
    static FanRecoveryGuardianReconciliation journalLoadFailed() { return {JournalLoadFailed{}}; }
    static FanRecoveryGuardianReconciliation journalMutationFailed() { return {JournalMutationFailed{}}; }

    // When an armed or monitoring pass asks to be evaluated again.
    std::optional<Date> nextEvaluationAt() const;

    bool operator==(const FanRecoveryGuardianReconciliation&) const = default;
};

// Callers must not run overlapping passes; the repository's compare-and-swap makes a conflicting
// write fail instead of overwriting.
class FanRecoveryGuardianCoordinator {
public:
    FanRecoveryGuardianCoordinator(std::shared_ptr<const FanRecoveryJournalRepository> repository,
                                   FanBoostHardwareActuator actuator, FanRecoveryGuardianPolicy policy,
                                   std::function<Date()> clock);

    // Never throws: repository and hardware failures become reconciliation cases.
    FanRecoveryGuardianReconciliation reconcile(const FanRecoveryGuardianObservation& observation) const;

private:
    FanRecoveryGuardianReconciliation persistUnsafeLock(const std::optional<FanRecoveryJournal>& journal,
                                                        FanRecoveryGuardianReason reason, Date now) const;
    Date nextEvaluation(const FanRecoveryGuardianObservation& observation, Date deadline, Date now) const;

    std::shared_ptr<const FanRecoveryJournalRepository> repository_;
    FanBoostHardwareActuator actuator_;
    FanRecoveryGuardianPolicy policy_;
    std::function<Date()> clock_;
};

}  // namespace zolvat

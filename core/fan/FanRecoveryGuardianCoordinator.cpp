#include "core/fan/FanRecoveryGuardianCoordinator.hpp"

namespace zolvat {

namespace {

using Reconciliation = FanRecoveryGuardianReconciliation;
using Decision = FanRecoveryGuardianDecision;

// The safety policy of the one-off coordinator that runs a recovery: recovery itself consults
// none of it, so it holds no profiles and the system's usual limits.
FanControlSafetyPolicy recoverySafetyPolicy() {
    return FanControlSafetyPolicy{.authorizedRecoveryProfiles = {},
                                  .maximumLeaseDuration = Seconds(900),
                                  .maximumHeartbeatAge = Seconds(3),
                                  .maximumSensorAge = Seconds(2)};
}

}  // namespace

std::optional<Date> FanRecoveryGuardianReconciliation::nextEvaluationAt() const {
    if (const auto* armed = std::get_if<Armed>(&value)) return armed->nextEvaluationAt;
    if (const auto* monitoring = std::get_if<Monitoring>(&value)) return monitoring->nextEvaluationAt;
    return std::nullopt;
}

FanRecoveryGuardianCoordinator::FanRecoveryGuardianCoordinator(
    std::shared_ptr<const FanRecoveryJournalRepository> repository, FanBoostHardwareActuator actuator,
    FanRecoveryGuardianPolicy policy, std::function<Date()> clock)
    : repository_(std::move(repository)),
      actuator_(std::move(actuator)),
      policy_(std::move(policy)),
      clock_(std::move(clock)) {}

Date FanRecoveryGuardianCoordinator::nextEvaluation(const FanRecoveryGuardianObservation& observation, Date deadline,
                                                    Date now) const {
    if (!observation.controllerHeartbeat) return now;
    const Date heartbeatExpiry = observation.controllerHeartbeat->observedAt + policy_.maximumHeartbeatAge;
    return heartbeatExpiry < deadline ? heartbeatExpiry : deadline;
}

FanRecoveryGuardianReconciliation FanRecoveryGuardianCoordinator::reconcile(
    const FanRecoveryGuardianObservation& observation) const {
    const Date now = clock_();
    std::optional<FanRecoveryJournal> journal;
    try {
        journal = repository_->load(now);
    } catch (...) {
        return Reconciliation::journalLoadFailed();
    }

    auto removeJournal = [&](std::optional<FanRecoveryGuardianReason> reason) {
        if (!journal) return Reconciliation::journalMutationFailed();
        try {
            repository_->remove(*journal, now);
        } catch (...) {
            return Reconciliation::journalMutationFailed();
        }
        return Reconciliation::journalCleared(reason);
    };

    const auto decision = FanRecoveryGuardianEngine::evaluate(journal, observation, policy_, now);
    return std::visit(
        [&](const auto& chosen) -> Reconciliation {
            using Case = std::decay_t<decltype(chosen)>;
            if constexpr (std::is_same_v<Case, Decision::Unavailable>) {
                return Reconciliation::unavailable(chosen.reason);
            } else if constexpr (std::is_same_v<Case, Decision::Arm>) {
                return Reconciliation::armed(chosen.deadline, nextEvaluation(observation, chosen.deadline, now));
            } else if constexpr (std::is_same_v<Case, Decision::Monitor>) {
                return Reconciliation::monitoring(chosen.deadline, nextEvaluation(observation, chosen.deadline, now));
            } else if constexpr (std::is_same_v<Case, Decision::ClearPrepared>) {
                return removeJournal(chosen.reason);
            } else if constexpr (std::is_same_v<Case, Decision::RestoreAppleAutomatic>) {
                // Recovery restores the journal's fans, not the decision's list.
                if (!journal) return Reconciliation::unsafeLocked(FanRecoveryGuardianReason::orphanedManualMode, false);
                FanBoostTransactionCoordinator recovery(repository_, actuator_, clock_, policy_.maximumModeEvidenceAge,
                                                        policy_.maximumRestorationAttempts, recoverySafetyPolicy());
                return Reconciliation::recovery(chosen.reason, recovery.recover(*journal));
            } else if constexpr (std::is_same_v<Case, Decision::LockUnsafe>) {
                return persistUnsafeLock(journal, chosen.reason, now);
            } else if constexpr (std::is_same_v<Case, Decision::Dormant>) {
                return Reconciliation::dormant();
            } else {
                return removeJournal(std::nullopt);
            }
        },
        decision.value);
}

FanRecoveryGuardianReconciliation FanRecoveryGuardianCoordinator::persistUnsafeLock(
    const std::optional<FanRecoveryJournal>& journal, FanRecoveryGuardianReason reason, Date now) const {
    if (!journal) return Reconciliation::unsafeLocked(reason, false);
    if (journal->phase == FanRecoveryJournalPhase::unsafeLocked) return Reconciliation::unsafeLocked(reason, true);
    auto locked = *journal;
    locked.phase = FanRecoveryJournalPhase::unsafeLocked;
    locked.updatedAt = now;
    locked.restorationVerifiedAt.reset();
    try {
        repository_->replace(locked, journal, now);
    } catch (...) {
        return Reconciliation::journalMutationFailed();
    }
    return Reconciliation::unsafeLocked(reason, true);
}

}  // namespace zolvat

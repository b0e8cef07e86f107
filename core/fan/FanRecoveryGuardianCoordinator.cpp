/*
 * Runs one guardian pass, from stored journal to reported outcome. reconcile loads the journal,
 * gives it to the engine with the observation, and visits the decision: waiting decisions get a
 * next evaluation time, clearing decisions remove the journal, a restore decision runs a temporary
 * transaction coordinator, and a lock decision goes through persistUnsafeLock. The journal loaded
 * at the start is the one handed to the remove, replace and recover calls, so a pass acts on the
 * state it judged. The object itself keeps no result between passes.
 */
#include "core/fan/FanRecoveryGuardianCoordinator.hpp"

namespace zolvat {

namespace {

using GuardianReconciliation = FanRecoveryGuardianReconciliation;
using CoordinatorDecision = FanRecoveryGuardianDecision;

// The safety policy of the one-off coordinator that runs a recovery: recovery itself consults
// none of it, so it holds no profiles and the system's usual limits.
FanControlSafetyPolicy recoverySafetyPolicy() {
    return FanControlSafetyPolicy{.authorizedRecoveryProfiles = {},
                                  .maximumLeaseDuration = Seconds(900),
                                  .maximumHeartbeatAge = Seconds(3),
                                  .maximumSensorAge = Seconds(2)};
}

}  // namespace

// Only the two waiting cases carry a time. The others, failures included, give nullopt, so a
// caller that wants another pass after them needs its own schedule.
std::optional<Date> FanRecoveryGuardianReconciliation::nextEvaluationAt() const {
    if (const auto* armed = std::get_if<Armed>(&value)) return armed->nextEvaluationAt;
    if (const auto* monitoring = std::get_if<Monitoring>(&value)) return monitoring->nextEvaluationAt;
    return std::nullopt;
}

// The clock must hold a callable, because each pass starts by calling it and an empty
// std::function throws.
FanRecoveryGuardianCoordinator::FanRecoveryGuardianCoordinator(
    std::shared_ptr<const FanRecoveryJournalRepository> repository, FanBoostHardwareActuator actuator,
    FanRecoveryGuardianPolicy policy, std::function<Date()> clock)
    : repository_(std::move(repository)),
      actuator_(std::move(actuator)),
      policy_(std::move(policy)),
      clock_(std::move(clock)) {}

Date FanRecoveryGuardianCoordinator::nextEvaluation(const FanRecoveryGuardianObservation& observation, Date deadline,
                                                    Date now) const {
    // With no heartbeat there is no expiry to wait for, so the next pass is due at once.
    if (!observation.controllerHeartbeat) return now;
    // Whichever comes first ends the wait. With a heartbeat at 10 s, a maximum age of 3 s and a
    // deadline at 100 s the result is 13 s; with a deadline at 12 s it is 12 s.
    const Date heartbeatExpiry = observation.controllerHeartbeat->observedAt + policy_.maximumHeartbeatAge;
    return heartbeatExpiry < deadline ? heartbeatExpiry : deadline;
}

FanRecoveryGuardianReconciliation FanRecoveryGuardianCoordinator::reconcile(
    const FanRecoveryGuardianObservation& observation) const {
    // One reading serves loading, judging and writing, so those steps cannot disagree about the
    // time; recovery is given the clock itself instead.
    const Date now = clock_();
    std::optional<FanRecoveryJournal> journal;
    try {
        // A failed load ends the pass here. Taken for an absent journal, it could make the engine
        // answer dormant and hide the failure.
        journal = repository_->load(now);
    } catch (...) {
        return GuardianReconciliation::journalLoadFailed();
    }

    auto removeJournal = [&](std::optional<FanRecoveryGuardianReason> reason) {
        // With nothing to remove, a cleared report would be false, so an absent journal counts as
        // a failed mutation.
        if (!journal) return GuardianReconciliation::journalMutationFailed();
        try {
            repository_->remove(*journal, now);
        } catch (...) {
            return GuardianReconciliation::journalMutationFailed();
        }
        return GuardianReconciliation::journalCleared(reason);
    };

    const auto decision = FanRecoveryGuardianEngine::evaluate(journal, observation, policy_, now);
    return std::visit(
        [&](const auto& chosen) -> GuardianReconciliation {
            using Case = std::decay_t<decltype(chosen)>;
            if constexpr (std::is_same_v<Case, CoordinatorDecision::Unavailable>) {
                return GuardianReconciliation::unavailable(chosen.reason);
            } else if constexpr (std::is_same_v<Case, CoordinatorDecision::Arm>) {
                return GuardianReconciliation::armed(chosen.deadline, nextEvaluation(observation, chosen.deadline, now));
            } else if constexpr (std::is_same_v<Case, CoordinatorDecision::Monitor>) {
                return GuardianReconciliation::monitoring(chosen.deadline, nextEvaluation(observation, chosen.deadline, now));
            } else if constexpr (std::is_same_v<Case, CoordinatorDecision::ClearPrepared>) {
                return removeJournal(chosen.reason);
            } else if constexpr (std::is_same_v<Case, CoordinatorDecision::RestoreAppleAutomatic>) {
                // Recovery restores the journal's fans, not the decision's list.
                if (!journal) return GuardianReconciliation::unsafeLocked(FanRecoveryGuardianReason::orphanedManualMode, false);
                FanBoostTransactionCoordinator recovery(repository_, actuator_, clock_, policy_.maximumModeEvidenceAge,
                                                        policy_.maximumRestorationAttempts, recoverySafetyPolicy());
                return GuardianReconciliation::recovery(chosen.reason, recovery.recover(*journal));
            } else if constexpr (std::is_same_v<Case, CoordinatorDecision::LockUnsafe>) {
                return persistUnsafeLock(journal, chosen.reason, now);
            } else if constexpr (std::is_same_v<Case, CoordinatorDecision::Dormant>) {
                return GuardianReconciliation::dormant();
            } else {
                // ClearVerifiedJournal lands here, reported without a reason. An alternative added
                // to the decision variant without its own branch would also land here and delete
                // the journal.
                return removeJournal(std::nullopt);
            }
        },
        decision.value);
}

FanRecoveryGuardianReconciliation FanRecoveryGuardianCoordinator::persistUnsafeLock(
    const std::optional<FanRecoveryJournal>& journal, FanRecoveryGuardianReason reason, Date now) const {
    // There is no journal to carry the lock, as with orphaned manual fans, so it is reported as
    // not persisted and each later pass has to reach it again.
    if (!journal) return GuardianReconciliation::unsafeLocked(reason, false);
    // The stored phase already says locked, so nothing is written and updatedAt keeps the time of
    // the earlier write. The reason returned is still the one found in this pass.
    if (journal->phase == FanRecoveryJournalPhase::unsafeLocked) return GuardianReconciliation::unsafeLocked(reason, true);
    auto locked = *journal;
    locked.phase = FanRecoveryJournalPhase::unsafeLocked;
    locked.updatedAt = now;
    // A restoredVerified journal can be locked too, when the mode evidence is invalid, so its
    // verification time is dropped instead of being carried into the locked copy.
    locked.restorationVerifiedAt.reset();
    try {
        // The untouched original goes along as the expected content. If this throws, the caller is
        // told of a failed mutation, not of a lock.
        repository_->replace(locked, journal, now);
    } catch (...) {
        return GuardianReconciliation::journalMutationFailed();
    }
    return GuardianReconciliation::unsafeLocked(reason, true);
}

}  // namespace zolvat

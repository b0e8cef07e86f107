/*
 * Keeps the latest preflight as one snapshot behind a mutex and answers health questions from it.
 * record replaces the snapshot when its time is not earlier, while health and readState first
 * check the query, then take the lock and test freshness. Whenever either check fails, the answer
 * falls back to notProbed with no backend ready.
 */
#include "core/fan/FanRecoveryReadinessMonitor.hpp"

#include <cmath>

namespace zolvat {

namespace {

bool isUsableQuery(Date now, Seconds maximumAge) {
    return std::isfinite(now.timeIntervalSinceReferenceDate) && std::isfinite(maximumAge.count()) &&
           maximumAge > Seconds(0);
}

}  // namespace

FanRecoveryReadinessMonitor::Snapshot FanRecoveryReadinessMonitor::snapshotOf(
    const FanRecoveryObservationPreflight& preflight, Date observedAt) {
    std::optional<FanRecoveryGuardianObservation> observation;
    // Any admission other than Ready leaves the observation empty, and health can then never
    // report a ready backend.
    if (const auto* ready = std::get_if<FanRecoveryObservationAdmission::Ready>(&preflight.admission.value)) {
        observation = ready->observation;
    }
    return {preflight.recoveryReadState, std::move(observation), observedAt};
}

FanRecoveryReadinessMonitor::FanRecoveryReadinessMonitor(const FanRecoveryObservationPreflight& preflight,
                                                         Date observedAt)
    : snapshot_(snapshotOf(preflight, observedAt)) {}

void FanRecoveryReadinessMonitor::record(const FanRecoveryObservationPreflight& preflight, Date observedAt) {
    // An infinite time, once stored, would make every later finite record look older and be
    // dropped.
    if (!std::isfinite(observedAt.timeIntervalSinceReferenceDate)) return;
    // Built before the lock is taken, so readers do not wait for the copying.
    auto next = snapshotOf(preflight, observedAt);
    std::lock_guard guard(lock_);
    if (observedAt >= snapshot_.observedAt) snapshot_ = std::move(next);
}

bool FanRecoveryReadinessMonitor::isFresh(Date now, Seconds maximumAge) const {
    // The first test is needed because a snapshot from the future has a negative age, which would
    // pass the second. A snapshot at 100 s with a maximum age of 5 s is fresh from 100 to 105
    // inclusive, and not at 99.
    return snapshot_.observedAt <= now && timeBetween(snapshot_.observedAt, now) <= maximumAge;
}

FanRecoveryReadinessMonitor::Health FanRecoveryReadinessMonitor::health(Date now,
                                                                         const FanAutomaticRestorationBackend* backend,
                                                                         Seconds maximumAge) const {
    if (!isUsableQuery(now, maximumAge)) return {};
    std::lock_guard guard(lock_);
    if (!isFresh(now, maximumAge)) return {};
    // The order matters: the observation and the backend are tested for presence before the last
    // operand dereferences them.
    const bool ready = snapshot_.state == FanGuardianRecoveryReadState::candidateReadQualified &&
                       snapshot_.authorizedObservation && backend != nullptr &&
                       backend->admittedPlan.authority().matches(*snapshot_.authorizedObservation);
    return {snapshot_.state, ready};
}

FanGuardianRecoveryReadState FanRecoveryReadinessMonitor::readState(Date now, Seconds maximumAge) const {
    if (!isUsableQuery(now, maximumAge)) return FanGuardianRecoveryReadState::notProbed;
    std::lock_guard guard(lock_);
    return isFresh(now, maximumAge) ? snapshot_.state : FanGuardianRecoveryReadState::notProbed;
}

}  // namespace zolvat

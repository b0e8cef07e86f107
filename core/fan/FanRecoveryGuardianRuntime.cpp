/*
 * Runs evaluations and remembers the latest result. Each one asks the provider for an admission,
 * calls the reconciler only when that is Ready, stores the state and sets the next due time. start
 * and receiveHeartbeat evaluate at once, while evaluateIfDue, which the timer also calls, waits
 * for the due time. The last heartbeat goes into each later evaluation until another replaces it
 * or stop clears it.
 */
#include "core/fan/FanRecoveryGuardianRuntime.hpp"

#include <cmath>

namespace zolvat {

using RuntimeState = FanRecoveryGuardianRuntimeState;
using RuntimeAdmission = FanRecoveryObservationAdmission;

FanRecoveryGuardianRuntime::FanRecoveryGuardianRuntime(ObservationProvider observationProvider, Reconciler reconciler,
                                                       std::function<Date()> clock, bool automaticScheduling,
                                                       MainLoop& loop)
    : observationProvider_(std::move(observationProvider)),
      reconciler_(std::move(reconciler)),
      clock_(std::move(clock)),
      automaticScheduling_(automaticScheduling),
      loop_(loop) {}

RuntimeState FanRecoveryGuardianRuntime::start() {
    running_ = true;
    return runEvaluation(clock_());
}

RuntimeState FanRecoveryGuardianRuntime::receiveHeartbeat(const AuthenticatedFanControllerHeartbeat& heartbeat) {
    if (!running_) return RuntimeState::stopped();
    heartbeat_ = heartbeat;
    return runEvaluation(clock_());
}

RuntimeState FanRecoveryGuardianRuntime::evaluateIfDue(Date now) {
    if (!running_) return RuntimeState::stopped();
    // A due time equal to now counts as reached; with no due time set, nothing runs.
    if (nextEvaluationAt_ && !(now < *nextEvaluationAt_)) return runEvaluation(now);
    return state_;
}

void FanRecoveryGuardianRuntime::stop() {
    running_ = false;
    heartbeat_.reset();
    cancelTimer();
    state_ = RuntimeState::stopped();
}

RuntimeState FanRecoveryGuardianRuntime::runEvaluation(Date now) {
    const auto admission = observationProvider_(heartbeat_, now);
    RuntimeState state;
    if (const auto* refused = std::get_if<RuntimeAdmission::Refused>(&admission.value)) {
        state = RuntimeState::admissionRefused(refused->reason);
    } else if (const auto* ready = std::get_if<RuntimeAdmission::Ready>(&admission.value)) {
        state = RuntimeState::reconciled(reconciler_(ready->observation));
    } else {
        state = RuntimeState::readQualifiedNoAuthority();
    }
    state_ = state;
    schedule(state, now);
    return state;
}

// Only a reconciled state can carry a due time, so after other results the next evaluation has to
// come from start or a heartbeat.
void FanRecoveryGuardianRuntime::schedule(const RuntimeState& state, Date now) {
    cancelTimer();
    const auto* reconciled = std::get_if<RuntimeState::Reconciled>(&state.value);
    auto next = reconciled ? reconciled->reconciliation.nextEvaluationAt() : std::nullopt;
    if (!next) return;
    // Kept even without automatic scheduling, so that a caller can drive evaluateIfDue itself.
    nextEvaluationAt_ = next;
    if (!automaticScheduling_) return;
    // Marks this timer's callback: armed with 2, it finds 3 after the next cancelTimer and
    // returns.
    const std::uint64_t generation = ++timerGeneration_;
    // Negative when the due time has already passed; it is then raised to 0 below.
    const double delay = next->timeIntervalSince(now);
    // The loop's timers run on the continuous clock, which keeps counting while the Mac sleeps;
    // destroying the runtime invalidates the timer with it.
    timer_ = loop_.scheduleTimer(Seconds(std::isnan(delay) || delay < 0 ? 0 : delay), TimerRepeat::once, [this, generation] {
        if (!running_ || timerGeneration_ != generation) return;
        evaluateIfDue(clock_());
    });
}

void FanRecoveryGuardianRuntime::cancelTimer() {
    ++timerGeneration_;
    timer_.invalidate();
    nextEvaluationAt_.reset();
}

}  // namespace zolvat

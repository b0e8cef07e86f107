/*
 * Steps a sensitive action from countdown to execution request and on to a receipt. The handoff
 * owns the state and refuses illegal transitions, while this class keeps the outstanding request
 * and the confirmation timeout. advance moves time forward; cancel, a refusal, an interruption or
 * a confirmation ends the process. Each ending changes the handoff first, clears the pending
 * request and then builds the receipt from the changed handoff.
 */
#include "core/sentinel/SentinelSystemActionCoordinator.hpp"

#include <array>

#include "base/EnumText.hpp"

namespace zolvat {

namespace {
using CoordinatorCase = SentinelSystemActionCoordinatorError::Case;
using CoordinatorHandoffState = SentinelSystemActionHandoffState;

// Accepts 30 to 300 seconds, both included, and returns the value so that the constructor can
// check it within its initialiser list.
Seconds checkedTimeout(Seconds timeout) {
    // Written so that NaN fails too.
    if (!(timeout >= SentinelSystemActionCoordinator::minimumConfirmationTimeout &&
          timeout <= SentinelSystemActionCoordinator::maximumConfirmationTimeout)) {
        throw SentinelSystemActionCoordinatorError(CoordinatorCase::invalidConfirmationTimeout);
    }
    return timeout;
}
}  // namespace

SentinelSystemActionCoordinator::SentinelSystemActionCoordinator(const AuthorizedSentinelPlan& plan,
                                                                 const SentinelReceipt& receipt, Date createdAt,
                                                                 Seconds countdown, Seconds confirmationTimeout)
    : confirmationTimeout_(checkedTimeout(confirmationTimeout)) {
    // Made in the body because handoff_ is declared before confirmationTimeout_: in the
    // initialiser list it would be created ahead of the timeout check, and its errors would come
    // first.
    handoff_ = SentinelSystemActionHandoff::make(UUID::random(), plan, receipt, createdAt, countdown);
}

Seconds SentinelSystemActionCoordinator::remainingCountdown(Date now) const {
    if (handoff_.state != CoordinatorHandoffState::countingDown) return Seconds(0);
    const Seconds remaining = timeBetween(now, handoff_.countdownEndsAt);
    // Once the end has passed the difference is negative, so it is clamped to zero until advance
    // changes the state.
    return remaining > Seconds(0) ? remaining : Seconds(0);
}

SentinelSystemActionCoordinatorEffect SentinelSystemActionCoordinator::advance(Date now) {
    switch (handoff_.state) {
        case CoordinatorHandoffState::cancelled:
        case CoordinatorHandoffState::confirmed:
        case CoordinatorHandoffState::failed: return SentinelSystemActionCoordinatorEffect::none();
        case CoordinatorHandoffState::countingDown:
            handoff_.markExecutionReady(now);
            // A countdown that is not yet due leaves the state unchanged. A due one falls through,
            // so a single call goes from countingDown to executionRequested and returns the
            // request.
            if (handoff_.state != CoordinatorHandoffState::executionReady) return SentinelSystemActionCoordinatorEffect::none();
            [[fallthrough]];
        case CoordinatorHandoffState::executionReady: {
            SentinelSystemActionExecutionRequest request = handoff_.requestExecution(now);
            // Kept so that later calls can check a refusal against it, compare the observed action
            // and measure the wait.
            pendingRequest_ = request;
            return {SentinelSystemActionCoordinatorEffect::RequestExecution{request}};
        }
        case CoordinatorHandoffState::executionRequested:
            if (!pendingRequest_) throw SentinelSystemActionCoordinatorError(CoordinatorCase::noPendingExecution);
            // With a timeout of 30 seconds and a request made at 100, a call at 129 returns none
            // and a call at 130 fails the handoff.
            if (timeBetween(pendingRequest_->requestedAt, now) >= confirmationTimeout_) {
                return {SentinelSystemActionCoordinatorEffect::RecordReceipt{
                    failPending(SentinelSystemActionFailure::confirmationTimedOut, now)}};
            }
            return SentinelSystemActionCoordinatorEffect::none();
    }
    return SentinelSystemActionCoordinatorEffect::none();
}

SentinelSystemActionReceipt SentinelSystemActionCoordinator::failPending(SentinelSystemActionFailure failure, Date now) {
    // fail comes first because it can throw; the pending request is then still in place.
    handoff_.fail(failure, now);
    pendingRequest_.reset();
    return SentinelSystemActionReceiptBuilder::build(handoff_, std::nullopt);
}

SentinelSystemActionReceipt SentinelSystemActionCoordinator::cancel(Date now) {
    handoff_.cancel(now);
    pendingRequest_.reset();
    return SentinelSystemActionReceiptBuilder::build(handoff_, std::nullopt);
}

SentinelSystemActionReceipt SentinelSystemActionCoordinator::recordExecutionRefused(
    const SentinelSystemActionExecutionRequest& request, Date now) {
    // An empty optional is unequal to any request, so a refusal that arrives with nothing pending
    // is reported as a mismatch too.
    if (pendingRequest_ != request) throw SentinelSystemActionCoordinatorError(CoordinatorCase::executionRequestMismatch);
    return failPending(SentinelSystemActionFailure::executionRefused, now);
}

SentinelSystemActionReceipt SentinelSystemActionCoordinator::recordInterruption(Date now) {
    if (!pendingRequest_) throw SentinelSystemActionCoordinatorError(CoordinatorCase::noPendingExecution);
    return failPending(SentinelSystemActionFailure::confirmationInterrupted, now);
}

SentinelSystemActionReceipt SentinelSystemActionCoordinator::confirm(SentinelAction observedAction,
                                                                     std::string_view source, Date now) {
    if (source != confirmationSource) throw SentinelSystemActionCoordinatorError(CoordinatorCase::confirmationSourceMismatch);
    if (!pendingRequest_) throw SentinelSystemActionCoordinatorError(CoordinatorCase::noPendingExecution);
    // The handoff ends as failed here, so a later confirmation with the right action finds no
    // pending request and throws.
    if (observedAction != pendingRequest_->action) {
        return failPending(SentinelSystemActionFailure::confirmationMismatched, now);
    }
    // The reference passed here points into pendingRequest_, so the reset has to follow the call.
    handoff_.confirm(*pendingRequest_, now);
    pendingRequest_.reset();
    return SentinelSystemActionReceiptBuilder::build(handoff_, std::string(source));
}

}  // namespace zolvat

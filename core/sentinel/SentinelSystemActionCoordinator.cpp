#include "core/sentinel/SentinelSystemActionCoordinator.hpp"

#include <array>

#include "base/EnumText.hpp"

namespace zolvat {

namespace {
using ErrorCase = SentinelSystemActionCoordinatorError::Case;
using State = SentinelSystemActionHandoffState;

Seconds checkedTimeout(Seconds timeout) {
    // Written so that NaN fails too.
    if (!(timeout >= SentinelSystemActionCoordinator::minimumConfirmationTimeout &&
          timeout <= SentinelSystemActionCoordinator::maximumConfirmationTimeout)) {
        throw SentinelSystemActionCoordinatorError(ErrorCase::invalidConfirmationTimeout);
    }
    return timeout;
}
}  // namespace

SentinelSystemActionCoordinator::SentinelSystemActionCoordinator(const AuthorizedSentinelPlan& plan,
                                                                 const SentinelReceipt& receipt, Date createdAt,
                                                                 Seconds countdown, Seconds confirmationTimeout)
    : confirmationTimeout_(checkedTimeout(confirmationTimeout)) {
    handoff_ = SentinelSystemActionHandoff::make(UUID::random(), plan, receipt, createdAt, countdown);
}

Seconds SentinelSystemActionCoordinator::remainingCountdown(Date now) const {
    if (handoff_.state != State::countingDown) return Seconds(0);
    const Seconds remaining = timeBetween(now, handoff_.countdownEndsAt);
    return remaining > Seconds(0) ? remaining : Seconds(0);
}

SentinelSystemActionCoordinatorEffect SentinelSystemActionCoordinator::advance(Date now) {
    switch (handoff_.state) {
        case State::cancelled:
        case State::confirmed:
        case State::failed: return SentinelSystemActionCoordinatorEffect::none();
        case State::countingDown:
            handoff_.markExecutionReady(now);
            if (handoff_.state != State::executionReady) return SentinelSystemActionCoordinatorEffect::none();
            [[fallthrough]];
        case State::executionReady: {
            SentinelSystemActionExecutionRequest request = handoff_.requestExecution(now);
            pendingRequest_ = request;
            return {SentinelSystemActionCoordinatorEffect::RequestExecution{request}};
        }
        case State::executionRequested:
            if (!pendingRequest_) throw SentinelSystemActionCoordinatorError(ErrorCase::noPendingExecution);
            if (timeBetween(pendingRequest_->requestedAt, now) >= confirmationTimeout_) {
                return {SentinelSystemActionCoordinatorEffect::RecordReceipt{
                    failPending(SentinelSystemActionFailure::confirmationTimedOut, now)}};
            }
            return SentinelSystemActionCoordinatorEffect::none();
    }
    return SentinelSystemActionCoordinatorEffect::none();
}

SentinelSystemActionReceipt SentinelSystemActionCoordinator::failPending(SentinelSystemActionFailure failure, Date now) {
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
    if (pendingRequest_ != request) throw SentinelSystemActionCoordinatorError(ErrorCase::executionRequestMismatch);
    return failPending(SentinelSystemActionFailure::executionRefused, now);
}

SentinelSystemActionReceipt SentinelSystemActionCoordinator::recordInterruption(Date now) {
    if (!pendingRequest_) throw SentinelSystemActionCoordinatorError(ErrorCase::noPendingExecution);
    return failPending(SentinelSystemActionFailure::confirmationInterrupted, now);
}

SentinelSystemActionReceipt SentinelSystemActionCoordinator::confirm(SentinelAction observedAction,
                                                                     std::string_view source, Date now) {
    if (source != confirmationSource) throw SentinelSystemActionCoordinatorError(ErrorCase::confirmationSourceMismatch);
    if (!pendingRequest_) throw SentinelSystemActionCoordinatorError(ErrorCase::noPendingExecution);
    if (observedAction != pendingRequest_->action) {
        return failPending(SentinelSystemActionFailure::confirmationMismatched, now);
    }
    handoff_.confirm(*pendingRequest_, now);
    pendingRequest_.reset();
    return SentinelSystemActionReceiptBuilder::build(handoff_, std::string(source));
}

}  // namespace zolvat

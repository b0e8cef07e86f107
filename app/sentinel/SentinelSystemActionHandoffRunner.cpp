#include "app/sentinel/SentinelSystemActionHandoffRunner.hpp"

namespace zolvat {

SentinelSystemActionHandoffRunner::SentinelSystemActionHandoffRunner(
    MainLoop& loop, std::unique_ptr<SentinelSystemActionConfirmationMonitoring> monitor,
    std::unique_ptr<SentinelSystemActionExecuting> executor, SentinelSystemActionHandoffRunnerHost host)
    : loop_(loop),
      confirmationMonitor_(std::move(monitor)),
      executor_(std::move(executor)),
      host_(std::move(host)),
      selfToken_(std::make_shared<SentinelSystemActionHandoffRunner*>(this)),
      lastStepAt_(loop.clock().now()) {}

SentinelSystemActionHandoffRunner::~SentinelSystemActionHandoffRunner() {
    // The timer's and the monitor's callbacks find the handoff gone from here on.
    selfToken_.reset();
}

bool SentinelSystemActionHandoffRunner::isPending() const {
    return coordinator_.value() && !isTerminal(coordinator_.value()->state());
}

std::optional<SentinelAction> SentinelSystemActionHandoffRunner::pendingAction() const {
    if (!isPending()) return std::nullopt;
    return coordinator_.value()->handoff().action;
}

void SentinelSystemActionHandoffRunner::begin(const AuthorizedSentinelPlan& plan, const SentinelReceipt& receipt) {
    Date start = now();
    try {
        coordinator_ = SentinelSystemActionCoordinator(plan, receipt, start, kCountdown, kConfirmationTimeout);
    } catch (const std::exception&) {
        end(true);
        return;
    }
    lastStepAt_ = start;
    timer_.invalidate();
    std::weak_ptr<SentinelSystemActionHandoffRunner*> weak = selfToken_;
    timer_ = loop_.scheduleTimer(kTick, TimerRepeat::repeating, [weak] {
        if (auto self = weak.lock()) (*self)->advance((*self)->now());
    });
}

template <class Step>
void SentinelSystemActionHandoffRunner::step(Step step) {
    if (!coordinator_.value()) return;
    SentinelSystemActionCoordinator copy = *coordinator_.value();
    try {
        step(copy);
    } catch (const std::exception&) {
        resolvePending();
        return;
    }
    coordinator_ = copy;
}

void SentinelSystemActionHandoffRunner::advance(Date at) {
    if (!coordinator_.value()) return;
    lastStepAt_ = at;
    std::optional<SentinelSystemActionCoordinatorEffect> effect;
    step([&](SentinelSystemActionCoordinator& coordinator) { effect = coordinator.advance(at); });
    if (!effect) return;
    if (const auto* request = std::get_if<SentinelSystemActionCoordinatorEffect::RequestExecution>(&effect->value)) {
        execute(request->request);
    } else if (const auto* record = std::get_if<SentinelSystemActionCoordinatorEffect::RecordReceipt>(&effect->value)) {
        archiveReceipt(record->receipt);
    }
}

void SentinelSystemActionHandoffRunner::execute(const SentinelSystemActionExecutionRequest& request) {
    std::weak_ptr<SentinelSystemActionHandoffRunner*> weak = selfToken_;
    confirmationMonitor_->start([weak](SentinelAction action, Date at) {
        if (auto self = weak.lock()) (*self)->confirm(action, at);
    });
    host_.releaseMission(false);
    // The user's Cancel in a confirmation whose answer is seen ends the handoff then, not at the
    // confirmation timeout, so that nothing stays locked out behind a dialog that is gone.
    MainLoop* loop = &loop_;
    auto refusedLater = [loop, weak, request] {
        loop->post([weak, request] {
            if (auto self = weak.lock()) (*self)->refuseAccepted(request);
        });
    };
    try {
        executor_->execute(request, std::move(refusedLater));
        return;  // accepted: the system's notice confirms it
    } catch (const std::exception&) {
        // Refused; why is not kept.
    }
    recordRefused(request);
}

void SentinelSystemActionHandoffRunner::refuseAccepted(const SentinelSystemActionExecutionRequest& request) {
    // Only while that very request still waits: a handoff ended meanwhile keeps its receipt.
    const auto& coordinator = coordinator_.value();
    if (!coordinator || coordinator->pendingRequest() != request) return;
    recordRefused(request);
}

void SentinelSystemActionHandoffRunner::recordRefused(const SentinelSystemActionExecutionRequest& request) {
    std::optional<SentinelSystemActionReceipt> receipt;
    Date at = now();
    step([&](SentinelSystemActionCoordinator& coordinator) { receipt = coordinator.recordExecutionRefused(request, at); });
    if (receipt) archiveReceipt(*receipt);
}

void SentinelSystemActionHandoffRunner::confirm(SentinelAction action, Date at) {
    std::optional<SentinelSystemActionReceipt> receipt;
    step([&](SentinelSystemActionCoordinator& coordinator) {
        receipt = coordinator.confirm(action, SentinelSystemActionCoordinator::confirmationSource, at);
    });
    if (receipt) archiveReceipt(*receipt);
}

void SentinelSystemActionHandoffRunner::archiveReceipt(const SentinelSystemActionReceipt& receipt) {
    stop();
    host_.archiveReceipt(receipt);
    // The ended coordinator stays on screen until the next arming.
    end(false);
}

void SentinelSystemActionHandoffRunner::end(bool clearCoordinator) {
    stop();
    if (clearCoordinator) coordinator_ = std::nullopt;
    host_.releaseMission(true);
}

template <class Step>
void SentinelSystemActionHandoffRunner::close(Step step) {
    SentinelSystemActionCoordinator copy = *coordinator_.value();
    std::optional<SentinelSystemActionReceipt> receipt;
    try {
        receipt = step(copy);
    } catch (const std::exception&) {
        end(true);  // dropped without a receipt
        return;
    }
    coordinator_ = std::move(copy);
    archiveReceipt(*receipt);
}

void SentinelSystemActionHandoffRunner::cancelPending() {
    const auto& coordinator = coordinator_.value();
    if (!coordinator) return;
    // A request already sent to the system cannot be taken back.
    SentinelSystemActionHandoffState state = coordinator->state();
    if (state == SentinelSystemActionHandoffState::executionRequested || isTerminal(state)) return;
    Date at = now();
    close([at](SentinelSystemActionCoordinator& copy) { return copy.cancel(at); });
}

void SentinelSystemActionHandoffRunner::resolvePending() {
    const auto& coordinator = coordinator_.value();
    if (!coordinator) return;
    switch (coordinator->state()) {
        case SentinelSystemActionHandoffState::countingDown:
        case SentinelSystemActionHandoffState::executionReady: cancelPending(); return;
        case SentinelSystemActionHandoffState::executionRequested: {
            Date at = now();
            close([at](SentinelSystemActionCoordinator& copy) { return copy.recordInterruption(at); });
            return;
        }
        case SentinelSystemActionHandoffState::cancelled:
        case SentinelSystemActionHandoffState::confirmed:
        case SentinelSystemActionHandoffState::failed: end(true); return;
    }
}

void SentinelSystemActionHandoffRunner::forgetEnded() {
    if (coordinator_.value() && isTerminal(coordinator_.value()->state())) coordinator_ = std::nullopt;
}

void SentinelSystemActionHandoffRunner::stop() {
    timer_.invalidate();
    confirmationMonitor_->stop();
}

}  // namespace zolvat

#include "app/sentinel/SentinelSystemActionHandoffRunner.hpp"

#include <system_error>

namespace zolvat {

SentinelSystemActionHandoffRunner::SentinelSystemActionHandoffRunner(
    MainLoop& loop, std::unique_ptr<SentinelSystemActionConfirmationMonitoring> monitor,
    std::unique_ptr<SentinelSystemActionExecuting> executor, SentinelSystemActionHandoffRunnerHost host,
    std::optional<std::filesystem::path> pendingFile)
    : loop_(loop),
      confirmationMonitor_(std::move(monitor)),
      executor_(std::move(executor)),
      host_(std::move(host)),
      selfToken_(std::make_shared<SentinelSystemActionHandoffRunner*>(this)),
      lastStepAt_(loop.clock().now()) {
    if (pendingFile) pendingStore_.emplace(std::move(*pendingFile));
}

SentinelSystemActionHandoffRunner::~SentinelSystemActionHandoffRunner() {
    // The timer's and the monitor's callbacks find the handoff gone from here on.
    selfToken_.reset();
}

bool SentinelSystemActionHandoffRunner::isPending() const {
    return coordinator_.value() && !isTerminal(coordinator_.value()->state());
}

std::optional<PendingSystemAction> SentinelSystemActionHandoffRunner::pendingAction() const {
    if (!isPending()) return std::nullopt;
    const SentinelSystemActionCoordinator& coordinator = *coordinator_.value();
    return PendingSystemAction{coordinator.handoff().action,
                               coordinator.state() == SentinelSystemActionHandoffState::executionRequested
                                   ? PendingSystemActionStage::requested
                                   : PendingSystemActionStage::countingDown};
}

bool SentinelSystemActionHandoffRunner::canBeCancelled() const {
    if (!isPending()) return false;
    return coordinator_.value()->state() != SentinelSystemActionHandoffState::executionRequested ||
           requestHold_.value() == SentinelSystemActionRequestHold::ownConfirmation;
}

void SentinelSystemActionHandoffRunner::begin(const AuthorizedSentinelPlan& plan, const SentinelReceipt& receipt) {
    Date start = now();
    try {
        coordinator_ = SentinelSystemActionCoordinator(plan, receipt, start, kCountdown, kConfirmationTimeout);
    } catch (const std::exception&) {
        end(true);
        return;
    }
    requestHold_ = std::nullopt;
    lastStepAt_ = start;
    lastTickContinuousSeconds_ = loop_.clock().continuousSeconds();
    keepPendingOnDisk();
    std::weak_ptr<SentinelSystemActionHandoffRunner*> weak = selfToken_;
    // Listening from the countdown on: the system's own sleep or power-off in the countdown
    // ends the handoff (the coordinator has no request to confirm), so that the wake finds
    // nothing left to carry out. Started once, so that no notice queued meanwhile is dropped.
    confirmationMonitor_->start([weak](SentinelAction action, Date at) {
        if (auto self = weak.lock()) (*self)->confirm(action, at);
    });
    timer_.invalidate();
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
    const double continuous = loop_.clock().continuousSeconds();
    const Seconds sinceLastTick{continuous - lastTickContinuousSeconds_};
    lastTickContinuousSeconds_ = continuous;
    lastStepAt_ = at;
    if (coordinator_.value()->state() == SentinelSystemActionHandoffState::countingDown && sinceLastTick > kLongestTickGap) {
        // The will-sleep notice did not reach us in time: a countdown that ran on while the
        // machine slept is never carried out on the wake.
        resolvePending();
        return;
    }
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
    // Kept before the system is asked: a death while it asks leaves a request whose fate is unknown.
    keepPendingOnDisk();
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
        requestHold_ = executor_->execute(request, std::move(refusedLater));
        keepPendingOnDisk();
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
    requestHold_ = std::nullopt;
    keepPendingOnDisk();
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

void SentinelSystemActionHandoffRunner::interrupt() {
    // Closed before the receipt says so: its Cancel finds the request ended and adds nothing.
    executor_->withdraw();
    Date at = now();
    close([at](SentinelSystemActionCoordinator& copy) { return copy.recordInterruption(at); });
}

void SentinelSystemActionHandoffRunner::cancelPending() {
    const auto& coordinator = coordinator_.value();
    if (!coordinator || !canBeCancelled()) return;
    if (coordinator->state() == SentinelSystemActionHandoffState::executionRequested) return interrupt();
    Date at = now();
    close([at](SentinelSystemActionCoordinator& copy) { return copy.cancel(at); });
}

void SentinelSystemActionHandoffRunner::resolvePending() {
    const auto& coordinator = coordinator_.value();
    if (!coordinator) return;
    switch (coordinator->state()) {
        case SentinelSystemActionHandoffState::countingDown:
        case SentinelSystemActionHandoffState::executionReady: cancelPending(); return;
        case SentinelSystemActionHandoffState::executionRequested:
            // The session's dialog is the user's to answer; saying it was interrupted would be
            // untrue while it may still shut down.
            if (requestHold_.value() == SentinelSystemActionRequestHold::sessionDialog) return;
            interrupt();
            return;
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
    executor_->withdraw();
}

void SentinelSystemActionHandoffRunner::keepPendingOnDisk() {
    if (!pendingStore_) return;
    // Kept as well as it can be: a handoff is not held back for a record only a death would need.
    try {
        if (isPending()) {
            pendingStore_->save({coordinator_.value()->handoff(), requestHold_.value()});
        } else {
            std::error_code ignored;
            std::filesystem::remove(pendingStore_->fileURL(), ignored);
        }
    } catch (const std::exception&) {
    }
}

void SentinelSystemActionHandoffRunner::recordLeftOverHandoff() {
    if (!pendingStore_ || isPending()) return;
    std::optional<SentinelSystemActionReceipt> receipt;
    try {
        if (auto left = pendingStore_->load()) receipt = left->receiptAfterRelaunch(now());
    } catch (const std::exception&) {
        // An unreadable record names no handoff to write a receipt of; it is moved aside.
        try {
            pendingStore_->quarantineUnreadableFile();
        } catch (const std::exception&) {
        }
    }
    if (receipt) host_.archiveReceipt(*receipt);
    keepPendingOnDisk();
}

}  // namespace zolvat

#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/sentinel/SentinelSystemActionConfirmationMonitoring.hpp"
#include "app/sentinel/SentinelSystemActionExecutor.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/sentinel/SentinelSystemActionCoordinator.hpp"

namespace zolvat {

// What the handoff asks of the mission controller that owns it.
struct SentinelSystemActionHandoffRunnerHost {
    // Keeps the handoff's receipt in the mission archive, or warns that it could not.
    std::function<void(const SentinelSystemActionReceipt&)> archiveReceipt;
    // Lets the Mac go: the keep-awake assertion, the rules and the active state; the manual
    // activation too when the handoff ends, not while the system is being asked to act.
    std::function<void(bool endManualActivation)> releaseMission;
};

// The cancellable handoff of a verified sleep or shutdown to the system: the countdown, the
// request to the executor, the system's confirmation and the receipt of how it ended.
class SentinelSystemActionHandoffRunner {
public:
    static constexpr Seconds kCountdown{30};
    static constexpr Seconds kConfirmationTimeout{120};
    static constexpr Seconds kTick{0.25};

    SentinelSystemActionHandoffRunner(MainLoop& loop, std::unique_ptr<SentinelSystemActionConfirmationMonitoring> monitor,
                                std::unique_ptr<SentinelSystemActionExecuting> executor,
                                SentinelSystemActionHandoffRunnerHost host);
    ~SentinelSystemActionHandoffRunner();
    SentinelSystemActionHandoffRunner(const SentinelSystemActionHandoffRunner&) = delete;
    SentinelSystemActionHandoffRunner& operator=(const SentinelSystemActionHandoffRunner&) = delete;

    // The handoff in progress, or the last one after it ended.
    const Observable<std::optional<SentinelSystemActionCoordinator>>& coordinator() const { return coordinator_; }
    // The time of the last step, for the countdown on screen.
    const Observable<Date>& lastStepAt() const { return lastStepAt_; }
    // While pending no mission can start.
    bool isPending() const;
    // The sleep or shutdown while pending; nothing otherwise.
    std::optional<SentinelAction> pendingAction() const;
    // Test-only: a handoff in a state that only the system's answers reach.
    void setCoordinatorForTesting(std::optional<SentinelSystemActionCoordinator> coordinator) {
        coordinator_ = std::move(coordinator);
    }

    // Starts the countdown for the plan whose receipt is already on disk.
    void begin(const AuthorizedSentinelPlan& plan, const SentinelReceipt& receipt);
    void advance(Date at);
    void execute(const SentinelSystemActionExecutionRequest& request);
    void confirm(SentinelAction action, Date at);
    void archiveReceipt(const SentinelSystemActionReceipt& receipt);
    void end(bool clearCoordinator);
    // Only before the system was asked to act.
    void cancelPending();
    // Ends a pending handoff with a cancel or interruption receipt; drops an ended one.
    void resolvePending();
    // Drops an ended handoff that was kept on screen.
    void forgetEnded();
    // Stops the timer and the confirmation monitor; the coordinator is left as it is.
    void stop();

private:
    Date now() const { return loop_.clock().now(); }
    // The request the system accepted, refused after all while it still waits.
    void refuseAccepted(const SentinelSystemActionExecutionRequest& request);
    // Ends the handoff with the refused request's receipt.
    void recordRefused(const SentinelSystemActionExecutionRequest& request);
    // Runs a coordinator step on a copy; stores the copy on success, resolves the handoff on a
    // refusal. Without a coordinator nothing happens.
    template <class Step>
    void step(Step step);
    // Ends the handoff with the receipt that `step` makes on a copy of the coordinator; drops the
    // handoff without a receipt when the step fails.
    template <class Step>
    void close(Step step);

    MainLoop& loop_;
    std::unique_ptr<SentinelSystemActionConfirmationMonitoring> confirmationMonitor_;
    std::unique_ptr<SentinelSystemActionExecuting> executor_;
    SentinelSystemActionHandoffRunnerHost host_;
    std::shared_ptr<SentinelSystemActionHandoffRunner*> selfToken_;
    Observable<std::optional<SentinelSystemActionCoordinator>> coordinator_;
    Observable<Date> lastStepAt_;
    Timer timer_;
};

}  // namespace zolvat

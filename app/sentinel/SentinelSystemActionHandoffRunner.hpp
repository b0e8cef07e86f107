#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/sentinel/SentinelSystemActionConfirmationMonitoring.hpp"
#include "app/sentinel/PendingSystemAction.hpp"
#include "app/sentinel/PendingSystemActionHandoff.hpp"
#include "app/sentinel/SentinelSystemActionExecutor.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/records/VersionedCodableFileStore.hpp"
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
// request to the executor, the system's confirmation and the receipt of how it ended. Every end
// closes the program's own shutdown confirmation; only a session's dialog outlives it.
class SentinelSystemActionHandoffRunner {
public:
    static constexpr Seconds kCountdown{30};
    static constexpr Seconds kConfirmationTimeout{120};
    static constexpr Seconds kTick{0.25};
    // A tick this late means the machine slept, or the program stood still, for part of the
    // countdown, which nobody could watch or cancel meanwhile.
    static constexpr Seconds kLongestTickGap{5};

    // `pendingFile`: where a pending handoff is kept for the next launch; none, nothing is kept.
    SentinelSystemActionHandoffRunner(MainLoop& loop, std::unique_ptr<SentinelSystemActionConfirmationMonitoring> monitor,
                                std::unique_ptr<SentinelSystemActionExecuting> executor,
                                SentinelSystemActionHandoffRunnerHost host,
                                std::optional<std::filesystem::path> pendingFile = std::nullopt);
    ~SentinelSystemActionHandoffRunner();
    SentinelSystemActionHandoffRunner(const SentinelSystemActionHandoffRunner&) = delete;
    SentinelSystemActionHandoffRunner& operator=(const SentinelSystemActionHandoffRunner&) = delete;

    // The handoff in progress, or the last one after it ended.
    const Observable<std::optional<SentinelSystemActionCoordinator>>& coordinator() const { return coordinator_; }
    // The time of the last step, for the countdown on screen.
    const Observable<Date>& lastStepAt() const { return lastStepAt_; }
    // Where the accepted request waits; none before the system accepted it and once it ended.
    const Observable<std::optional<SentinelSystemActionRequestHold>>& requestHold() const { return requestHold_; }
    // While pending no mission can start.
    bool isPending() const;
    // The sleep or shutdown and how far it has gone while pending; nothing otherwise.
    std::optional<PendingSystemAction> pendingAction() const;
    // In the countdown, or while the program's own shutdown confirmation asks.
    bool canBeCancelled() const;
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
    // In the countdown, and while the program's own confirmation asks (which it closes); a
    // request the system or a session's dialog holds cannot be taken back.
    void cancelPending();
    // Ends a pending handoff with a cancel or interruption receipt; drops an ended one. A
    // session's dialog cannot be withdrawn: that handoff waits on for its confirmation or timeout.
    void resolvePending();
    // Drops an ended handoff that was kept on screen.
    void forgetEnded();
    // Stops the timer and the confirmation monitor and closes the program's own confirmation;
    // the coordinator is left as it is.
    void stop();
    // Ends with its receipt a handoff that was pending when the program last died.
    void recordLeftOverHandoff();

private:
    Date now() const { return loop_.clock().now(); }
    // Closes the program's own confirmation and ends the waiting with an interruption receipt.
    void interrupt();
    // The pending handoff as the next launch must find it; nothing once it ended.
    void keepPendingOnDisk();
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
    Observable<std::optional<SentinelSystemActionRequestHold>> requestHold_;
    double lastTickContinuousSeconds_ = 0;
    std::optional<VersionedCodableFileStore<PendingSystemActionHandoff>> pendingStore_;
    Timer timer_;
};

}  // namespace zolvat

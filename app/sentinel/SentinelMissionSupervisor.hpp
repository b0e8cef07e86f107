#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sentinel/SentinelObservationMonitoring.hpp"
#include "app/sentinel/SentinelSignalOutcome.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/records/VersionedCodableFileStore.hpp"
#include "core/sentinel/AuthorizedSentinelPlan.hpp"
#include "core/sentinel/SentinelMonitoringSession.hpp"

namespace zolvat {

class AppState;
class MissionFlow;
class SentinelSystemActionHandoffRunner;
namespace platform {
class UserNotificationCenter;
}

// What the supervisor runs its sentinel missions on; it owns none of them.
struct SentinelMissionSupervisorServices {
    MainLoop& loop;
    MissionFlow& missions;
    AppState& appState;
    SentinelSystemActionHandoffRunner& systemActionHandoff;
    platform::UserNotificationCenter& notifications;
    // A monitor for one armed plan, not yet started.
    std::function<std::unique_ptr<SentinelObservationMonitoring>(const AuthorizedSentinelPlan&,
                                                                 SentinelObservationHandlers)>
        makeMonitor;
    // Where the armed plan is kept while its sentinel runs, for a launch after the program died
    // to write its receipt; none, nothing is kept.
    std::optional<std::filesystem::path> armedPlanFile = std::nullopt;
};

// Sentinel missions from arming to receipt: authorizes the reviewed plan and starts its mission
// and monitor, feeds the monitor's observations, its ticks and the Shortcuts signals to the
// monitoring session, and ends the mission as the session decides, handing a verified sleep or
// shutdown to the system-action handoff.
class SentinelMissionSupervisor {
public:
    static constexpr Seconds kMinimumDuration{60};
    static constexpr Seconds kMaximumDuration{Hours(24)};
    // How long a sensitive action's approval outlives the plan.
    static constexpr Seconds kApprovalGrace{300};
    static constexpr std::size_t kSignalIdentifierMaximumBytes = 96;
    static constexpr std::size_t kSignalValueMaximumBytes = 256;

    // Null on success; otherwise a SentinelArmingError, or the error of the plan authorizer, the
    // mission runtime or the notification permission request.
    using ArmingCompletion = std::function<void(std::exception_ptr error)>;

    explicit SentinelMissionSupervisor(SentinelMissionSupervisorServices services);
    ~SentinelMissionSupervisor();
    SentinelMissionSupervisor(const SentinelMissionSupervisor&) = delete;
    SentinelMissionSupervisor& operator=(const SentinelMissionSupervisor&) = delete;

    // The armed plan's monitoring state; after the sentinel ends it keeps its receipt until the
    // next arming replaces it.
    const Observable<std::optional<SentinelMonitoringSession>>& session() const { return session_; }
    // Present while a sentinel mission runs.
    const SentinelObservationMonitoring* monitor() const { return monitor_.get(); }

    // Starts a sentinel mission with an authorized plan, the keep-awake assertion and a monitor.
    // Waits only for the notification permission of finishMissionAndNotify; otherwise it completes
    // before returning. Nothing is left running when it fails.
    void arm(std::string title, std::vector<SentinelConditionClause> conditions, SentinelAction action,
             bool sensitiveActionApproved, Seconds duration, ArmingCompletion completion);
    // Ends the armed sentinel and its mission with `reason`.
    void abort(const std::string& reason);
    // Ends the armed sentinel and its mission because the mission's lease ran out. The plan's
    // authorization ends with the lease, so the session records its expiry at the lease's end,
    // as the monitor's tick at that instant would: whichever of the two comes first.
    void expireWithLease();
    // Ends the armed sentinel of a mission that its caller ends itself (the person's end, the
    // safety gate's abort): the session with `reason` at `at`, its receipt into the runtime, the
    // monitor. Nothing without an armed sentinel.
    void endAheadOfMission(const std::string& reason, Date at);
    // Stops the monitor and lets it go once the loop turns: it may be delivering the
    // observation that ended it.
    void retireMonitor();
    void startMonitor(const AuthorizedSentinelPlan& plan);

    // A signal from the Shortcuts action.
    SentinelSignalOutcome receiveSignal(const std::string& identifier, const std::string& value, Date receivedAt);
    void applyDecision(const SentinelDecision& decision);
    void handleProcessObservation(UUID conditionID, const SentinelProcessObservation& observation);
    void handleFileSnapshot(UUID conditionID, Date observedAt, const std::optional<SentinelFileSnapshot>& snapshot);
    void handleTransferSnapshot(UUID conditionID, const SentinelTransferSnapshot& snapshot);
    void handleTick(Date at);
    void handleObservationInterrupted();
    // Copies the session's receipt into the runtime; writes no archive.
    void archiveReceipt();
    // At a launch after the program died with a sentinel armed: its mission, still active, gets
    // the receipt of a session that was lost (or that expired meanwhile), without evidence, which
    // went with the program; writes no archive.
    void recordSessionLostWithTheProgram();
    void postMissionCompletedNotification();
    // Nothing is handed to the system unless the verified receipt is on disk.
    void beginSystemActionHandoff();

private:
    Date now() const { return services_.loop.clock().now(); }
    void completeArming(const std::string& title, const std::vector<SentinelConditionClause>& conditions,
                        SentinelAction action, Seconds duration, const ArmingCompletion& completion);
    // Throws the start's battery-floor or thermal refusal as an arming error.
    void refuseUnsafeArming() const;
    void rollBackArming();
    // The armed plan on disk, kept as well as it can be: a sentinel is not held back for a record
    // only a death would need.
    void keepArmedPlan(const AuthorizedSentinelPlan& plan);
    void forgetArmedPlan();
    // Ends the session at `at` unless it has already ended: expired when the authorization has
    // run out by then, whatever ends it, otherwise failed with `reason`.
    void closeSession(const std::string& reason, Date at);
    // Ends the session at `sessionEndsAt`, the monitor, and the mission with `reason`, and lets
    // the Mac go.
    void endSentinelMission(const std::string& reason, Date sessionEndsAt);
    // Runs a session operation on a copy; stores the copy and applies the decision on success,
    // aborts the sentinel with `reason` on a refusal. Without a session nothing happens.
    void recordObservation(const std::string& reason,
                           const std::function<SentinelDecision(SentinelMonitoringSession&)>& record);

    SentinelMissionSupervisorServices services_;
    std::shared_ptr<SentinelMissionSupervisor*> selfToken_;
    Observable<std::optional<SentinelMonitoringSession>> session_;
    std::unique_ptr<SentinelObservationMonitoring> monitor_;
    std::optional<VersionedCodableFileStore<AuthorizedSentinelPlan>> armedPlanStore_;
    // Tells the handlers of a replaced or stopped monitor apart from the current one's.
    std::uint64_t monitorGeneration_ = 0;
};

}  // namespace zolvat

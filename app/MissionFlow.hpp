#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/MissionStartRefusal.hpp"
#include "base/BackgroundDocumentWriter.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/missions/MissionArchiveSaves.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "core/missions/MissionRuntime.hpp"
#include "core/records/SupportEventLog.hpp"

namespace zolvat {

class AppState;
class AudioRouting;
class BatteryMonitoring;
class CompanionServing;
class PresenceMonitoring;
class RuleEngineControlling;
class SleepEngine;
class SupportLogRecorder;
class ThermalMonitoring;
class UserDefaults;

// What the mission flow reads and drives; it owns none of them.
struct MissionFlowServices {
    MainLoop& loop;  // the lease timer and the clock
    UserDefaults& defaults;
    AppState& appState;
    SleepEngine& sleepEngine;
    BatteryMonitoring& battery;
    const ThermalMonitoring& thermal;
    const PresenceMonitoring& presence;
    const AudioRouting& audio;
    CompanionServing& companion;
    SupportLogRecorder& supportLog;
    RuleEngineControlling& rules;
};

// The work that runs beside a mission and answers some of the flow's steps itself.
class MissionFlowHost {
public:
    virtual ~MissionFlowHost() = default;
    // The sleep or shutdown still pending, if one is: no mission can start, and rules change nothing.
    virtual std::optional<PendingSystemAction> pendingSystemAction() const = 0;
    // A pending system action or an armed sentinel ends the work itself; true when one did.
    virtual bool answerStop(const std::string& reason) = 0;
};

// What keeps the rules from starting their mission after the safety gate ended one, or refused
// their start: the battery until it has climbed back by the recovery margin, the thermal state
// until it is below critical. Cleared too once no rule holds.
enum class AutomationSafetyHold { none, batteryFloor, thermalCritical };

// A mission from its start to its receipt: the checks before a start, the keep-awake assertion
// it holds, the lease timer that renews or ends it, the rule-kept automation mission, and the
// mission archive that carries the runtime and its receipts across launches (saved through its
// journal while a run goes on, and written whole at the run's first save and its end).
class MissionFlow {
public:
    static constexpr int kDefaultBatteryThresholdPercent = 15;
    static constexpr Minutes kMaximumMissionDuration{Hours(24)};
    static constexpr Seconds kRollingLease{600};
    static constexpr Seconds kRollingRenewalLead{300};
    // Each evaluation that finds a rule active renews the automation mission by this much.
    static constexpr Seconds kAutomationLease{120};

    // Reads the stored runtime, throwing as MissionArchiveStore::load does.
    using ReadStoredRuntime = std::function<MissionRuntime()>;

    // Loads the archive at `archiveFile`, through `readStored` when the program began reading it
    // before; a damaged one is moved aside, or blocks every write when it cannot be, and either
    // way is reported through `persistenceWarning`.
    MissionFlow(MissionFlowServices services, MissionFlowHost& host, std::filesystem::path archiveFile,
                const ReadStoredRuntime& readStored = {});
    // Writes the archive whole, with what its journal holds.
    ~MissionFlow();
    MissionFlow(const MissionFlow&) = delete;
    MissionFlow& operator=(const MissionFlow&) = delete;

    const Observable<MissionRuntime>& runtime() const { return runtime_; }
    const Observable<std::optional<std::string>>& persistenceWarning() const { return persistenceWarning_; }
    const Observable<bool>& persistenceBlocked() const { return persistenceBlocked_; }
    const Observable<std::optional<std::string>>& displayPolicyFailure() const { return displayPolicyFailure_; }
    const Observable<std::optional<bool>>& keepDisplayAwakeOverride() const { return keepDisplayAwakeOverride_; }
    const Observable<bool>& automationSuppressedUntilRulesClear() const { return automationSuppressedUntilRulesClear_; }
    const Observable<AutomationSafetyHold>& automationSafetyHold() const { return automationSafetyHold_; }
    // Whether the cause of the safety hold is still there; the hold itself is cleared at the rules'
    // next evaluation.
    bool automationSafetyHoldStands() const;
    // The battery level at which the battery floor lets the rules start again.
    int automationBatteryRecoveryPercent() const;
    const MissionArchiveStore& store() const { return store_; }

    // Test-only: states that the public operations reach only slowly or through a platform failure.
    void setRuntimeForTesting(MissionRuntime runtime) { runtime_ = std::move(runtime); }
    void setPersistenceWarningForTesting(std::optional<std::string> warning) { persistenceWarning_ = std::move(warning); }
    void setPersistenceBlockedForTesting(bool blocked) { persistenceBlocked_ = blocked; }
    void setDisplayPolicyFailureForTesting(std::optional<std::string> failure) {
        displayPolicyFailure_ = std::move(failure);
    }

    // The current mission unless it has ended.
    std::optional<Mission> activeMission() const;
    bool hasPendingSystemAction() const { return host_.pendingSystemAction().has_value(); }
    // The stored floor, or the default while none is stored.
    int batteryThresholdPercent() const;

    // `durationMinutes` 0 runs until stopped; a start while a mission runs extends that mission,
    // never bringing its end earlier, and takes the rules' mission over as the starter's. A
    // sentinel's mission is refused: its sentinel decides when it ends.
    std::optional<MissionStartRefusal> start(std::int64_t durationMinutes, MissionOrigin origin,
                                             std::optional<std::string> name, std::optional<bool> keepDisplayAwake);
    std::optional<MissionStartRefusal> startPrivateWork(std::int64_t durationMinutes);
    void stop(const std::string& reason);
    // The user's end from the menu bar and the cockpit.
    void end();
    // The shared last step of every end, at `endedAt` (now when none); neither releases the
    // assertion nor touches AppState.
    void finish(std::optional<std::string> reason = std::nullopt, std::optional<Date> endedAt = std::nullopt);
    // Decides the fate of a mission that a previous run left behind.
    void restoreAfterRelaunch();
    // The rule engine's verdict: keeps an automation mission on a short lease while a rule is
    // active, ends it once none is.
    void followRules(bool anyRuleActive);
    // After a mission ended because its lease ran out: the rules are asked at once, so a rule
    // that holds starts its mission without waiting for their next evaluation.
    void handOverToHoldingRules();

    // The battery floor or the critical thermal state that refuses a start (or an arming); no
    // support event.
    std::optional<MissionStartRefusal> safetyRefusal() const;

    // Returns once the archive is on disk, or has failed.
    bool persistArchive();
    // For the periodic saves: encoded and written off the main loop, after any earlier save.
    void persistArchiveInBackground();
    bool clearHistory();

    void scheduleLeaseTimer();
    void cancelLeaseTimer() { leaseTimer_.invalidate(); }

    bool shouldKeepDisplayAwake() const;
    void setKeepDisplayAwakeDuringMission(bool value);
    // Asks for the assertion this mission's display choice needs.
    bool acquireAssertion();
    // The start's refusal for an assertion the system just refused.
    MissionStartRefusal::Case assertionRefusal() const;
    // Follows a change of presence or room mode while the assertion is held.
    void refreshAssertion();
    // Lets the Mac go: the assertion, the rules and the active state; the manual activation too
    // unless the mission hands the Mac to a system action that is still to come.
    void releaseMac(bool endManualActivation);

    // Starts a mission in the runtime alone, before anything holds the Mac for it; throws the
    // runtime's refusal and changes nothing then.
    Mission startRuntimeMission(const std::string& name, MissionOrigin origin, Date at, Seconds leaseDuration,
                                MissionLeaseMode mode);
    // The awake session, counted from the running mission's start.
    void showMissionActive();
    // The started mission's support event and the companion's notice.
    void announceStart();
    // Runs one runtime operation on a copy and stores it only when the operation succeeded.
    bool changeRuntime(const std::function<void(MissionRuntime&)>& change);
    // The safety gate's battery floor; does not write the archive.
    void setMinimumBatteryPercent(int percent);
    // Evaluates the safety gate for the active mission: a thermal warning or its end, or an
    // abort that releases the mission. Nothing without a mission; nothing either when the
    // evaluation failed and stopped the mission.
    std::optional<SafetyDecision> evaluateSafety();
    // The receipt of a sentinel's system action, into the archive.
    void keepSystemActionReceipt(const SentinelSystemActionReceipt& receipt);

private:
    Date now() const { return services_.loop.clock().now(); }
    void recordSupportEvent(SupportEventCode code);
    void notifyCompanion();
    void handleLeaseExpiry(const UUID& missionID);
    // A lease that ran out ends the mission without holding the rules back: a rule that still
    // holds starts its own mission at once.
    void endForExpiredLease();
    // Keeps the hold until the rules have answered: a rule that holds takes it over, and it goes
    // when none does. `lapsedMission`: the rules' own mission whose lease ran out, ended then
    // unless they renewed it.
    void awaitRules(std::optional<UUID> lapsedMission);
    void settleAfterRules(std::optional<UUID> lapsedMission);
    // A lease that lapsed while nothing here ran (a sleep) is renewed or ended before the safety
    // gate reads it; true when the mission's end is under way instead of the evaluation.
    bool settleLapsedLease();
    // The end every stop shares once the work beside the mission has not answered it.
    void endAndReleaseMac(const std::string& reason);
    // The armed sentinel that holds the running mission: it ends that mission itself, so a start
    // neither extends it nor takes it over.
    std::optional<MissionStartRefusal> sentinelRefusal() const;
    // Whether the hold from an earlier safety end still applies; clears it once its cause passed.
    bool automationHeldForSafety();
    // Marks the rules' automation as held back when the user ends work the rules would keep.
    void suppressAutomationIfRulesHoldIt();
    void warnArchiveNotSaved();

    MissionFlowServices services_;
    MissionFlowHost& host_;
    Observable<MissionRuntime> runtime_;
    Observable<std::optional<std::string>> persistenceWarning_;
    Observable<bool> persistenceBlocked_{false};
    Observable<std::optional<std::string>> displayPolicyFailure_;
    Observable<std::optional<bool>> keepDisplayAwakeOverride_;
    Observable<bool> automationSuppressedUntilRulesClear_{false};
    Observable<AutomationSafetyHold> automationSafetyHold_{AutomationSafetyHold::none};
    MissionArchiveStore store_;
    // Used on the writer's thread only, which finishes before it goes.
    std::unique_ptr<MissionArchiveSaves> archiveSaves_;
    BackgroundDocumentWriter archiveWriter_;
    Timer leaseTimer_;
    // While a hold is kept for the rules' answer after a mission's end.
    bool awaitingRules_ = false;
    // Lets the rules' answer find the flow gone.
    std::shared_ptr<MissionFlow*> self_;
};

}  // namespace zolvat

/*
 * Takes a sentinel from a reviewed plan to its receipt. arm() checks the request and
 * completeArming() starts the mission, stores the session and starts the monitor, whose handlers
 * feed observations into copies of that session. Each copy yields a decision, and applyDecision()
 * either lets the sentinel run on, completes it or ends it through abort(). On the ending paths
 * the session's receipt enters the mission runtime before the mission is finished, by this class
 * or by the caller of endAheadOfMission(). The ended session stays in session_, so a non-null
 * monitor_, not a session, is the sign of an armed sentinel.
 */
#include "app/sentinel/SentinelMissionSupervisor.hpp"

#include <algorithm>
#include <cmath>

#include "app/AppState.hpp"
#include "app/MissionFlow.hpp"
#include "app/sentinel/SentinelArmingError.hpp"
#include "app/sentinel/SentinelSystemActionHandoffRunner.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"
#include "core/sentinel/SentinelAdapterDescriptor.hpp"
#include "core/sentinel/SentinelPlanAuthorizer.hpp"
#include "platform/UserNotificationCenter.hpp"

namespace zolvat {

namespace {

// Control and format characters could hide what a signal really says; ill-formed text as well.
bool isAcceptableSignalText(std::string_view text) {
    // The whole text must decode before a scalar is looked at. Text with no scalars has nothing to
    // refuse and passes, so emptiness is not ruled out here.
    auto scalars = Unicode::decodeUTF8(text);
    if (!scalars) return false;
    return std::none_of(scalars->begin(), scalars->end(),
                        [](char32_t scalar) { return Unicode::isControl(scalar) || Unicode::isFormat(scalar); });
}

}  // namespace

// The token holds a pointer to this object, and callbacks keep only weak references to it. Locking
// one tells a callback whether the supervisor still exists before it touches a member.
SentinelMissionSupervisor::SentinelMissionSupervisor(SentinelMissionSupervisorServices services)
    : services_(std::move(services)), selfToken_(std::make_shared<SentinelMissionSupervisor*>(this)) {
    // Without a path the store stays empty, and keepArmedPlan(), forgetArmedPlan() and
    // recordSessionLostWithTheProgram() return at once.
    if (services_.armedPlanFile) armedPlanStore_.emplace(*services_.armedPlanFile);
}

// The token goes before the members are destroyed, so a handler called while monitor_ is being
// torn down gets null from current() and does nothing.
SentinelMissionSupervisor::~SentinelMissionSupervisor() {
    // A permission answer or a monitor's handler finds the supervisor gone from here on.
    selfToken_.reset();
}

// ---- Arming ----

void SentinelMissionSupervisor::arm(std::string title, std::vector<SentinelConditionClause> conditions,
                                    SentinelAction action, bool sensitiveActionApproved, Seconds duration,
                                    ArmingCompletion completion) {
    using Case = SentinelArmingError::Case;
    // The title becomes the mission's name, which the companion and receipts show as it is.
    title = Unicode::trimmingWhitespacesAndNewlines(title);
    // These checks run before a mission exists, so a refusal needs no rollback. They also precede
    // the permission question: a plan that cannot be armed does not make the user answer it.
    try {
        if (isSensitive(action) && !sensitiveActionApproved) throw SentinelArmingError(Case::sensitiveActionApprovalRequired);
        if (services_.missions.hasPendingSystemAction()) throw SentinelArmingError(Case::systemActionInProgress);
        refuseUnsafeArming();
        SentinelPlanAuthorizer::validateClauses(title, conditions);
    } catch (...) {
        // The refusal reaches the caller through the completion, before arm() returns; it is not
        // thrown.
        completion(std::current_exception());
        return;
    }
    // Reached only once the checks have passed, so a refused arming leaves the ended handoff as it
    // was.
    services_.systemActionHandoff.forgetEnded();
    if (action != SentinelAction::finishMissionAndNotify) {
        completeArming(title, conditions, action, duration, completion);
        return;
    }
    // The answer may come on any thread; the rest of arming runs on the main loop, and the checks
    // there cover whatever changed while the user was asked.
    std::weak_ptr<SentinelMissionSupervisor*> weak = selfToken_;
    // The answer may arrive after the supervisor is gone, so the callback holds the loop itself
    // and does not reach it through services_. The loop must outlive the request.
    MainLoop& loop = services_.loop;
    services_.notifications.requestAuthorization(
        {true, true, false}, [weak, &loop, title = std::move(title), conditions = std::move(conditions), action,
                              duration, completion = std::move(completion)](bool granted, std::exception_ptr error) {
            loop.post([weak, title, conditions, action, duration, completion, granted, error] {
                auto self = weak.lock();
                // The completion is called even when the supervisor is gone, so that the caller is
                // not left waiting.
                if (!self) {
                    completion(std::make_exception_ptr(Error("The application is quitting.")));
                } else if (error) {
                    completion(error);
                } else if (!granted) {
                    completion(std::make_exception_ptr(SentinelArmingError(Case::notificationPermissionDenied)));
                } else {
                    (*self)->completeArming(title, conditions, action, duration, completion);
                }
            });
        });
}

// The mission comes first because the plan is authorized for its id. From then on a failure must
// go through rollBackArming(), until the assertion is held; the steps after that report no failure
// to the caller, and the completion gets null last.
void SentinelMissionSupervisor::completeArming(const std::string& title,
                                               const std::vector<SentinelConditionClause>& conditions,
                                               SentinelAction action, Seconds duration,
                                               const ArmingCompletion& completion) {
    MissionFlow& missions = services_.missions;
    try {
        // Again after the permission question: the battery or the temperature may have moved.
        refuseUnsafeArming();
    } catch (...) {
        completion(std::current_exception());
        return;
    }
    Date start = now();
    // NaN is tested apart because its comparisons are all false and clamp would hand it back
    // unchanged. A duration of 30 seconds becomes 60, one of 100000 seconds becomes 86400, and NaN
    // becomes 60.
    const Seconds lease = std::isnan(duration.count()) ? kMinimumDuration
                                                       : std::clamp(duration, kMinimumDuration, kMaximumDuration);
    Mission mission;
    try {
        mission = missions.startRuntimeMission(title, MissionOrigin::sentinel, start, lease, MissionLeaseMode::fixed);
    } catch (...) {
        completion(std::current_exception());  // nothing has changed yet
        return;
    }

    std::optional<SentinelActionApproval> approval;
    // Only a sensitive action carries an approval. With a lease of 3600 seconds it lasts until
    // 3900 seconds after the start, so it is still valid when the plan completes at the very end
    // of its lease.
    if (isSensitive(action)) {
        approval = SentinelActionApproval{UUID::random(), action, start, start + lease + kApprovalGrace};
    }
    AuthorizedSentinelPlan plan;
    try {
        plan = SentinelPlanAuthorizer::authorize(SentinelPlanDraft{title, conditions, action}, mission.id, start,
                                                 start + lease, approval);
    } catch (...) {
        // The mission is already active at this point, so it has to be aborted before the error is
        // reported.
        rollBackArming();
        completion(std::current_exception());
        return;
    }
    // Asked for only after the plan is authorized, so a refused plan never holds the Mac awake.
    if (!missions.acquireAssertion()) {
        rollBackArming();
        using Case = SentinelArmingError::Case;
        const bool exhausted = missions.assertionRefusal() == MissionStartRefusal::Case::descriptorsExhausted;
        completion(std::make_exception_ptr(
            SentinelArmingError(exhausted ? Case::descriptorsExhausted : Case::sleepAssertionUnavailable)));
        return;
    }

    // The session must be stored before startMonitor(): the monitor samples processes inside its
    // start(), and recordObservation() drops what arrives without a session.
    session_ = SentinelMonitoringSession(plan);
    // Written ahead of the archive. If the program dies in between, a record whose mission is not
    // the active one at the next launch is discarded without a receipt.
    keepArmedPlan(plan);
    services_.appState.isManuallyActivated = true;
    services_.appState.activate();
    missions.scheduleLeaseTimer();
    missions.persistArchive();
    startMonitor(plan);
    missions.announceStart();
    completion(nullptr);
}

void SentinelMissionSupervisor::refuseUnsafeArming() const {
    if (auto refusal = services_.missions.safetyRefusal()) throw SentinelArmingError(std::move(*refusal));
}

// Undoes a mission started by completeArming(), leaving it in the archive as aborted. Both callers
// come here without a newly acquired assertion and before session_ is replaced, so there is no
// assertion to release and the previous sentinel's session stays readable.
void SentinelMissionSupervisor::rollBackArming() {
    forgetArmedPlan();
    Date at = now();
    services_.missions.changeRuntime([&](MissionRuntime& runtime) { runtime.abortMission(at, "sentinelArmingFailed"); });
    services_.missions.persistArchive();
}

// ---- Monitoring ----

void SentinelMissionSupervisor::retireMonitor() {
    // Moving the monitor into the posted closure empties monitor_ at once, so late deliveries are
    // ignored from here on, while the object itself lives until the loop runs the closure.
    // Destroying it here could pull it from under the handler call that led here.
    if (!monitor_) return;
    monitor_->stop();
    std::shared_ptr<SentinelObservationMonitoring> retired(std::move(monitor_));
    services_.loop.post([retired] {});
}

void SentinelMissionSupervisor::startMonitor(const AuthorizedSentinelPlan& plan) {
    retireMonitor();
    std::weak_ptr<SentinelMissionSupervisor*> weak = selfToken_;
    // Each monitor's handlers carry their own number. Raising the counter disowns those of earlier
    // monitors, even when they are delivered after the new one is in place.
    std::uint64_t generation = ++monitorGeneration_;
    // A stopped monitor may still deliver a pass in flight; only the current one's count.
    auto current = [weak, generation]() -> SentinelMissionSupervisor* {
        auto self = weak.lock();
        if (!self) return nullptr;
        SentinelMissionSupervisor* supervisor = *self;
        // Both tests are needed. A monitor retired without a successor still has the latest
        // generation, and only the empty monitor_ tells that it has stopped.
        return supervisor->monitor_ && supervisor->monitorGeneration_ == generation ? supervisor : nullptr;
    };
    SentinelObservationHandlers handlers{
        [current](UUID conditionID, const SentinelProcessObservation& observation) {
            if (auto* self = current()) self->handleProcessObservation(conditionID, observation);
        },
        [current](UUID conditionID, Date observedAt, const std::optional<SentinelFileSnapshot>& snapshot) {
            if (auto* self = current()) self->handleFileSnapshot(conditionID, observedAt, snapshot);
        },
        [current](UUID conditionID, const SentinelTransferSnapshot& snapshot) {
            if (auto* self = current()) self->handleTransferSnapshot(conditionID, snapshot);
        },
        [current](Date at) {
            if (auto* self = current()) self->handleTick(at);
        },
        [current] {
            if (auto* self = current()) self->handleObservationInterrupted();
        }};
    // The monitor is stored before it starts, because current() would discard observations
    // delivered from within start() while monitor_ is still empty.
    monitor_ = services_.makeMonitor(plan, std::move(handlers));
    monitor_->start();
}

void SentinelMissionSupervisor::recordObservation(
    const std::string& reason, const std::function<SentinelDecision(SentinelMonitoringSession&)>& record) {
    if (!session_.value()) return;
    // The operation may throw halfway through, so it works on a copy. The stored session is then
    // still whole when abort() closes it with the reason.
    SentinelMonitoringSession copy = *session_.value();
    std::optional<SentinelDecision> decision;
    try {
        decision = record(copy);
    } catch (const std::exception&) {
        abort(reason);
        return;
    }
    // Stored before the decision is applied: archiveReceipt() and the system-action handoff read
    // the receipt from session_, not from the decision.
    session_ = std::move(copy);
    applyDecision(*decision);
}

// This handler and the next two differ only in the session operation they run and in the reason
// recorded if the session refuses it. A refusal ends the sentinel; it does not merely skip the
// observation.
void SentinelMissionSupervisor::handleProcessObservation(UUID conditionID,
                                                         const SentinelProcessObservation& observation) {
    recordObservation("sentinelProcessObservationRejected", [&](SentinelMonitoringSession& session) {
        return session.recordProcessObservation(conditionID, observation);
    });
}

void SentinelMissionSupervisor::handleFileSnapshot(UUID conditionID, Date observedAt,
                                                   const std::optional<SentinelFileSnapshot>& snapshot) {
    recordObservation("sentinelFileObservationRejected", [&](SentinelMonitoringSession& session) {
        return session.recordFileSnapshot(conditionID, observedAt, snapshot);
    });
}

void SentinelMissionSupervisor::handleTransferSnapshot(UUID conditionID, const SentinelTransferSnapshot& snapshot) {
    recordObservation("sentinelTransferObservationRejected", [&](SentinelMonitoringSession& session) {
        return session.recordTransferSnapshot(conditionID, snapshot);
    });
}

void SentinelMissionSupervisor::handleTick(Date at) {
    // A session that has already ended has nothing left to expire.
    if (!session_.value() || session_.value()->isTerminal()) return;
    // Expiry is judged at the time the tick carries, not at a second reading of the clock.
    recordObservation("sentinelExpiryEvaluationFailed",
                      [&](SentinelMonitoringSession& session) { return session.evaluateExpiry(at); });
}

// No evidence is recorded and no decision results, so the sentinel stays armed; only its quiet
// periods begin again.
void SentinelMissionSupervisor::handleObservationInterrupted() {
    if (!session_.value() || session_.value()->isTerminal()) return;
    SentinelMonitoringSession copy = *session_.value();
    copy.restartQuietPeriods();
    session_ = std::move(copy);
}

// Form is judged first, so a malformed signal is rejected even when no sentinel is armed. The
// session operation is run here and not through recordObservation(), because the sender needs an
// outcome derived from the decision.
SentinelSignalOutcome SentinelMissionSupervisor::receiveSignal(const std::string& identifier, const std::string& value,
                                                               Date receivedAt) {
    // The limits count bytes, not characters: an identifier of 40 three-byte characters takes 120
    // bytes and exceeds the 96 allowed. Testing sizes first also keeps long input from being
    // decoded.
    if (identifier.size() > kSignalIdentifierMaximumBytes || value.size() > kSignalValueMaximumBytes) {
        return SentinelSignalOutcome::rejected;
    }
    if (!isAcceptableSignalText(identifier) || !isAcceptableSignalText(value)) return SentinelSignalOutcome::rejected;
    if (!session_.value() || session_.value()->isTerminal()) return SentinelSignalOutcome::noArmedSentinel;

    const auto& clauses = session_.value()->plan().conditions;
    // The first matching clause takes the signal. If two clauses name the same identifier, the
    // later one receives nothing from it.
    auto clause = std::find_if(clauses.begin(), clauses.end(), [&](const SentinelConditionClause& candidate) {
        const auto* signal = std::get_if<SentinelCondition::ExternalSignal>(&candidate.condition.value);
        return signal && signal->signal.connectorIdentifier == SentinelBuiltInConnector::shortcutConnectorIdentifier &&
               signal->signal.signalIdentifier == identifier;
    });
    if (clause == clauses.end()) return SentinelSignalOutcome::unexpectedSignal;

    SentinelExternalSignalObservation observation{std::string(SentinelBuiltInConnector::shortcutConnectorIdentifier),
                                                  identifier, value, receivedAt};
    UUID conditionID = clause->id;
    SentinelMonitoringSession copy = *session_.value();
    SentinelDecision decision = SentinelDecision::continueMonitoring();
    try {
        decision = copy.recordExternalSignal(conditionID, observation);
    } catch (const std::exception&) {
        // A signal the session refuses ends the whole sentinel, unlike one turned away by the
        // checks above, which changes nothing.
        abort("sentinelShortcutSignalRejected");
        return SentinelSignalOutcome::rejected;
    }
    session_ = std::move(copy);
    applyDecision(decision);
    // The decision is a local value, so it can still be read after applyDecision() has ended the
    // mission. Expired and failed decisions fall through to rejected.
    if (std::holds_alternative<SentinelDecision::Complete>(decision.value)) return SentinelSignalOutcome::completed;
    if (std::holds_alternative<SentinelDecision::ContinueMonitoring>(decision.value)) return SentinelSignalOutcome::recorded;
    return SentinelSignalOutcome::rejected;
}

// ---- Ends ----

void SentinelMissionSupervisor::applyDecision(const SentinelDecision& decision) {
    // Expiry and failure share the abort path, where closeSession() leaves an already terminal
    // session with the receipt it has. Completion has its own path, because its mission finishes
    // without a failure reason.
    if (std::holds_alternative<SentinelDecision::ContinueMonitoring>(decision.value)) return;
    if (std::holds_alternative<SentinelDecision::Expired>(decision.value)) {
        abort("sentinelAuthorizationExpired");
        return;
    }
    if (const auto* failure = std::get_if<SentinelDecision::Fail>(&decision.value)) {
        abort(failure->reason);
        return;
    }
    // The three other kinds have returned by now, so this get finds Complete.
    SentinelAction action = std::get<SentinelDecision::Complete>(decision.value).action;
    retireMonitor();
    // The receipt must be in the runtime before finish(), and before beginSystemActionHandoff(),
    // which looks for it there.
    archiveReceipt();
    services_.missions.finish();
    if (isSensitive(action)) {
        // The assertion and the manual activation stay through the countdown.
        beginSystemActionHandoff();
        return;
    }
    services_.missions.releaseMac(true);
    if (action == SentinelAction::finishMissionAndNotify) postMissionCompletedNotification();
}

void SentinelMissionSupervisor::closeSession(const std::string& reason, Date at) {
    if (!session_.value() || session_.value()->isTerminal()) return;
    SentinelMonitoringSession copy = *session_.value();
    try {
        // The end instant counts as expired. For a plan running out at 12:00:00, an end at
        // 11:59:59 is recorded with the given reason and one at 12:00:00 as expiry. If either call
        // throws, session_ keeps its earlier state.
        if (at >= copy.plan().expiresAt) {
            copy.evaluateExpiry(at);
        } else {
            copy.abort(reason, at);
        }
        session_ = std::move(copy);
    } catch (const std::exception&) {
        // The mission ends all the same.
    }
}

// Closing the session comes first because archiveReceipt() has nothing to copy until a receipt
// exists. A session that already ended keeps its own outcome, while the mission still ends with
// the reason given here.
void SentinelMissionSupervisor::endSentinelMission(const std::string& reason, Date sessionEndsAt) {
    closeSession(reason, sessionEndsAt);
    retireMonitor();
    archiveReceipt();
    services_.appState.isManuallyActivated = false;
    services_.missions.finish(reason);
    services_.missions.releaseMac(false);
}

void SentinelMissionSupervisor::abort(const std::string& reason) { endSentinelMission(reason, now()); }

void SentinelMissionSupervisor::expireWithLease() {
    Date at = now();
    // The lease timer may run a moment ahead of the wall clock; its end is the lease's, not now.
    auto mission = services_.missions.activeMission();
    // If the lease ends at 12:00:00 and the timer runs at 11:59:59.9, the end is taken as
    // 12:00:00, so closeSession() records expiry and not a failure. A late timer keeps the later
    // time.
    if (mission && mission->lease) at = std::max(at, mission->lease->expiresAt);
    endSentinelMission("expiredLease", at);
}

void SentinelMissionSupervisor::endAheadOfMission(const std::string& reason, Date at) {
    // The session outlives its sentinel, so the monitor is what shows that one is armed. Finishing
    // the mission and releasing the Mac are left to the caller.
    if (!monitor_) return;
    closeSession(reason, at);
    archiveReceipt();
    retireMonitor();
}

void SentinelMissionSupervisor::archiveReceipt() {
    if (!session_.value() || !session_.value()->receipt()) return;
    SentinelReceipt receipt = *session_.value()->receipt();
    // A receipt of another mission is refused and ignored.
    services_.missions.changeRuntime([&](MissionRuntime& runtime) { runtime.recordSentinelReceipt(receipt); });
    // With the receipt in the runtime the record has served its purpose. Without a receipt the
    // function has already returned, and the record stays.
    forgetArmedPlan();
}

void SentinelMissionSupervisor::recordSessionLostWithTheProgram() {
    if (!armedPlanStore_) return;
    std::optional<AuthorizedSentinelPlan> plan;
    try {
        plan = armedPlanStore_->load();
    } catch (const std::exception&) {
        // An unreadable record names no plan to write a receipt of; it is moved aside.
        try {
            armedPlanStore_->quarantineUnreadableFile();
        } catch (const std::exception&) {
        }
    }
    // Removed whatever was read, so that a later launch does not take up the same record again.
    // The plan needed below is already in memory.
    forgetArmedPlan();
    const auto mission = services_.missions.activeMission();
    if (!plan || !mission || mission->origin != MissionOrigin::sentinel || mission->id != plan->missionID) return;
    // A wall clock set back since must not end it before its authorization.
    const Date at = std::max(now(), plan->authorizedAt);
    // For a plan authorized at 10:00 and expiring at 11:00, a launch at 10:30 records a failure at
    // 10:30, and one at 12:00 records expiry at 11:00. With the clock back at 9:50, the end is
    // taken as 10:00.
    const bool expired = at >= plan->expiresAt;
    try {
        const SentinelReceipt receipt = SentinelReceiptBuilder::build(
            *plan, {},
            expired ? SentinelDecision::expired()
                    : SentinelDecision::fail("sentinelObserverContextUnavailableAfterRelaunch"),
            expired ? plan->expiresAt : at);
        services_.missions.changeRuntime([&](MissionRuntime& runtime) { runtime.recordSentinelReceipt(receipt); });
    } catch (const std::exception&) {
        // The mission ends all the same.
    }
}

void SentinelMissionSupervisor::keepArmedPlan(const AuthorizedSentinelPlan& plan) {
    if (!armedPlanStore_) return;
    try {
        // A failed save does not stop the arming. It costs only the receipt that a launch after
        // the program's death would have written.
        armedPlanStore_->save(plan);
    } catch (const std::exception&) {
    }
}

void SentinelMissionSupervisor::forgetArmedPlan() {
    if (!armedPlanStore_) return;
    std::error_code ignored;
    // The error_code form does not throw, and a file that is already absent is no error, so this
    // can be called whether or not a plan was kept.
    std::filesystem::remove(armedPlanStore_->fileURL(), ignored);
}

// Works after the end because session_ keeps the completed plan until the next arming.
void SentinelMissionSupervisor::postMissionCompletedNotification() {
    if (!session_.value()) return;
    const AuthorizedSentinelPlan& plan = session_.value()->plan();
    services_.notifications.add({plan.id.uuidString(), localizedString("Mission completed"), plan.title, true});
}

void SentinelMissionSupervisor::beginSystemActionHandoff() {
    const auto& session = session_.value();
    // Recording a receipt can be refused without any sign to archiveReceipt(), so the runtime is
    // searched for this receipt's id before anything relies on it.
    bool receiptKept = false;
    if (session && session->receipt()) {
        const auto& kept = services_.missions.runtime().value().sentinelReceipts();
        receiptKept = std::any_of(kept.begin(), kept.end(),
                                  [&](const SentinelReceipt& receipt) { return receipt.id == session->receipt()->id; });
    }
    // The archive is written only if the receipt was found. If either test fails, the handoff is
    // ended without begin() being called.
    if (!receiptKept || !services_.missions.persistArchive()) {
        services_.systemActionHandoff.end(true);
        return;
    }
    // The dereferences hold because receiptKept can be true only when both the session and its
    // receipt exist.
    services_.systemActionHandoff.begin(session->plan(), *session->receipt());
}

}  // namespace zolvat

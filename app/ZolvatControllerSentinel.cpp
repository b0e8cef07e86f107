// The controller's sentinels: arming a reviewed plan, feeding the monitor's observations, ticks and
// Shortcuts signals to the monitoring session, and handing a verified sleep or shutdown to the
// cancellable system-action handoff.

#include <algorithm>
#include <cmath>

#include "app/ZolvatController.hpp"
#include "app/sentinel/SentinelArmingError.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"
#include "core/sentinel/SentinelAdapterDescriptor.hpp"
#include "core/sentinel/SentinelPlanAuthorizer.hpp"

namespace zolvat {

namespace {

// Control and format characters could hide what a signal really says; ill-formed text as well.
bool isAcceptableSignalText(std::string_view text) {
    auto scalars = Unicode::decodeUTF8(text);
    if (!scalars) return false;
    return std::none_of(scalars->begin(), scalars->end(),
                        [](char32_t scalar) { return Unicode::isControl(scalar) || Unicode::isFormat(scalar); });
}

}  // namespace

// ---- Arming ----

void ZolvatController::armSentinel(std::string title, std::vector<SentinelConditionClause> conditions,
                                   SentinelAction action, bool sensitiveActionApproved, double duration,
                                   SentinelArmingCompletion completion) {
    using Case = SentinelArmingError::Case;
    // The title becomes the mission's name, which the companion and receipts show as it is.
    title = Unicode::trimmingWhitespacesAndNewlines(title);
    try {
        if (isSensitive(action) && !sensitiveActionApproved) throw SentinelArmingError(Case::sensitiveActionApprovalRequired);
        if (hasPendingSystemAction()) throw SentinelArmingError(Case::systemActionInProgress);
        SentinelPlanAuthorizer::validateClauses(title, conditions);
    } catch (...) {
        completion(std::current_exception());
        return;
    }
    // Reached only when no system action is pending, so nothing still counting down is affected.
    systemActionHandoff_->forgetEnded();
    // Only the notifying action asks for permission first. With any other action the completion
    // runs before this call returns.
    if (action != SentinelAction::finishMissionAndNotify) {
        completeSentinelArming(title, conditions, action, duration, completion);
        return;
    }
    // The answer may come on any thread; the rest of arming runs on the main loop, and the checks
    // there cover whatever changed while the user was asked.
    WeakSelf weak = weakSelf();
    // The loop is captured apart from the controller, because the answer may arrive after the
    // controller is gone and must still be posted. The weak handle is locked only on the loop.
    MainLoop& loop = loop_;
    services_.userNotificationCenter().requestAuthorization(
        {true, true, false}, [weak, &loop, title = std::move(title), conditions = std::move(conditions), action, duration,
                              completion = std::move(completion)](bool granted, std::exception_ptr error) {
            loop.post([weak, title, conditions, action, duration, completion, granted, error] {
                auto* self = lock(weak);
                // The completion is called even when the controller has gone, so the caller is not
                // left waiting.
                if (!self) {
                    completion(std::make_exception_ptr(Error("The application is quitting.")));
                } else if (error) {
                    // An error outranks the granted flag, so a failed request is not reported as a
                    // refusal by the user.
                    completion(error);
                } else if (!granted) {
                    completion(std::make_exception_ptr(SentinelArmingError(Case::notificationPermissionDenied)));
                } else {
                    self->completeSentinelArming(title, conditions, action, duration, completion);
                }
            });
        });
}

// Starts the mission, authorizes the plan against it, takes the sleep assertion and only then
// publishes the session. A failure before the mission is stored needs no undoing; each later one
// goes through rollBackSentinelArming. No approval flag reaches this method: it relies on
// armSentinel having refused a sensitive action without approval.
void ZolvatController::completeSentinelArming(const std::string& title,
                                              const std::vector<SentinelConditionClause>& conditions,
                                              SentinelAction action, double duration,
                                              const SentinelArmingCompletion& completion) {
    Date start = now();
    // NaN is handled apart because both comparisons inside std::clamp are false for it and it
    // would pass straight through. A negative duration becomes the minimum and an infinite one the
    // maximum.
    double lease = std::isnan(duration)
                       ? kSentinelMinimumDurationSeconds
                       : std::clamp(duration, kSentinelMinimumDurationSeconds, kSentinelMaximumDurationSeconds);
    Mission mission;
    try {
        // startMission works on a copy that replaces the runtime only once it has returned, so a
        // throw cannot leave a half-started mission behind.
        MissionRuntime copy = missionRuntime_.value();
        mission = copy.startMission(title, MissionOrigin::sentinel, start, Seconds(lease), MissionLeaseMode::fixed);
        missionRuntime_ = std::move(copy);
    } catch (...) {
        completion(std::current_exception());  // nothing has changed yet
        return;
    }

    std::optional<SentinelActionApproval> approval;
    // The approval names this one action and is counted from the same start as the lease. For a
    // lease of 3600 seconds it ends at start + 3600 + the grace period, so the two ends move
    // together when the duration is clamped.
    if (isSensitive(action)) {
        approval = SentinelActionApproval{UUID::random(), action, start, start + lease + kSentinelApprovalGraceSeconds};
    }
    AuthorizedSentinelPlan plan;
    try {
        // The plan is bound to the id of the mission just started, which is why authorization
        // cannot come before startMission.
        plan = SentinelPlanAuthorizer::authorize(SentinelPlanDraft{title, conditions, action}, mission.id, start,
                                                 start + lease, approval);
    } catch (...) {
        // The mission is already in the runtime here, so reporting the error alone would leave it
        // running without a plan.
        rollBackSentinelArming();
        completion(std::current_exception());
        return;
    }
    // This is the last step that can refuse the arming. It comes before the session and monitor
    // are set up, so a refusal has only the mission to undo.
    if (!sleepEngine_->acquireAssertion(shouldKeepDisplayAwake())) {
        rollBackSentinelArming();
        completion(std::make_exception_ptr(SentinelArmingError(SentinelArmingError::Case::sleepAssertionUnavailable)));
        return;
    }

    // The session must be in place before the monitor starts, since recordSentinelObservation
    // drops whatever arrives while there is none.
    sentinelSession_ = SentinelMonitoringSession(plan);
    appState_->isManuallyActivated = true;
    appState_->activate();
    scheduleLeaseTimer();
    persistMissionArchive();
    startSentinelMonitor(plan);
    recordSupportEvent(SupportEventCode::missionStarted);
    companionService_->notifyMissionChange(mission.id);
    // A null exception pointer tells the caller that arming succeeded.
    completion(nullptr);
}

// Used while the mission is in the runtime but its session is not yet stored. abortSentinelMission
// would not do here: sentinelSession_ may still hold an earlier session, and that method would act
// on it.
void ZolvatController::rollBackSentinelArming() {
    Date at = now();
    changeRuntime([&](MissionRuntime& runtime) { runtime.abortMission(at, "sentinelArmingFailed"); });
    persistMissionArchive();
}

// ---- Monitoring ----

void ZolvatController::retireSentinelMonitor() {
    if (!sentinelMonitor_) return;
    sentinelMonitor_->stop();
    // This can run inside one of the monitor's own callbacks, for example when a tick finds the
    // plan expired, and destroying the monitor there would pull it from under its caller. The move
    // empties the member at once, while the posted closure keeps the object alive until the loop
    // gets to it.
    std::shared_ptr<SentinelObservationMonitoring> retired(std::move(sentinelMonitor_));
    loop_.post([retired] {});
}

void ZolvatController::startSentinelMonitor(const AuthorizedSentinelPlan& plan) {
    retireSentinelMonitor();
    WeakSelf weak = weakSelf();
    // Each monitor's handlers remember the number it was started with. If this call raises the
    // counter to 4, a late callback that still holds 3 resolves to null and is dropped.
    std::uint64_t generation = ++sentinelMonitorGeneration_;
    // A stopped monitor may still deliver a pass in flight; only the current one's count.
    auto current = [weak, generation]() -> ZolvatController* {
        auto* self = lock(weak);
        // The monitor is tested as well as the generation, because retiring one without a
        // successor leaves the counter unchanged.
        return self && self->sentinelMonitor_ && self->sentinelMonitorGeneration_ == generation ? self : nullptr;
    };
    SentinelObservationHandlers handlers{
        [current](UUID conditionID, const SentinelProcessObservation& observation) {
            if (auto* self = current()) self->handleSentinelProcessObservation(conditionID, observation);
        },
        [current](UUID conditionID, Date observedAt, const std::optional<SentinelFileSnapshot>& snapshot) {
            if (auto* self = current()) self->handleSentinelFileSnapshot(conditionID, observedAt, snapshot);
        },
        [current](UUID conditionID, const SentinelTransferSnapshot& snapshot) {
            if (auto* self = current()) self->handleSentinelTransferSnapshot(conditionID, snapshot);
        },
        [current](Date at) {
            if (auto* self = current()) self->handleSentinelTick(at);
        }};
    // The member is assigned before start() is called, so an observation delivered during start()
    // already passes the check in current.
    sentinelMonitor_ = services_.makeSentinelObservationMonitor(plan, std::move(handlers));
    sentinelMonitor_->start();
}

// Common path for the monitor's observations and ticks. The record callable runs on a copy of the
// session, which is stored only if it returns; a throw discards the copy and ends the mission with
// the given reason.
template <class Record>
void ZolvatController::recordSentinelObservation(const std::string& reason, Record record) {
    if (!sentinelSession_.value()) return;
    SentinelMonitoringSession copy = *sentinelSession_.value();
    std::optional<SentinelDecision> decision;
    try {
        decision = record(copy);
    } catch (const std::exception&) {
        abortSentinelMission(reason);
        return;
    }
    // The new session is stored before its decision is applied, because applying a completion
    // reads the receipt and the plan from the stored session.
    sentinelSession_ = std::move(copy);
    applySentinelDecision(*decision);
}

void ZolvatController::handleSentinelProcessObservation(UUID conditionID, const SentinelProcessObservation& observation) {
    recordSentinelObservation("sentinelProcessObservationRejected", [&](SentinelMonitoringSession& session) {
        return session.recordProcessObservation(conditionID, observation);
    });
}

void ZolvatController::handleSentinelFileSnapshot(UUID conditionID, Date observedAt,
                                                  const std::optional<SentinelFileSnapshot>& snapshot) {
    // An empty snapshot is passed on rather than dropped, which leaves it to the session to judge.
    recordSentinelObservation("sentinelFileObservationRejected", [&](SentinelMonitoringSession& session) {
        return session.recordFileSnapshot(conditionID, observedAt, snapshot);
    });
}

void ZolvatController::handleSentinelTransferSnapshot(UUID conditionID, const SentinelTransferSnapshot& snapshot) {
    recordSentinelObservation("sentinelTransferObservationRejected", [&](SentinelMonitoringSession& session) {
        return session.recordTransferSnapshot(conditionID, snapshot);
    });
}

void ZolvatController::handleSentinelTick(Date at) {
    // A session that has already ended has nothing left to expire.
    if (!sentinelSession_.value() || sentinelSession_.value()->isTerminal()) return;
    recordSentinelObservation("sentinelExpiryEvaluationFailed",
                              [&](SentinelMonitoringSession& session) { return session.evaluateExpiry(at); });
}

// Matches a signal to a clause of the armed plan and reports what became of it. Size and text are
// checked before the session, so a malformed signal is rejected even when nothing is armed.
SentinelSignalOutcome ZolvatController::receiveSentinelSignal(const std::string& identifier, const std::string& value,
                                                              Date receivedAt) {
    // The limits count UTF-8 bytes, not characters: "é" encoded as one code point uses two.
    if (identifier.size() > kSentinelSignalIdentifierMaximumBytes || value.size() > kSentinelSignalValueMaximumBytes) {
        return SentinelSignalOutcome::rejected;
    }
    if (!isAcceptableSignalText(identifier) || !isAcceptableSignalText(value)) return SentinelSignalOutcome::rejected;
    if (!sentinelSession_.value() || sentinelSession_.value()->isTerminal()) return SentinelSignalOutcome::noArmedSentinel;

    const auto& clauses = sentinelSession_.value()->plan().conditions;
    // The connector and the signal identifier must both match. If two clauses share them, the
    // first in plan order receives the signal.
    auto clause = std::find_if(clauses.begin(), clauses.end(), [&](const SentinelConditionClause& candidate) {
        const auto* signal = std::get_if<SentinelCondition::ExternalSignal>(&candidate.condition.value);
        return signal && signal->signal.connectorIdentifier == SentinelBuiltInConnector::shortcutConnectorIdentifier &&
               signal->signal.signalIdentifier == identifier;
    });
    // A signal that no clause waits for leaves the mission untouched, unlike one that matches a
    // clause and makes the session throw, which ends the mission below.
    if (clause == clauses.end()) return SentinelSignalOutcome::unexpectedSignal;

    SentinelExternalSignalObservation observation{std::string(SentinelBuiltInConnector::shortcutConnectorIdentifier),
                                                  identifier, value, receivedAt};
    // The id is copied out now, since the clause may refer into the session that is replaced
    // below.
    UUID conditionID = clause->id;
    // Same copy-then-store pattern as recordSentinelObservation, written out here because the
    // caller needs the decision, or the failure, turned into an outcome.
    SentinelMonitoringSession copy = *sentinelSession_.value();
    SentinelDecision decision = SentinelDecision::continueMonitoring();
    try {
        decision = copy.recordExternalSignal(conditionID, observation);
    } catch (const std::exception&) {
        abortSentinelMission("sentinelShortcutSignalRejected");
        return SentinelSignalOutcome::rejected;
    }
    sentinelSession_ = std::move(copy);
    applySentinelDecision(decision);
    if (std::holds_alternative<SentinelDecision::Complete>(decision.value)) return SentinelSignalOutcome::completed;
    if (std::holds_alternative<SentinelDecision::ContinueMonitoring>(decision.value)) return SentinelSignalOutcome::recorded;
    // What remains is an expired or failed decision, for which applySentinelDecision has already
    // aborted the mission.
    return SentinelSignalOutcome::rejected;
}

// Turns a session's decision into controller state. Continuing changes nothing, expiry and failure
// abort the mission, and completion finishes it and then either releases the sleep assertion or
// starts the handoff.
void ZolvatController::applySentinelDecision(const SentinelDecision& decision) {
    if (std::holds_alternative<SentinelDecision::ContinueMonitoring>(decision.value)) return;
    if (std::holds_alternative<SentinelDecision::Expired>(decision.value)) {
        abortSentinelMission("sentinelAuthorizationExpired");
        return;
    }
    if (const auto* failure = std::get_if<SentinelDecision::Fail>(&decision.value)) {
        abortSentinelMission(failure->reason);
        return;
    }
    // Only completion is left at this point. A further kind of decision without its own branch
    // above would make std::get throw.
    SentinelAction action = std::get<SentinelDecision::Complete>(decision.value).action;
    retireSentinelMonitor();
    // The receipt goes into the runtime before the handoff begins, because
    // beginSystemActionHandoff looks for it there and refuses to go on without it.
    archiveSentinelReceipt();
    finishMission();
    if (isSensitive(action)) {
        // The assertion and the manual activation stay through the countdown.
        beginSystemActionHandoff();
        return;
    }
    appState_->isManuallyActivated = false;
    releaseSleepAssertion();
    ruleEngine_->deactivate();
    appState_->deactivate();
    // The session is kept after completion, and the notification takes its plan from there.
    if (action == SentinelAction::finishMissionAndNotify) postMissionCompletedNotification();
}

// Ends the mission whether or not the session accepts the abort. Unlike a completion, it gives up
// the assertion and the manual activation even for a sensitive action, and no handoff follows.
void ZolvatController::abortSentinelMission(const std::string& reason) {
    // A session that has already ended, as after an expiry, is not aborted again and keeps the
    // result it reached.
    if (sentinelSession_.value() && !sentinelSession_.value()->isTerminal()) {
        SentinelMonitoringSession copy = *sentinelSession_.value();
        try {
            copy.abort(reason, now());
            sentinelSession_ = std::move(copy);
        } catch (const std::exception&) {
            // The mission ends all the same.
        }
    }
    retireSentinelMonitor();
    archiveSentinelReceipt();
    appState_->isManuallyActivated = false;
    finishMission(reason);
    releaseSleepAssertion();
    ruleEngine_->deactivate();
    appState_->deactivate();
}

void ZolvatController::archiveSentinelReceipt() {
    // A session without a receipt has nothing to archive, so callers need not check first.
    if (!sentinelSession_.value() || !sentinelSession_.value()->receipt()) return;
    SentinelReceipt receipt = *sentinelSession_.value()->receipt();
    // A receipt of another mission is refused and ignored.
    changeRuntime([&](MissionRuntime& runtime) { runtime.recordSentinelReceipt(receipt); });
}

void ZolvatController::postMissionCompletedNotification() {
    if (!sentinelSession_.value()) return;
    const AuthorizedSentinelPlan& plan = sentinelSession_.value()->plan();
    services_.userNotificationCenter().add(
        {plan.id.uuidString(), localizedString("Mission completed"), plan.title, true});
}

// ---- System actions ----

void ZolvatController::beginSystemActionHandoff() {
    const auto& session = sentinelSession_.value();
    bool receiptKept = false;
    if (session && session->receipt()) {
        const auto& kept = missionRuntime_.value().sentinelReceipts();
        // archiveSentinelReceipt ignores a refusal, so the receipt is looked up by id in the
        // runtime instead of being taken as stored.
        receiptKept = std::any_of(kept.begin(), kept.end(),
                                  [&](const SentinelReceipt& receipt) { return receipt.id == session->receipt()->id; });
    }
    // Nothing is handed to the system unless the verified receipt is on disk.
    if (!receiptKept || !persistMissionArchive()) {
        systemActionHandoff_->end(true);
        return;
    }
    // Both dereferences hold because receiptKept can be true only when the session and its receipt
    // exist.
    systemActionHandoff_->begin(session->plan(), *session->receipt());
}

void ZolvatController::archiveSystemActionReceipt(const SentinelSystemActionReceipt& receipt) {
    systemActionHandoff_->archiveReceipt(receipt);
}

void ZolvatController::keepSystemActionReceipt(const SentinelSystemActionReceipt& receipt) {
    // If the runtime refuses the receipt there is nothing new to save, so the user gets a warning
    // instead.
    if (changeRuntime([&](MissionRuntime& runtime) { runtime.recordSystemActionReceipt(receipt); })) {
        persistMissionArchive();
    } else {
        missionPersistenceWarning_ =
            localizedString("Mission history could not be saved. The current mission is running in memory only.");
    }
}

// Gives up what applySentinelDecision leaves in place for a sensitive action. Passing false keeps
// the manual activation flag as it is while the rest is released.
void ZolvatController::releaseMissionForSystemAction(bool endManualActivation) {
    if (endManualActivation) appState_->isManuallyActivated = false;
    releaseSleepAssertion();
    ruleEngine_->deactivate();
    appState_->deactivate();
}

}  // namespace zolvat

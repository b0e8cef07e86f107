/*
 * Drives a supervisor through arming, observation, expiry and the countdown to a sleep, on a
 * virtual clock with doubles in place of the system. The checks look at what remains in the
 * mission flow, its receipts, the archive on disk and the power assertion. The fixture builds the
 * handoff runner first and the supervisor over it, and both report into one flow. A test arms a
 * plan, then feeds it by receiveSignal or by the handlers the fake monitor was given. Countdown
 * time passes when the test advances the loop.
 */
#include "app/sentinel/SentinelMissionSupervisor.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/sentinel/SentinelArmingError.hpp"
#include "app/sentinel/SentinelSystemActionHandoffRunner.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "core/sentinel/SentinelPlanAuthorizer.hpp"
#include "tests/app/MissionFlowFixture.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using SupervisorSignalOutcome = SentinelSignalOutcome;
using SupervisorReceiptOutcome = SentinelSystemActionReceiptOutcome;
using HandoffState = SentinelSystemActionHandoffState;

// A supervisor over the mission flow of MissionFlowFixture and a system-action handoff with
// recording doubles, wired as the application wires them.
class SentinelMissionSupervisorTests : public testing::MissionFlowFixture {
protected:
    // The order matters: make() must have built the flow before it is dereferenced here, and the
    // runner must stand before the supervisor is given a reference to it. The raw pointers are
    // taken before the doubles move into the runner, which owns them from then on, so they are
    // good only as long as the runner lives.
    void SetUp() override {
        make();
        auto monitor = std::make_unique<testing::FakeSystemActionConfirmationMonitor>(log);
        auto systemExecutor = std::make_unique<testing::FakeSystemActionExecutor>(log);
        confirmations = monitor.get();
        executor = systemExecutor.get();
        handoff = std::make_unique<SentinelSystemActionHandoffRunner>(
            loop, std::move(monitor), std::move(systemExecutor),
            SentinelSystemActionHandoffRunnerHost{
                [this](const SentinelSystemActionReceipt& receipt) { flow->keepSystemActionReceipt(receipt); },
                [this](bool endManualActivation) { flow->releaseMac(endManualActivation); }});
        supervisor = std::make_unique<SentinelMissionSupervisor>(SentinelMissionSupervisorServices{
            loop, *flow, appState, *handoff, notifications,
            [this](const AuthorizedSentinelPlan& plan, SentinelObservationHandlers handlers) {
                // The supervisor gets the monitor itself and the fixture only a weak hold on its
                // token, so sentinelMonitor() can tell when the monitor is gone.
                auto made = std::make_unique<testing::FakeSentinelObservationMonitor>(log, plan, std::move(handlers));
                latestMonitor = made->token;
                return made;
            }});
    }
    // The null check covers the stretch of SetUp in which make() has run and the runner has not
    // been built yet.
    std::optional<PendingSystemAction> pendingSystemAction() const override {
        return handoff ? handoff->pendingAction() : std::nullopt;
    }

    // The completion's error; fails the test when arming has not completed.
    std::exception_ptr arm(SentinelAction action = SentinelAction::finishMission, bool approved = false,
                           Seconds duration = Hours(1), std::string title = "Render finished") {
        // Empty on two levels: no value means the completion was not called, while a held null
        // pointer means that arming succeeded.
        std::optional<std::exception_ptr> result;
        supervisor->arm(std::move(title), {testing::signalClause(UUID::random(), "done")}, action, approved, duration,
                        [&](std::exception_ptr error) { result = error; });
        loop.runUntilIdle();
        EXPECT_TRUE(result.has_value()) << "arming did not complete";
        return result.value_or(nullptr);
    }
    template <class E>
    static std::optional<E> errorOf(std::exception_ptr error) {
        // An empty result covers two outcomes, no error at all and an error of another type, so
        // the tests assert that it holds a value before they read its kind.
        try {
            if (error) std::rethrow_exception(error);
        } catch (const E& caught) {
            return caught;
        } catch (...) {
        }
        return std::nullopt;
    }
    static std::optional<SentinelArmingError::Case> armingCase(std::exception_ptr error) {
        auto caught = errorOf<SentinelArmingError>(error);
        return caught ? std::optional(caught->kind()) : std::nullopt;
    }
    void armSleep() { ASSERT_EQ(arm(SentinelAction::sleepSystem, true), nullptr); }
    // The monitor of the latest armed plan; null once the supervisor dropped it.
    testing::FakeSentinelObservationMonitor* sentinelMonitor() const {
        auto token = latestMonitor.lock();
        return token ? *token : nullptr;
    }
    // Dereferences the session unchecked, so call it after a successful arm. The session outlasts
    // its monitor and can still be read once the sentinel has ended.
    const AuthorizedSentinelPlan& plan() { return supervisor->session().value()->plan(); }
    std::size_t receiptCount() { return flow->runtime().value().receipts().size(); }
    bool assertionHeld() { return !mac.powerAssertions().empty(); }
    std::optional<SupervisorReceiptOutcome> lastSystemActionOutcome() {
        const auto& receipts = flow->runtime().value().systemActionReceipts();
        return receipts.empty() ? std::nullopt : std::optional(receipts.back().outcome);
    }
    // Needs a coordinator, which exists from the start of a countdown and stays after its end
    // until the next arming clears it. Tests that expect none look at the coordinator's value
    // itself.
    HandoffState handoffState() { return handoff->coordinator().value()->state(); }

    testing::FakeUserNotificationCenter notifications;
    testing::FakeSystemActionConfirmationMonitor* confirmations = nullptr;
    testing::FakeSystemActionExecutor* executor = nullptr;
    std::weak_ptr<testing::FakeSentinelObservationMonitor*> latestMonitor;
    // Declared before the supervisor, so destroyed after it: the supervisor was given a reference
    // to this runner.
    std::unique_ptr<SentinelSystemActionHandoffRunner> handoff;
    std::unique_ptr<SentinelMissionSupervisor> supervisor;
};

TEST_F(SentinelMissionSupervisorTests, ArmingRunsASentinelMissionWhoseLeaseAndPlanShareTheClampedDuration) {
    // Pairs of requested and granted seconds. The range is 60 to 86400: 30 is raised to 60 and
    // 200000 is cut to 86400. NaN compares false with every bound, so it needs care of its own to
    // come out as 60.
    const std::vector<std::pair<double, double>> durations{{3600, 3600}, {30, 60}, {NAN, 60}, {200000, 86400}};
    for (auto [requested, expected] : durations) {
        SCOPED_TRACE(requested);
        log.clear();
        Date start = clock.now();
        ASSERT_EQ(arm(SentinelAction::finishMission, false, Seconds(requested)), nullptr);
        auto mission = flow->activeMission();
        ASSERT_TRUE(mission);
        EXPECT_EQ(mission->origin, MissionOrigin::sentinel);
        EXPECT_EQ(mission->leaseMode, MissionLeaseMode::fixed);
        EXPECT_EQ(mission->lease->expiresAt, start + expected);
        EXPECT_EQ(plan().missionID, mission->id);
        EXPECT_EQ(plan().expiresAt, start + expected);
        EXPECT_FALSE(plan().actionApproval);
        EXPECT_TRUE(supervisor->monitor());
        EXPECT_TRUE(log.contains("sentinelMonitor.start"));
        EXPECT_TRUE(appState.isManuallyActivated);
        EXPECT_TRUE(assertionHeld());
        EXPECT_EQ(companion.notifiedMissions.back(), mission->id);
        // Loaded afresh from the archive, which shows that the running mission was written out and
        // not merely held in memory.
        EXPECT_TRUE(MissionArchiveStore(archive).load().activeMission());

        // Also clears the way for the next round, as an arming is refused while a mission is
        // active. The text passed here becomes the mission receipt's reason, and the sentinel's
        // own receipt counts the stop as failed.
        supervisor->abort("userRequestedStop");
        EXPECT_FALSE(flow->activeMission());
        EXPECT_FALSE(supervisor->monitor());
        EXPECT_FALSE(assertionHeld());
        EXPECT_EQ(lastReceipt().reason, "userRequestedStop");
        EXPECT_EQ(flow->runtime().value().sentinelReceipts().back().outcome, SentinelReceiptOutcome::failed);
    }
}

TEST_F(SentinelMissionSupervisorTests, ASensitiveActionsApprovalOutlastsThePlanByFiveMinutes) {
    // For an hour's plan armed at t the plan ends at t + 3600 and the approval at t + 3900. A
    // sentinel that completes in its last second thus still has an approval longer than the 30 s
    // countdown that follows.
    Date start = clock.now();
    armSleep();
    ASSERT_TRUE(plan().actionApproval);
    EXPECT_EQ(plan().actionApproval->action, SentinelAction::sleepSystem);
    EXPECT_EQ(plan().actionApproval->approvedAt, start);
    EXPECT_EQ(plan().actionApproval->expiresAt, start + 3600 + 300);
}

TEST_F(SentinelMissionSupervisorTests, RefusalsBeforeTheMissionStartsLeaveNothingBehind) {
    using Case = SentinelArmingError::Case;
    // The refusals run one after another on the same supervisor, so each must leave it able to
    // take the next arming.
    EXPECT_EQ(armingCase(arm(SentinelAction::requestShutdown, false)), Case::sensitiveActionApprovalRequired);
    auto title = errorOf<SentinelAuthorizationError>(arm(SentinelAction::finishMission, false, Hours(1), "  "));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->kind(), SentinelAuthorizationError::Case::emptyTitle);

    notifications.allowed = false;
    EXPECT_EQ(armingCase(arm(SentinelAction::finishMissionAndNotify)), Case::notificationPermissionDenied);
    // One request in total shows that the two refusals above, whose actions do not notify, never
    // asked for permission.
    ASSERT_EQ(notifications.authorizationRequests.size(), 1u);
    EXPECT_EQ(notifications.authorizationRequests[0],
              (platform::UserNotificationAuthorizationOptions{true, true, false}));
    notifications.failsAuthorization = true;
    EXPECT_NE(arm(SentinelAction::finishMissionAndNotify), nullptr);
    EXPECT_TRUE(flow->runtime().value().receipts().empty());
    EXPECT_FALSE(supervisor->session().value());

    // start returns a refusal or nothing, so a false value means the manual mission is now
    // running. Arming must then fail and leave that mission as it is, without a receipt.
    ASSERT_FALSE(flow->start(30, MissionOrigin::manual, std::nullopt, std::nullopt));
    auto busy = errorOf<MissionRuntimeError>(arm());
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->kind(), MissionRuntimeError::Case::missionAlreadyActive);
    EXPECT_EQ(flow->activeMission()->origin, MissionOrigin::manual);
    EXPECT_TRUE(flow->runtime().value().receipts().empty());
    EXPECT_FALSE(supervisor->monitor());
}

TEST_F(SentinelMissionSupervisorTests, AMissionStartedWhileTheUserWasAskedWinsOverTheArming) {
    // Permission is held open, so arming is suspended half way while the manual mission begins. A
    // check for an active mission made only before asking would have passed; the arming has to
    // meet the busy flow after the answer.
    notifications.holdsAuthorization = true;
    std::optional<std::exception_ptr> result;
    supervisor->arm("Render finished", {testing::signalClause(UUID::random())}, SentinelAction::finishMissionAndNotify,
                    false, Hours(1), [&](std::exception_ptr error) { result = error; });
    EXPECT_FALSE(result);
    ASSERT_FALSE(flow->start(30, MissionOrigin::manual, std::nullopt, std::nullopt));
    // Permission is granted without an error, so the refusal can come only from the mission that
    // is now active.
    notifications.heldAuthorization(true, nullptr);
    loop.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_TRUE(errorOf<MissionRuntimeError>(*result));
    EXPECT_EQ(flow->activeMission()->origin, MissionOrigin::manual);
}

TEST_F(SentinelMissionSupervisorTests, ARefusedAssertionLeavesAnAbortedMissionWithItsReason) {
    // Unlike the refusals that leave no trace, this one strikes after the mission has started, so
    // the failure has to end that mission again. One aborted receipt remains, in memory and in the
    // archive, and the manual activation is taken back.
    mac.setRefusesPowerAssertions(true);
    EXPECT_EQ(armingCase(arm()), SentinelArmingError::Case::sleepAssertionUnavailable);
    EXPECT_FALSE(flow->activeMission());
    ASSERT_EQ(receiptCount(), 1u);
    EXPECT_EQ(lastReceipt().outcome, MissionOutcome::aborted);
    EXPECT_EQ(lastReceipt().reason, "sentinelArmingFailed");
    EXPECT_FALSE(supervisor->monitor());
    EXPECT_FALSE(appState.isManuallyActivated);
    EXPECT_EQ(MissionArchiveStore(archive).load().receipts().size(), 1u);
}

TEST_F(SentinelMissionSupervisorTests, SignalsAreCheckedBeforeTheyReachTheSession) {
    EXPECT_EQ(supervisor->receiveSignal("render", "done", clock.now()), SupervisorSignalOutcome::noArmedSentinel);
    ASSERT_EQ(arm(), nullptr);
    // An identifier may have 96 characters: that row is merely unexpected, and one character more
    // is rejected. Case counts, so Render is not render. The right identifier with the wrong
    // value, almost, is recorded but does not complete the clause.
    const std::string longest(96, 'r');
    const struct {
        std::string identifier;
        std::string value;
        SupervisorSignalOutcome expected;
    } cases[]{
        {longest, "done", SupervisorSignalOutcome::unexpectedSignal},
        {longest + "r", "done", SupervisorSignalOutcome::rejected},
        {"render", std::string(257, 'd'), SupervisorSignalOutcome::rejected},
        {"render", "do\nne", SupervisorSignalOutcome::rejected},
        {"render", "do\u200Bne", SupervisorSignalOutcome::rejected},  // a format character
        {"render", "\xff", SupervisorSignalOutcome::rejected},
        {"Render", "done", SupervisorSignalOutcome::unexpectedSignal},
        {"render", "almost", SupervisorSignalOutcome::recorded},
    };
    // One arming serves all rows, so a row added here must not complete the sentinel, or the rows
    // after it would find nothing armed.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.identifier + "=" + test.value);
        EXPECT_EQ(supervisor->receiveSignal(test.identifier, test.value, clock.now()), test.expected);
        EXPECT_TRUE(flow->activeMission());
        EXPECT_TRUE(supervisor->monitor());
    }
}

TEST_F(SentinelMissionSupervisorTests, TheExactSignalCompletesTheMissionAndNotifies) {
    ASSERT_EQ(arm(SentinelAction::finishMissionAndNotify), nullptr);
    UUID planID = plan().id;
    EXPECT_EQ(supervisor->receiveSignal("render", "done", clock.now()), SupervisorSignalOutcome::completed);
    EXPECT_FALSE(flow->activeMission());
    EXPECT_EQ(lastReceipt().outcome, MissionOutcome::completed);
    EXPECT_FALSE(supervisor->monitor());
    EXPECT_FALSE(assertionHeld());
    EXPECT_FALSE(appState.isManuallyActivated);
    // The session stays readable after the end, with its receipt. The repeated signal below is
    // therefore turned away because the sentinel has ended, not because the session is gone.
    ASSERT_TRUE(supervisor->session().value()->receipt());
    EXPECT_EQ(flow->runtime().value().sentinelReceipts().back(), *supervisor->session().value()->receipt());
    ASSERT_EQ(notifications.delivered.size(), 1u);
    EXPECT_EQ(notifications.delivered[0],
              (platform::UserNotificationRequest{planID.uuidString(), "Mission completed", "Render finished", true}));
    EXPECT_EQ(supervisor->receiveSignal("render", "done", clock.now()), SupervisorSignalOutcome::noArmedSentinel);
}

TEST_F(SentinelMissionSupervisorTests, ARefusedObservationEndsTheSentinelWithItsHandlersReason) {
    using Deliver = std::function<void(const SentinelObservationHandlers&, UUID)>;
    // Each entry pairs the expected reason with a call to one handler. The clause id handed in is
    // a real one, so it is the kind of observation that is refused and not an unknown id.
    const std::vector<std::pair<std::string, Deliver>> handlers{
        {"sentinelProcessObservationRejected",
         [&](const SentinelObservationHandlers& h, UUID id) {
             h.process(id, {4242, std::nullopt, std::nullopt, clock.now(), SentinelProcessState::unavailable()});
         }},
        {"sentinelFileObservationRejected",
         [&](const SentinelObservationHandlers& h, UUID id) { h.file(id, clock.now(), std::nullopt); }},
        {"sentinelTransferObservationRejected",
         [&](const SentinelObservationHandlers& h, UUID id) { h.transfer(id, {clock.now(), {}, false, {}}); }},
    };
    for (const auto& [reason, deliver] : handlers) {
        SCOPED_TRACE(reason);
        ASSERT_EQ(arm(), nullptr);
        // The plan's only clause is a signal: any other kind of observation is refused.
        deliver(sentinelMonitor()->handlers, plan().conditions[0].id);
        EXPECT_FALSE(flow->activeMission());
        EXPECT_EQ(lastReceipt().reason, reason);
        EXPECT_EQ(flow->runtime().value().sentinelReceipts().back().summary, reason);
        EXPECT_FALSE(supervisor->monitor());
        EXPECT_FALSE(assertionHeld());
        loop.runUntilIdle();
    }
}

TEST_F(SentinelMissionSupervisorTests, AStoppedMonitorsLateObservationsChangeNothing) {
    armSleep();
    // A copy, because the supervisor drops the monitor on completion and a pointer to it would
    // then be dead.
    SentinelObservationHandlers stale = sentinelMonitor()->handlers;
    UUID clause = plan().conditions[0].id;
    ASSERT_EQ(supervisor->receiveSignal("render", "done", clock.now()), SupervisorSignalOutcome::completed);
    std::size_t receipts = receiptCount();
    stale.process(clause, {1, std::nullopt, std::nullopt, clock.now(), SentinelProcessState::unavailable()});
    // Two hours on, past the end of the one-hour plan: were this tick still heeded, the sentinel
    // could expire in the middle of its countdown.
    stale.tick(clock.now() + 7200);
    EXPECT_EQ(receiptCount(), receipts);
    EXPECT_EQ(handoffState(), HandoffState::countingDown);
    EXPECT_TRUE(assertionHeld());
}

TEST_F(SentinelMissionSupervisorTests, TheSentinelEndsAtItsExpiryAndTicksAfterTheEndAreIgnored) {
    ASSERT_EQ(arm(), nullptr);
    Date expiry = plan().expiresAt;
    // As the monitor ticks; it keeps ticking until it is retired.
    const SentinelObservationHandlers monitor = sentinelMonitor()->handlers;
    // The instant of expiry already counts as expired: one second earlier the mission stays
    // active, and the tick at exactly that time ends it.
    monitor.tick(expiry - 1);
    EXPECT_TRUE(flow->activeMission());
    monitor.tick(expiry);
    EXPECT_FALSE(flow->activeMission());
    EXPECT_EQ(lastReceipt().reason, "sentinelAuthorizationExpired");
    EXPECT_EQ(supervisor->session().value()->receipt()->outcome, SentinelReceiptOutcome::expired);
    auto session = supervisor->session().value();
    monitor.tick(expiry + 10);
    EXPECT_EQ(supervisor->session().value(), session);
    EXPECT_EQ(receiptCount(), 1u);
}

TEST_F(SentinelMissionSupervisorTests, AVerifiedSleepCountsDownThenAsksTheSystemAndRecordsItsConfirmation) {
    armSleep();
    Date completedAt = clock.now();
    ASSERT_EQ(supervisor->receiveSignal("render", "done", completedAt), SupervisorSignalOutcome::completed);
    EXPECT_EQ(lastReceipt().outcome, MissionOutcome::completed);
    // The mission is over but the action is pending, so the assertion and the manual activation
    // stay in force through the countdown.
    EXPECT_TRUE(flow->hasPendingSystemAction());
    EXPECT_EQ(handoff->lastStepAt().value(), completedAt);
    EXPECT_TRUE(assertionHeld());
    EXPECT_TRUE(appState.isManuallyActivated);

    // The countdown lasts 30 s: 29.9 s is still inside it, and 0.25 s more makes 30.15 s, past its
    // end.
    loop.advance(29.9);
    EXPECT_EQ(handoffState(), HandoffState::countingDown);
    EXPECT_TRUE(executor->requests.empty());
    EXPECT_TRUE(assertionHeld());
    loop.advance(0.25);
    EXPECT_EQ(handoffState(), HandoffState::executionRequested);
    ASSERT_EQ(executor->requests.size(), 1u);
    EXPECT_EQ(executor->requests[0].action, SentinelAction::sleepSystem);
    // Given up by now, as an assertion still held would stand against the very sleep being asked
    // for.
    EXPECT_FALSE(assertionHeld());
    EXPECT_FALSE(appState.isManuallyActivated);
    // Listening has to begin before the request goes out, or a sleep that follows at once could go
    // unnoticed.
    EXPECT_LT(log.indexOf("confirmationMonitor.start"), log.indexOf("executor.execute(sleepSystem)"));

    handoff->cancelPending();  // too late: the request was sent
    EXPECT_EQ(handoffState(), HandoffState::executionRequested);

    confirmations->handler(SentinelAction::sleepSystem, clock.now());
    EXPECT_EQ(handoffState(), HandoffState::confirmed);
    EXPECT_FALSE(flow->hasPendingSystemAction());
    EXPECT_EQ(lastSystemActionOutcome(), SupervisorReceiptOutcome::confirmedBySystem);
    auto stored = MissionArchiveStore(archive).load();
    EXPECT_EQ(stored.systemActionReceipts().size(), 1u);
    EXPECT_EQ(stored.sentinelReceipts().size(), 1u);
    // With the log emptied, five more seconds of loop time must add no call, so neither a second
    // request nor another start of the listener.
    log.clear();
    loop.advance(5);
    EXPECT_EQ(handoffState(), HandoffState::confirmed);  // the timer has stopped
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(SentinelMissionSupervisorTests, ArmingWaitsForAPendingHandoffAndClearsAnEndedOne) {
    armSleep();
    ASSERT_EQ(supervisor->receiveSignal("render", "done", clock.now()), SupervisorSignalOutcome::completed);
    EXPECT_EQ(armingCase(arm()), SentinelArmingError::Case::systemActionInProgress);
    // The pending action blocks both ways into a mission, and this refusal names the action and
    // the stage it has reached.
    EXPECT_EQ(flow->start(30, MissionOrigin::manual, std::nullopt, std::nullopt),
              MissionStartRefusal::pendingSystemAction({SentinelAction::sleepSystem, PendingSystemActionStage::countingDown}));
    handoff->cancelPending();
    // A cancelled countdown leaves its coordinator in place; it is the successful arming below
    // that clears it.
    ASSERT_TRUE(handoff->coordinator().value());
    ASSERT_EQ(arm(), nullptr);
    EXPECT_FALSE(handoff->coordinator().value());
    EXPECT_TRUE(flow->activeMission());
}

TEST_F(SentinelMissionSupervisorTests, NoCountdownStartsWhenTheVerifiedReceiptCannotBeSaved) {
    armSleep();
    // Blocked only after arming, so it is the verified receipt that cannot be saved. The signal
    // still reports completion, but the sleep is given up and the assertion released at once.
    flow->setPersistenceBlockedForTesting(true);
    ASSERT_EQ(supervisor->receiveSignal("render", "done", clock.now()), SupervisorSignalOutcome::completed);
    EXPECT_FALSE(handoff->coordinator().value());
    EXPECT_FALSE(assertionHeld());
    EXPECT_FALSE(appState.isManuallyActivated);
    loop.advance(60);
    EXPECT_TRUE(executor->requests.empty());
    EXPECT_TRUE(flow->runtime().value().systemActionReceipts().empty());
}

}  // namespace
}  // namespace zolvat

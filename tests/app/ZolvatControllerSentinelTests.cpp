#include <gtest/gtest.h>

#include <cmath>

#include "app/sentinel/SentinelArmingError.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "core/sentinel/SentinelPlanAuthorizer.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using Outcome = SentinelSignalOutcome;
using ReceiptOutcome = SentinelSystemActionReceiptOutcome;
using HandoffState = SentinelSystemActionHandoffState;

class ZolvatControllerSentinelTests : public testing::StartedControllerFixture {
protected:
    // The completion's error; fails the test when arming has not completed.
    std::exception_ptr arm(SentinelAction action = SentinelAction::finishMission, bool approved = false,
                           double duration = 3600, std::string title = "Render finished") {
        std::optional<std::exception_ptr> result;
        c().armSentinel(std::move(title), {testing::signalClause(UUID::random(), "done")}, action, approved, duration,
                        [&](std::exception_ptr error) { result = error; });
        loop.runUntilIdle();
        EXPECT_TRUE(result.has_value()) << "arming did not complete";
        return result.value_or(nullptr);
    }
    template <class E>
    static std::optional<E> errorOf(std::exception_ptr error) {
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
    const AuthorizedSentinelPlan& plan() { return c().sentinelSession().value()->plan(); }
    const MissionReceipt& lastReceipt() { return c().missionRuntime().value().receipts().back(); }
    std::size_t receiptCount() { return c().missionRuntime().value().receipts().size(); }
    bool assertionHeld() { return !mac.powerAssertions().empty(); }
    std::optional<ReceiptOutcome> lastSystemActionOutcome() {
        const auto& receipts = c().missionRuntime().value().systemActionReceipts();
        return receipts.empty() ? std::nullopt : std::optional(receipts.back().outcome);
    }
    HandoffState handoffState() { return c().systemActionCoordinator().value()->state(); }
};

TEST_F(ZolvatControllerSentinelTests, ArmingRunsASentinelMissionWhoseLeaseAndPlanShareTheClampedDuration) {
    const std::vector<std::pair<double, double>> durations{{3600, 3600}, {30, 60}, {NAN, 60}, {200000, 86400}};
    for (auto [requested, expected] : durations) {
        SCOPED_TRACE(requested);
        log.clear();
        Date start = clock.now();
        ASSERT_EQ(arm(SentinelAction::finishMission, false, requested), nullptr);
        auto mission = c().activeMission();
        ASSERT_TRUE(mission);
        EXPECT_EQ(mission->origin, MissionOrigin::sentinel);
        EXPECT_EQ(mission->leaseMode, MissionLeaseMode::fixed);
        EXPECT_EQ(mission->lease->expiresAt, start + expected);
        EXPECT_EQ(plan().missionID, mission->id);
        EXPECT_EQ(plan().expiresAt, start + expected);
        EXPECT_FALSE(plan().actionApproval);
        EXPECT_TRUE(c().sentinelMonitor());
        EXPECT_TRUE(log.contains("sentinelMonitor.start"));
        EXPECT_TRUE(c().appState().isManuallyActivated);
        EXPECT_TRUE(assertionHeld());
        EXPECT_EQ(services.companion->notifiedMissions.back(), mission->id);
        EXPECT_TRUE(MissionArchiveStore(folder.path() / "Zolvat" / "mission-runtime.json").load().activeMission());

        c().abortSentinelMission("userRequestedStop");
        EXPECT_FALSE(c().activeMission());
        EXPECT_FALSE(c().sentinelMonitor());
        EXPECT_FALSE(assertionHeld());
        EXPECT_EQ(lastReceipt().reason, "userRequestedStop");
        EXPECT_EQ(c().missionRuntime().value().sentinelReceipts().back().outcome, SentinelReceiptOutcome::failed);
    }
}

// The title reaches the companion as the mission's name, which it refuses with surrounding spaces.
TEST_F(ZolvatControllerSentinelTests, TitleIsTrimmedWhenArmed) {
    ASSERT_EQ(arm(SentinelAction::finishMission, false, 3600, "  Render finished \n"), nullptr);
    EXPECT_EQ(plan().title, "Render finished");
    ASSERT_TRUE(c().activeMission());
    EXPECT_EQ(c().activeMission()->name, "Render finished");
    auto& companion = services.companion->handlers;
    auto status = companion.statusProvider();
    ASSERT_TRUE(status.mission);
    EXPECT_EQ(status.mission->name, "Render finished");

    c().abortSentinelMission("userRequestedStop");
    EXPECT_EQ(lastReceipt().missionName, "Render finished");
    ASSERT_EQ(companion.receiptsProvider().size(), 1u);
}

TEST_F(ZolvatControllerSentinelTests, ASensitiveActionsApprovalOutlastsThePlanByFiveMinutes) {
    Date start = clock.now();
    armSleep();
    ASSERT_TRUE(plan().actionApproval);
    EXPECT_EQ(plan().actionApproval->action, SentinelAction::sleepSystem);
    EXPECT_EQ(plan().actionApproval->approvedAt, start);
    EXPECT_EQ(plan().actionApproval->expiresAt, start + 3600 + 300);
}

TEST_F(ZolvatControllerSentinelTests, RefusalsBeforeTheMissionStartsLeaveNothingBehind) {
    using Case = SentinelArmingError::Case;
    EXPECT_EQ(armingCase(arm(SentinelAction::requestShutdown, false)), Case::sensitiveActionApprovalRequired);
    auto title = errorOf<SentinelAuthorizationError>(arm(SentinelAction::finishMission, false, 3600, "  "));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->kind(), SentinelAuthorizationError::Case::emptyTitle);

    services.notifications.allowed = false;
    EXPECT_EQ(armingCase(arm(SentinelAction::finishMissionAndNotify)), Case::notificationPermissionDenied);
    ASSERT_EQ(services.notifications.authorizationRequests.size(), 1u);
    EXPECT_EQ(services.notifications.authorizationRequests[0],
              (platform::UserNotificationAuthorizationOptions{true, true, false}));
    services.notifications.failsAuthorization = true;
    EXPECT_NE(arm(SentinelAction::finishMissionAndNotify), nullptr);
    EXPECT_TRUE(c().missionRuntime().value().receipts().empty());
    EXPECT_FALSE(c().sentinelSession().value());

    ASSERT_FALSE(c().startMission(30, MissionOrigin::manual));
    auto busy = errorOf<MissionRuntimeError>(arm());
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->kind(), MissionRuntimeError::Case::missionAlreadyActive);
    EXPECT_EQ(c().activeMission()->origin, MissionOrigin::manual);
    EXPECT_TRUE(c().missionRuntime().value().receipts().empty());
    EXPECT_FALSE(c().sentinelMonitor());
}

TEST_F(ZolvatControllerSentinelTests, AMissionStartedWhileTheUserWasAskedWinsOverTheArming) {
    services.notifications.holdsAuthorization = true;
    std::optional<std::exception_ptr> result;
    c().armSentinel("Render finished", {testing::signalClause(UUID::random())}, SentinelAction::finishMissionAndNotify,
                    false, 3600, [&](std::exception_ptr error) { result = error; });
    EXPECT_FALSE(result);
    ASSERT_FALSE(c().startMission(30, MissionOrigin::manual));
    services.notifications.heldAuthorization(true, nullptr);
    loop.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_TRUE(errorOf<MissionRuntimeError>(*result));
    EXPECT_EQ(c().activeMission()->origin, MissionOrigin::manual);
}

TEST_F(ZolvatControllerSentinelTests, ARefusedAssertionLeavesAnAbortedMissionWithItsReason) {
    mac.setRefusesPowerAssertions(true);
    EXPECT_EQ(armingCase(arm()), SentinelArmingError::Case::sleepAssertionUnavailable);
    EXPECT_FALSE(c().activeMission());
    ASSERT_EQ(receiptCount(), 1u);
    EXPECT_EQ(lastReceipt().outcome, MissionOutcome::aborted);
    EXPECT_EQ(lastReceipt().reason, "sentinelArmingFailed");
    EXPECT_FALSE(c().sentinelMonitor());
    EXPECT_FALSE(c().appState().isManuallyActivated);
    EXPECT_EQ(MissionArchiveStore(folder.path() / "Zolvat" / "mission-runtime.json").load().receipts().size(), 1u);
}

TEST_F(ZolvatControllerSentinelTests, SignalsAreCheckedBeforeTheyReachTheSession) {
    EXPECT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), Outcome::noArmedSentinel);
    ASSERT_EQ(arm(), nullptr);
    const std::string longest(96, 'r');
    const struct {
        std::string identifier;
        std::string value;
        Outcome expected;
    } cases[]{
        {longest, "done", Outcome::unexpectedSignal},
        {longest + "r", "done", Outcome::rejected},
        {"render", std::string(257, 'd'), Outcome::rejected},
        {"render", "do\nne", Outcome::rejected},
        {"render", "do\u200Bne", Outcome::rejected},  // a format character
        {"render", "\xff", Outcome::rejected},
        {"Render", "done", Outcome::unexpectedSignal},
        {"render", "almost", Outcome::recorded},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.identifier + "=" + test.value);
        EXPECT_EQ(c().receiveSentinelSignal(test.identifier, test.value, clock.now()), test.expected);
        EXPECT_TRUE(c().activeMission());
        EXPECT_TRUE(c().sentinelMonitor());
    }
}

TEST_F(ZolvatControllerSentinelTests, TheExactSignalCompletesTheMissionAndNotifies) {
    ASSERT_EQ(arm(SentinelAction::finishMissionAndNotify), nullptr);
    UUID planID = plan().id;
    EXPECT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), Outcome::completed);
    EXPECT_FALSE(c().activeMission());
    EXPECT_EQ(lastReceipt().outcome, MissionOutcome::completed);
    EXPECT_FALSE(c().sentinelMonitor());
    EXPECT_FALSE(assertionHeld());
    EXPECT_FALSE(c().appState().isManuallyActivated);
    ASSERT_TRUE(c().sentinelSession().value()->receipt());
    EXPECT_EQ(c().missionRuntime().value().sentinelReceipts().back(), *c().sentinelSession().value()->receipt());
    ASSERT_EQ(services.notifications.delivered.size(), 1u);
    EXPECT_EQ(services.notifications.delivered[0],
              (platform::UserNotificationRequest{planID.uuidString(), "Mission completed", "Render finished", true}));
    EXPECT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), Outcome::noArmedSentinel);
}

TEST_F(ZolvatControllerSentinelTests, ARefusedObservationEndsTheSentinelWithItsHandlersReason) {
    using Deliver = std::function<void(const SentinelObservationHandlers&, UUID)>;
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
        deliver(services.sentinelMonitor()->handlers, plan().conditions[0].id);
        EXPECT_FALSE(c().activeMission());
        EXPECT_EQ(lastReceipt().reason, reason);
        EXPECT_EQ(c().missionRuntime().value().sentinelReceipts().back().summary, reason);
        EXPECT_FALSE(c().sentinelMonitor());
        EXPECT_FALSE(assertionHeld());
        loop.runUntilIdle();
    }
}

TEST_F(ZolvatControllerSentinelTests, AStoppedMonitorsLateObservationsChangeNothing) {
    armSleep();
    SentinelObservationHandlers stale = services.sentinelMonitor()->handlers;
    UUID clause = plan().conditions[0].id;
    ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), Outcome::completed);
    std::size_t receipts = receiptCount();
    stale.process(clause, {1, std::nullopt, std::nullopt, clock.now(), SentinelProcessState::unavailable()});
    stale.tick(clock.now() + 7200);
    EXPECT_EQ(receiptCount(), receipts);
    EXPECT_EQ(handoffState(), HandoffState::countingDown);
    EXPECT_TRUE(assertionHeld());
}

TEST_F(ZolvatControllerSentinelTests, TheSentinelEndsAtItsExpiryAndTicksAfterTheEndAreIgnored) {
    ASSERT_EQ(arm(), nullptr);
    Date expiry = plan().expiresAt;
    // As the monitor ticks; it keeps ticking until it is retired.
    const SentinelObservationHandlers monitor = services.sentinelMonitor()->handlers;
    monitor.tick(expiry - 1);
    EXPECT_TRUE(c().activeMission());
    monitor.tick(expiry);
    EXPECT_FALSE(c().activeMission());
    EXPECT_EQ(lastReceipt().reason, "sentinelAuthorizationExpired");
    EXPECT_EQ(c().sentinelSession().value()->receipt()->outcome, SentinelReceiptOutcome::expired);
    auto session = c().sentinelSession().value();
    monitor.tick(expiry + 10);
    EXPECT_EQ(c().sentinelSession().value(), session);
    EXPECT_EQ(receiptCount(), 1u);
}

TEST_F(ZolvatControllerSentinelTests, StopsLeaseExpiryAndQuittingAbortTheSentinelWithTheirReasons) {
    ASSERT_EQ(arm(), nullptr);
    c().stopMission("userRequestedStop");
    EXPECT_EQ(lastReceipt().reason, "userRequestedStop");
    EXPECT_EQ(c().missionRuntime().value().sentinelReceipts().size(), 1u);

    ASSERT_EQ(arm(SentinelAction::finishMission, false, 60), nullptr);
    loop.advance(61);
    EXPECT_FALSE(c().activeMission());
    EXPECT_EQ(lastReceipt().reason, "expiredLease");

    ASSERT_EQ(arm(), nullptr);
    c().applicationTerminated();
    EXPECT_EQ(lastReceipt().reason, "applicationTerminated");
    EXPECT_FALSE(assertionHeld());
}

// ---- System actions ----

TEST_F(ZolvatControllerSentinelTests, AVerifiedSleepCountsDownThenAsksTheSystemAndRecordsItsConfirmation) {
    armSleep();
    Date completedAt = clock.now();
    ASSERT_EQ(c().receiveSentinelSignal("render", "done", completedAt), Outcome::completed);
    EXPECT_EQ(lastReceipt().outcome, MissionOutcome::completed);
    EXPECT_TRUE(c().hasPendingSystemAction());
    EXPECT_EQ(c().systemActionNow().value(), completedAt);
    EXPECT_TRUE(assertionHeld());
    EXPECT_TRUE(c().appState().isManuallyActivated);

    loop.advance(29.9);
    EXPECT_EQ(handoffState(), HandoffState::countingDown);
    EXPECT_TRUE(services.executor->requests.empty());
    EXPECT_TRUE(assertionHeld());
    loop.advance(0.25);
    EXPECT_EQ(handoffState(), HandoffState::executionRequested);
    ASSERT_EQ(services.executor->requests.size(), 1u);
    EXPECT_EQ(services.executor->requests[0].action, SentinelAction::sleepSystem);
    EXPECT_FALSE(assertionHeld());
    EXPECT_FALSE(c().appState().isManuallyActivated);
    EXPECT_LT(log.indexOf("confirmationMonitor.start"), log.indexOf("executor.execute(sleepSystem)"));

    c().cancelPendingSystemAction();  // too late: the request was sent
    EXPECT_EQ(handoffState(), HandoffState::executionRequested);

    services.confirmationMonitor->handler(SentinelAction::sleepSystem, clock.now());
    EXPECT_EQ(handoffState(), HandoffState::confirmed);
    EXPECT_FALSE(c().hasPendingSystemAction());
    EXPECT_EQ(lastSystemActionOutcome(), ReceiptOutcome::confirmedBySystem);
    auto stored = MissionArchiveStore(folder.path() / "Zolvat" / "mission-runtime.json").load();
    EXPECT_EQ(stored.systemActionReceipts().size(), 1u);
    EXPECT_EQ(stored.sentinelReceipts().size(), 1u);
    log.clear();
    loop.advance(5);
    EXPECT_EQ(handoffState(), HandoffState::confirmed);  // the timer has stopped
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(ZolvatControllerSentinelTests, EveryHandoffEndsWithTheReceiptOfWhatHappened) {
    const struct {
        const char* name;
        std::function<void()> during;
        ReceiptOutcome expected;
    } cases[]{
        {"cancelled in the countdown", [&] { c().cancelPendingSystemAction(); }, ReceiptOutcome::cancelledBeforeExecution},
        {"stopped in the countdown", [&] { c().stopMission("userRequestedStop"); },
         ReceiptOutcome::cancelledBeforeExecution},
        {"stopped while waiting",
         [&] {
             loop.advance(30.25);
             c().stopMission("userRequestedStop");
         },
         ReceiptOutcome::confirmationInterrupted},
        {"never confirmed", [&] { loop.advance(30.25 + 120.25); }, ReceiptOutcome::confirmationTimedOut},
        {"the other action confirmed",
         [&] {
             loop.advance(30.25);
             services.confirmationMonitor->handler(SentinelAction::requestShutdown, clock.now());
         },
         ReceiptOutcome::confirmationMismatched},
        {"refused by the system",
         [&] {
             services.executor->refuses = true;
             loop.advance(30.25);
         },
         ReceiptOutcome::executionRefused},
        {"quit while waiting (last: the controller is not started again)",
         [&] {
             loop.advance(30.25);
             c().applicationTerminated();
         },
         ReceiptOutcome::confirmationInterrupted},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        services.executor->refuses = false;
        armSleep();
        ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), Outcome::completed);
        std::size_t before = c().missionRuntime().value().systemActionReceipts().size();
        test.during();
        EXPECT_EQ(c().missionRuntime().value().systemActionReceipts().size(), before + 1);
        EXPECT_EQ(lastSystemActionOutcome(), test.expected);
        EXPECT_FALSE(c().hasPendingSystemAction());
        EXPECT_TRUE(c().systemActionCoordinator().value());  // kept, ended, until the next arming
        EXPECT_FALSE(assertionHeld());
        EXPECT_FALSE(c().appState().isManuallyActivated);
    }
}

TEST_F(ZolvatControllerSentinelTests, ArmingWaitsForAPendingHandoffAndClearsAnEndedOne) {
    armSleep();
    ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), Outcome::completed);
    EXPECT_EQ(armingCase(arm()), SentinelArmingError::Case::systemActionInProgress);
    EXPECT_EQ(c().startMission(30, MissionOrigin::manual),
              MissionStartRefusal::of(MissionStartRefusal::Case::pendingSystemAction));
    c().cancelPendingSystemAction();
    ASSERT_TRUE(c().systemActionCoordinator().value());
    ASSERT_EQ(arm(), nullptr);
    EXPECT_FALSE(c().systemActionCoordinator().value());
    EXPECT_TRUE(c().activeMission());
}

TEST_F(ZolvatControllerSentinelTests, NoCountdownStartsWhenTheVerifiedReceiptCannotBeSaved) {
    armSleep();
    c().setMissionPersistenceBlockedForTesting(true);
    ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), Outcome::completed);
    EXPECT_FALSE(c().systemActionCoordinator().value());
    EXPECT_FALSE(assertionHeld());
    EXPECT_FALSE(c().appState().isManuallyActivated);
    loop.advance(60);
    EXPECT_TRUE(services.executor->requests.empty());
    EXPECT_TRUE(c().missionRuntime().value().systemActionReceipts().empty());
}

}  // namespace
}  // namespace zolvat

/*
 * Arms a sentinel on a started controller, completes it with a signal, and checks the receipts
 * that each ending leaves, including those of the sleep or shutdown that may follow. The shared
 * helper arms with one external-signal clause, so the "done" signal completes the sentinel.
 * Virtual time then carries a system action through a countdown of about 30 seconds and a wait for
 * its confirmation. The first fixture uses a fake executor that a test can tell to refuse or to
 * hold a request; the second puts the real executor over a mocked logind, so that calls reaching
 * the system can be counted. A test that quits or destroys the controller has to run SetUp again
 * before it can arm another sentinel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "app/sentinel/SentinelSystemActionExecutor.hpp"
#include "platform/ShutdownConfirmationPrompt.hpp"
#include "platform/linux/LogindSystemPowerControl.hpp"
#include "platform/linux/MessageBus.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/PrivateMessageBus.hpp"

namespace zolvat {
namespace {

using ControllerSignalOutcome = SentinelSignalOutcome;
using ControllerReceiptOutcome = SentinelSystemActionReceiptOutcome;

// The controller around its sentinels: its stops, the lease's end and quitting reach the armed
// sentinel and the handoff, and the companion sees the sentinel's mission. The sentinel's own
// steps are SentinelMissionSupervisorTests'.
class ZolvatControllerSentinelTests : public testing::StartedControllerFixture {
protected:
    // The completion's error; fails the test when arming has not completed.
    std::exception_ptr arm(SentinelAction action = SentinelAction::finishMission, bool approved = false,
                           Seconds duration = Hours(1), std::string title = "Render finished") {
        // The outer optional tells "not called back yet" from "called back without an error",
        // because a null exception pointer is itself the answer of success.
        std::optional<std::exception_ptr> result;
        c().armSentinel(std::move(title), {testing::signalClause(UUID::random(), "done")}, action, approved, duration,
                        [&](std::exception_ptr error) { result = error; });
        // The completion writes to the local above by reference, so the loop is drained here,
        // while that local still exists.
        loop.runUntilIdle();
        EXPECT_TRUE(result.has_value()) << "arming did not complete";
        // A completion that never came also gives nullptr here. Only the expectation above reports
        // it; a caller's own comparison with nullptr would pass.
        return result.value_or(nullptr);
    }
    // ASSERT_EQ needs a function that returns void, and on failure it leaves only this helper: the
    // calling test goes on to its next line.
    void armSleep() { ASSERT_EQ(arm(SentinelAction::sleepSystem, true), nullptr); }
    // Needs a sentinel session, so call it after arming. The reference belongs to the present
    // controller; a test that compares plans across a relaunch has to copy the plan first.
    const AuthorizedSentinelPlan& plan() { return c().sentinelSession().value()->plan(); }
    // Reads the back of the list, so at least one mission must have ended before the call.
    const MissionReceipt& lastReceipt() { return c().missionRuntime().value().receipts().back(); }
    // Counts every assertion on the simulated computer, not just the sentinel's, so false means
    // that nothing at all holds it awake.
    bool assertionHeld() { return !mac.powerAssertions().empty(); }
    // Empty while no system action has ended, so comparing it with an expected outcome fails
    // plainly instead of reading the back of an empty list.
    std::optional<ControllerReceiptOutcome> lastSystemActionOutcome() {
        const auto& receipts = c().missionRuntime().value().systemActionReceipts();
        return receipts.empty() ? std::nullopt : std::optional(receipts.back().outcome);
    }
};

// The title reaches the companion as the mission's name, which it refuses with surrounding spaces.
TEST_F(ZolvatControllerSentinelTests, TitleIsTrimmedWhenArmed) {
    // Whitespace stands on both sides, with a line break among it, so trimming only one end or
    // only spaces would leave a name that fails below.
    ASSERT_EQ(arm(SentinelAction::finishMission, false, Hours(1), "  Render finished \n"), nullptr);
    EXPECT_EQ(plan().title, "Render finished");
    ASSERT_TRUE(c().activeMission());
    EXPECT_EQ(c().activeMission()->name, "Render finished");
    // The status comes from the handler the companion holds, so the name is checked at the point
    // where it leaves the controller, not only in the controller's own state.
    auto& companion = services.companion->handlers;
    auto status = companion.statusProvider();
    ASSERT_TRUE(status.mission);
    EXPECT_EQ(status.mission->name, "Render finished");

    // The abort turns the running mission into a receipt, which carries the name separately from
    // the active mission and is therefore checked again.
    c().abortSentinelMission("userRequestedStop");
    EXPECT_EQ(lastReceipt().missionName, "Render finished");
    ASSERT_EQ(companion.receiptsProvider().size(), 1u);
}

// Three sentinels are armed in turn on one controller, each after the last one ended. Quitting
// comes last because nothing here starts the controller again.
TEST_F(ZolvatControllerSentinelTests, StopsLeaseExpiryAndQuittingAbortTheSentinelWithTheirReasons) {
    ASSERT_EQ(arm(), nullptr);
    // An ordinary mission stop has to end the sentinel too: the mission's receipt carries the
    // reason, and one sentinel receipt appears beside it.
    c().stopMission("userRequestedStop");
    EXPECT_EQ(lastReceipt().reason, "userRequestedStop");
    EXPECT_EQ(c().missionRuntime().value().sentinelReceipts().size(), 1u);

    ASSERT_EQ(arm(SentinelAction::finishMission, false, Minutes(1)), nullptr);
    // The lease is 60 s, so 61 s puts the clock one second past its end.
    loop.advance(61);
    EXPECT_FALSE(c().activeMission());
    EXPECT_EQ(lastReceipt().reason, "expiredLease");
    // The lease's end is the authorization's: the sentinel expired, it did not fail.
    EXPECT_EQ(c().sentinelSession().value()->receipt()->outcome, SentinelReceiptOutcome::expired);
    // The receipt names the moment the authorization ended, not the moment the controller noticed.
    // Writing the current time here would date the end a second too late.
    EXPECT_EQ(c().sentinelSession().value()->receipt()->endedAt, plan().expiresAt);

    ASSERT_EQ(arm(), nullptr);
    c().applicationTerminated();
    EXPECT_EQ(lastReceipt().reason, "applicationTerminated");
    EXPECT_FALSE(assertionHeld());
}

// ---- System actions ----

TEST_F(ZolvatControllerSentinelTests, EveryHandoffEndsWithTheReceiptOfWhatHappened) {
    // Each row acts right after the completing signal, with the countdown just begun. Advancing
    // 30.25 s ends the countdown and leaves the request waiting for its confirmation; another
    // 120.25 s, 150.5 s in all, outlasts that wait as well.
    const struct {
        const char* name;
        std::function<void()> during;
        ControllerReceiptOutcome expected;
    } cases[]{
        {"cancelled in the countdown", [&] { c().cancelPendingSystemAction(); }, ControllerReceiptOutcome::cancelledBeforeExecution},
        {"stopped in the countdown", [&] { c().stopMission("userRequestedStop"); },
         ControllerReceiptOutcome::cancelledBeforeExecution},
        {"stopped while waiting",
         [&] {
             // Without this advance the stop would fall in the countdown and give
             // cancelledBeforeExecution, as in the row above.
             loop.advance(30.25);
             c().stopMission("userRequestedStop");
         },
         ControllerReceiptOutcome::confirmationInterrupted},
        {"never confirmed", [&] { loop.advance(30.25 + 120.25); }, ControllerReceiptOutcome::confirmationTimedOut},
        {"the other action confirmed",
         [&] {
             loop.advance(30.25);
             // A sleep was armed but a shutdown is reported. An observed action of the wrong kind
             // ends the handoff as mismatched and must not count as its confirmation.
             services.confirmationMonitor->handler(SentinelAction::requestShutdown, clock.now());
         },
         ControllerReceiptOutcome::confirmationMismatched},
        {"refused by the system",
         [&] {
             // Set before the countdown ends, because the executor is asked at that moment and its
             // refusal then closes the handoff.
             services.executor->refuses = true;
             loop.advance(30.25);
         },
         ControllerReceiptOutcome::executionRefused},
        // The user's Cancel in a confirmation whose answer is seen ends it then, not 120 s later.
        {"refused by the user's answer",
         [&] {
             loop.advance(30.25);
             // This callback exists only once the executor has been asked, so the countdown must
             // have run out before the call. Draining the loop lets the answer reach the
             // controller.
             services.executor->refuseLater();
             loop.runUntilIdle();
         },
         ControllerReceiptOutcome::executionRefused},
        {"quit while waiting (last: the controller is not started again)",
         [&] {
             loop.advance(30.25);
             c().applicationTerminated();
         },
         ControllerReceiptOutcome::confirmationInterrupted},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The same fake executor serves each row, so a refusal left from one row would decide the
        // next one.
        services.executor->refuses = false;
        // Cleared so that finding it set at the end of a row shows that this row's request reached
        // the executor.
        services.executor->refuseLater = nullptr;
        armSleep();
        ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), ControllerSignalOutcome::completed);
        // Taken after the signal and before the ending, so the count must grow by exactly one: a
        // lost receipt and a double one both fail.
        std::size_t before = c().missionRuntime().value().systemActionReceipts().size();
        test.during();
        EXPECT_EQ(c().missionRuntime().value().systemActionReceipts().size(), before + 1);
        EXPECT_EQ(lastSystemActionOutcome(), test.expected);
        EXPECT_FALSE(c().hasPendingSystemAction());
        EXPECT_TRUE(c().systemActionCoordinator().value());  // kept, ended, until the next arming
        EXPECT_FALSE(assertionHeld());
        EXPECT_FALSE(c().appState().isManuallyActivated);
        // An answer that comes after the handoff ended changes nothing.
        if (services.executor->refuseLater) {
            // This runs in the rows whose request was made and could still be answered. The
            // receipt count must stay where the first ending put it.
            services.executor->refuseLater();
            loop.runUntilIdle();
            EXPECT_EQ(c().missionRuntime().value().systemActionReceipts().size(), before + 1);
            EXPECT_TRUE(c().systemActionCoordinator().value());
        }
    }
}

// Killed (kill -9) while a handoff is pending: the next launch ends it with its receipt, and
// says "interrupted" only where nothing of it can still act.
TEST_F(ZolvatControllerSentinelTests, TheLaunchAfterADeathEndsTheLeftHandoffWithItsReceipt) {
    using Hold = SentinelSystemActionRequestHold;
    // The outcome depends on how far the handoff had come and on who holds the request. At 8 s the
    // countdown is still running, so the hold plays no part and the action counts as cancelled. At
    // 30.25 s the request is out: the first two holds give "interrupted", while a session dialog,
    // which can still be answered, gives "timed out" even though only about five seconds of the
    // wait have passed at the relaunch.
    const struct {
        const char* name;
        SentinelAction action;
        double killedAfter;
        Hold hold;
        ControllerReceiptOutcome expected;
    } cases[]{
        {"in the countdown", SentinelAction::sleepSystem, 8, Hold::sentToTheSystem,
         ControllerReceiptOutcome::cancelledBeforeExecution},
        {"waiting for the sleep", SentinelAction::sleepSystem, 30.25, Hold::sentToTheSystem,
         ControllerReceiptOutcome::confirmationInterrupted},
        {"while Zolvat's own confirmation asked", SentinelAction::requestShutdown, 30.25, Hold::ownConfirmation,
         ControllerReceiptOutcome::confirmationInterrupted},
        {"while the session's dialog asked", SentinelAction::requestShutdown, 30.25, Hold::sessionDialog,
         ControllerReceiptOutcome::confirmationTimedOut},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_EQ(arm(test.action, true), nullptr);
        // In place before the signal, so it already applies when the countdown ends and the
        // executor is asked.
        services.executor->hold = test.hold;
        ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), ControllerSignalOutcome::completed);
        loop.advance(test.killedAfter);
        ASSERT_TRUE(c().hasPendingSystemAction());
        // Copied before the controller is destroyed, since the coordinator that owns the handoff
        // goes with it.
        const UUID handoffID = c().systemActionCoordinator().value()->handoff().id;
        const std::size_t before = c().missionRuntime().value().systemActionReceipts().size();
        controller.reset();  // no termination runs

        // Time passes while no controller exists, so the receipt's end can be told apart: it has
        // to be the moment of the relaunch, not of the death.
        loop.advance(5);
        SetUp();
        const auto& receipts = c().missionRuntime().value().systemActionReceipts();
        ASSERT_EQ(receipts.size(), before + 1);
        EXPECT_EQ(receipts.back().handoffID, handoffID);
        EXPECT_EQ(receipts.back().outcome, test.expected);
        EXPECT_EQ(receipts.back().endedAt, clock.now());
        EXPECT_FALSE(c().hasPendingSystemAction());
        // Once: the launch after this one finds nothing left.
        controller.reset();
        // The receipt written by the first relaunch must be stored with the handoff cleared;
        // otherwise this one would find the handoff again and add a second receipt.
        SetUp();
        EXPECT_EQ(c().missionRuntime().value().systemActionReceipts().size(), before + 1);
    }
}

// Killed (kill -9) with a sentinel armed: the next launch ends its mission with the sentinel's
// receipt, once: its session was lost with the program, or its authorization ran out meanwhile.
// What it had observed went with the program.
TEST_F(ZolvatControllerSentinelTests, TheLaunchAfterADeathWritesTheArmedSentinelsReceipt) {
    // The authorization lasts 3600 s. A relaunch after 60 s falls inside it and fails for the lost
    // observations; one after 7200 s is an hour past it and counts as expired.
    const struct {
        const char* name;
        double deadFor;  // seconds
        SentinelReceiptOutcome outcome;
        const char* summary;
    } cases[]{
        {"inside its authorization", 60, SentinelReceiptOutcome::failed, "sentinelObserverContextUnavailableAfterRelaunch"},
        {"past its authorization", 7200, SentinelReceiptOutcome::expired, "The authorization expired before completion."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_EQ(arm(SentinelAction::finishMission, false, Hours(1)), nullptr);
        // A copy, because the session behind the plan is destroyed below and the receipt is
        // compared with it afterwards.
        const AuthorizedSentinelPlan armed = plan();
        const std::size_t before = c().missionRuntime().value().sentinelReceipts().size();
        controller.reset();  // no termination runs

        loop.advance(test.deadFor);
        SetUp();
        const auto& receipts = c().missionRuntime().value().sentinelReceipts();
        ASSERT_EQ(receipts.size(), before + 1);
        const SentinelReceipt& written = receipts.back();
        EXPECT_EQ(written.planID, armed.id);
        EXPECT_EQ(written.missionID, armed.missionID);
        EXPECT_EQ(written.outcome, test.outcome);
        EXPECT_EQ(written.summary, test.summary);
        // For the expired row the two candidate times lie an hour apart: the authorization ended
        // at 3600 s and the clock stands at 7200 s.
        EXPECT_EQ(written.endedAt, test.outcome == SentinelReceiptOutcome::expired ? armed.expiresAt : clock.now());
        EXPECT_TRUE(written.finalEvidence.empty());
        EXPECT_FALSE(c().activeMission());
        // The mission gets its own receipt beside the sentinel's, and both name the same mission.
        EXPECT_EQ(lastReceipt().missionID, armed.missionID);
        controller.reset();
        SetUp();
        EXPECT_EQ(c().missionRuntime().value().sentinelReceipts().size(), before + 1);
    }
}

// Zolvat's own shutdown confirmation, where the session has none, as a stand-in that records what
// is asked of it and, like the real one, answers "shut down" when its 60 seconds run out.
class RecordingShutdownConfirmation final : public platform::ShutdownConfirmationPrompt {
public:
    // The loop is kept by reference and runs the countdown timer, so it has to outlive this
    // object.
    explicit RecordingShutdownConfirmation(MainLoop& loop) : loop_(loop) {}
    // Keeps the callback and starts the timer that answers for the person. With 60 seconds given
    // and no withdrawal, the shutDown answer comes at the 60th second of virtual time.
    bool show(std::chrono::seconds countdown, std::function<void(Answer)> answered) override {
        ++shown;
        answered_ = std::move(answered);
        countdown_ = loop_.scheduleTimer(Seconds(static_cast<double>(countdown.count())), TimerRepeat::once,
                                         [this] { answer(Answer::shutDown); });
        return true;
    }
    void withdraw() override {
        // Counts only a withdrawal that ends a question. Calling withdraw while nothing is asked
        // leaves the count alone, so the count shows how many questions were really closed.
        if (answered_) ++withdrawn;
        answer(Answer::cancel);
    }
    // The stored callback is the whole state of asking: show sets it and the first answer takes it
    // away.
    bool isAsking() const { return answered_ != nullptr; }
    // Resets the records between rows but leaves a pending question and its timer as they are, so
    // call it only when nothing is being asked.
    void forget() {
        shown = withdrawn = 0;
        answers.clear();
    }

    int shown = 0;
    int withdrawn = 0;
    std::vector<Answer> answers;

private:
    // Timer and withdrawal both end here. The timer is stopped and the callback taken out before
    // it is called, so a withdrawal from inside the callback finds nothing pending, and each
    // question records one answer at most.
    void answer(Answer given) {
        countdown_.invalidate();
        auto answered = std::exchange(answered_, nullptr);
        if (!answered) return;
        answers.push_back(given);
        answered(given);
    }

    MainLoop& loop_;
    Timer countdown_;
    std::function<void(Answer)> answered_;
};

// The controller's handoff through the real executor and logind's power control (its mock on a
// private bus) to the stand-in of Zolvat's own confirmation: every stop, quit, timeout, Cancel
// and sleep of the system closes the confirmation, leaves its receipt, and nothing powers off or
// suspends afterwards.
class ZolvatControllerHandoffTests : public ZolvatControllerSentinelTests {
protected:
    // The executor factory and the confirmation are put in place before the base SetUp, so the
    // controller it starts never works with the fake executor.
    void SetUp() override {
        services.systemActionExecutorFactory = [this] {
            return std::make_unique<SentinelSystemActionExecutor>(power, mac.workspace());
        };
        power.setOwnConfirmation(&confirmation);
        ZolvatControllerSentinelTests::SetUp();
    }
    // The controller belongs to a base class and would outlive this class's members, yet its
    // executor refers to the power control declared here. It is therefore destroyed first, by
    // hand, before the bus stops dispatching.
    void TearDown() override {
        controller.reset();
        bus->stopDispatching();
    }
    // Called from a member initializer, so it is static and relies only on its argument. The bus
    // is opened as the system kind but at the private address, which keeps the real system bus out
    // of the test.
    static std::unique_ptr<platform::MessageBus> connectTo(const testing::PrivateMessageBus& bus) {
        std::string failure;
        return platform::MessageBus::connect(platform::MessageBus::Kind::system, bus.address(), failure);
    }
    // The session becomes inactive before the countdown runs out. Called 8 s after the completion,
    // it ends at 38.25 s, past the point where the action would be carried out.
    void switchedAwayToTheCountdownsEnd() {
        mac.setSessionActive(false);
        loop.advance(30.25);
    }
    // Counts the "<" signs in the mock's text answer. That equals the number of calls only while
    // each recorded call prints one such sign, as the single argument of Suspend or PowerOff does;
    // check this before counting another method.
    std::size_t callsOf(const std::string& method) const {
        const std::string calls = logind.mock("GetMethodCalls", {method});
        std::size_t count = 0;
        for (std::size_t at = calls.find("<"); at != std::string::npos; at = calls.find("<", at + 1)) ++count;
        return count;
    }

    // Each member uses ones declared above it: the mock and the connection need the bus, and the
    // power control needs the connection. Reordering them would use objects not yet built, and
    // destruction runs in the opposite order.
    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    std::unique_ptr<platform::MessageBus> bus = connectTo(systemBus);
    // No session bus: no session dialog, so the shutdown asks through Zolvat's own confirmation.
    platform::LogindSystemPowerControl power{bus.get()};
    RecordingShutdownConfirmation confirmation{loop};
};

TEST_F(ZolvatControllerHandoffTests, EveryEndClosesZolvatsOwnConfirmationAndNothingActsAfterIt) {
    using Answer = platform::ShutdownConfirmationPrompt::Answer;
    // The first time lies inside the countdown, the second a quarter of a second past its end,
    // when the request has been made.
    const double kCountingDown = 8;
    const double kAsked = 30.25;
    // During the countdown the listed stops give cancelledBeforeExecution. Once the request is out
    // they give confirmationInterrupted, a sleep seen during a shutdown gives a mismatch, and
    // silence gives a timeout. Suspend is expected once where a sleep outlived its countdown and
    // not at all elsewhere.
    const struct {
        const char* name;
        SentinelAction action;
        double after;  // seconds after the completion
        std::function<void()> act;
        ControllerReceiptOutcome expected;
        std::size_t suspends;  // Suspend asked of logind, in all
    } cases[]{
        {"stopped while counting down", SentinelAction::requestShutdown, kCountingDown,
         [&] { c().stopMission("userRequestedStop"); }, ControllerReceiptOutcome::cancelledBeforeExecution, 0},
        {"emergency stop while counting down", SentinelAction::requestShutdown, kCountingDown,
         [&] { c().stopMission("mcpEmergencyStop"); }, ControllerReceiptOutcome::cancelledBeforeExecution, 0},
        {"quit while counting down", SentinelAction::requestShutdown, kCountingDown, [&] { c().applicationTerminated(); },
         ControllerReceiptOutcome::cancelledBeforeExecution, 0},
        {"End mission while counting down", SentinelAction::requestShutdown, kCountingDown, [&] { c().endMission(); },
         ControllerReceiptOutcome::cancelledBeforeExecution, 0},
        {"End mission in a sleep's countdown", SentinelAction::sleepSystem, kCountingDown, [&] { c().endMission(); },
         ControllerReceiptOutcome::cancelledBeforeExecution, 0},
        {"Cancel while counting down", SentinelAction::requestShutdown, kCountingDown,
         [&] { c().cancelPendingSystemAction(); }, ControllerReceiptOutcome::cancelledBeforeExecution, 0},
        {"the system sleeps while counting down", SentinelAction::requestShutdown, kCountingDown,
         [&] { services.confirmationMonitor->handler(SentinelAction::sleepSystem, clock.now()); },
         ControllerReceiptOutcome::cancelledBeforeExecution, 0},
        {"a sleep's countdown and the system sleeps", SentinelAction::sleepSystem, kCountingDown,
         [&] { services.confirmationMonitor->handler(SentinelAction::sleepSystem, clock.now()); },
         ControllerReceiptOutcome::cancelledBeforeExecution, 0},
        {"stopped while the confirmation asks", SentinelAction::requestShutdown, kAsked,
         [&] { c().stopMission("userRequestedStop"); }, ControllerReceiptOutcome::confirmationInterrupted, 0},
        {"emergency stop while the confirmation asks", SentinelAction::requestShutdown, kAsked,
         [&] { c().stopMission("mcpEmergencyStop"); }, ControllerReceiptOutcome::confirmationInterrupted, 0},
        {"quit while the confirmation asks", SentinelAction::requestShutdown, kAsked, [&] { c().applicationTerminated(); },
         ControllerReceiptOutcome::confirmationInterrupted, 0},
        {"End mission while the confirmation asks", SentinelAction::requestShutdown, kAsked, [&] { c().endMission(); },
         ControllerReceiptOutcome::confirmationInterrupted, 0},
        {"Cancel while the confirmation asks", SentinelAction::requestShutdown, kAsked,
         [&] { c().cancelPendingSystemAction(); }, ControllerReceiptOutcome::confirmationInterrupted, 0},
        {"the system sleeps while the confirmation asks", SentinelAction::requestShutdown, kAsked,
         [&] { services.confirmationMonitor->handler(SentinelAction::sleepSystem, clock.now()); },
         ControllerReceiptOutcome::confirmationMismatched, 0},
        {"a sleep asked and stopped while waiting", SentinelAction::sleepSystem, kAsked,
         [&] { c().stopMission("mcpEmergencyStop"); }, ControllerReceiptOutcome::confirmationInterrupted, 1},
        {"a sleep asked and the mission ended while waiting", SentinelAction::sleepSystem, kAsked,
         [&] { c().endMission(); }, ControllerReceiptOutcome::confirmationInterrupted, 1},
        {"a sleep asked and never confirmed", SentinelAction::sleepSystem, kAsked, [&] { loop.advance(120.25); },
         ControllerReceiptOutcome::confirmationTimedOut, 1},
        // Another user's session came to the machine in the countdown: the machine is theirs.
        {"a sleep's countdown ends while the session is switched away", SentinelAction::sleepSystem, kCountingDown,
         [&] { switchedAwayToTheCountdownsEnd(); }, ControllerReceiptOutcome::executionRefused, 0},
        {"a shutdown's countdown ends while the session is switched away", SentinelAction::requestShutdown,
         kCountingDown, [&] { switchedAwayToTheCountdownsEnd(); }, ControllerReceiptOutcome::executionRefused, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        logind.mock("ClearCalls");
        confirmation.forget();
        ASSERT_EQ(arm(test.action, true), nullptr);
        ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), ControllerSignalOutcome::completed);
        loop.advance(test.after);
        // Only a shutdown past its countdown opens the confirmation; a sleep goes straight to
        // logind. Comparing the two doubles for equality works because both come from the same
        // constant.
        const bool asking = test.action == SentinelAction::requestShutdown && test.after == kAsked;
        ASSERT_EQ(confirmation.isAsking(), asking);
        const std::size_t before = c().missionRuntime().value().systemActionReceipts().size();

        test.act();
        EXPECT_FALSE(confirmation.isAsking());
        // Exactly one withdrawal where something was asked. Closing the confirmation through a
        // timeout or a given answer would not raise this count.
        EXPECT_EQ(confirmation.withdrawn, asking ? 1 : 0);
        EXPECT_EQ(c().missionRuntime().value().systemActionReceipts().size(), before + 1);
        EXPECT_EQ(lastSystemActionOutcome(), test.expected);
        EXPECT_FALSE(c().hasPendingSystemAction());
        EXPECT_FALSE(assertionHeld());

        // Long past the countdown, the confirmation's 60 seconds and the confirmation timeout.
        loop.advance(200);
        EXPECT_EQ(confirmation.shown, asking ? 1 : 0);
        // Had the question stayed open, its timer would have answered "shut down" within these 200
        // s.
        EXPECT_EQ(std::count(confirmation.answers.begin(), confirmation.answers.end(), Answer::shutDown), 0);
        EXPECT_EQ(callsOf("PowerOff"), 0u);
        EXPECT_EQ(callsOf("Suspend"), test.suspends);
        EXPECT_EQ(c().missionRuntime().value().systemActionReceipts().size(), before + 1);
        // The simulated computer outlives the controller, so a session left inactive by one row
        // would make the next row's action be refused.
        mac.setSessionActive(true);
        // A fresh launch for the next case (a quit cannot be undone).
        controller.reset();
        // Calls the base version on purpose: the factory and the confirmation set by this class's
        // SetUp are still in place.
        ZolvatControllerSentinelTests::SetUp();
    }
}

// The session's own dialog is the person's to answer there: a stop cannot withdraw it, and no
// receipt claims it was interrupted; its confirmation or the timeout ends the handoff.
TEST_F(ZolvatControllerSentinelTests, ASessionsDialogCannotBeWithdrawnAndNoReceiptSaysItWasInterrupted) {
    services.executor->hold = SentinelSystemActionRequestHold::sessionDialog;
    ASSERT_EQ(arm(SentinelAction::requestShutdown, true), nullptr);
    ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), ControllerSignalOutcome::completed);
    loop.advance(30.25);
    const std::size_t before = c().missionRuntime().value().systemActionReceipts().size();
    // Three different ways to stop are tried in turn, and after all of them the handoff must still
    // be pending without a new receipt.
    c().stopMission("mcpEmergencyStop");
    c().endMission();
    c().cancelPendingSystemAction();
    EXPECT_TRUE(c().hasPendingSystemAction());
    EXPECT_EQ(c().missionRuntime().value().systemActionReceipts().size(), before);
    // The wait began when the countdown ended, about 30 s in, so 150.25 s in all is just past its
    // end.
    loop.advance(120);
    EXPECT_EQ(lastSystemActionOutcome(), ControllerReceiptOutcome::confirmationTimedOut);
    EXPECT_FALSE(c().hasPendingSystemAction());
}

}  // namespace
}  // namespace zolvat

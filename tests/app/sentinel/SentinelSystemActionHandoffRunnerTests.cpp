/*
 * Drives the handoff runner through a whole sleep or shutdown request on a hand-moved clock:
 * begin, countdown, request to the system, confirmation or another end, then forgetting. The
 * fixture plays both sides, since fakes stand in for the executor and the confirmation monitor,
 * while host callbacks record archived receipt outcomes and release flags. Tests move time with
 * the loop or the clock, then compare those records with the runner's state. One runner serves a
 * whole test, so looped cases must forget the ended handoff and clear the records they compare.
 */
#include "app/sentinel/SentinelSystemActionHandoffRunner.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/FakeControllerServices.hpp"

namespace zolvat {
namespace {

using HandoffReceiptOutcome = SentinelSystemActionReceiptOutcome;
using RunnerHandoffState = SentinelSystemActionHandoffState;

// A runner on virtual time whose host records what the controller would be asked to do.
class SentinelSystemActionHandoffRunnerTests : public ::testing::Test {
protected:
    SentinelSystemActionHandoffRunnerTests() {
        auto monitor = std::make_unique<testing::FakeSystemActionConfirmationMonitor>(log);
        auto executor = std::make_unique<testing::FakeSystemActionExecutor>(log);
        // Raw pointers are taken before the moves below empty the local unique_ptrs. They are only
        // for looking in: the runner's side owns the fakes, so they must not be used once it is
        // gone.
        confirmations = monitor.get();
        this->executor = executor.get();
        runner = std::make_unique<SentinelSystemActionHandoffRunner>(
            loop, std::move(monitor), std::move(executor),
            SentinelSystemActionHandoffRunnerHost{
                [this](const SentinelSystemActionReceipt& receipt) { archived.push_back(receipt.outcome); },
                [this](bool endManualActivation) { releases.push_back(endManualActivation); }});
    }

    void begin() {
        AuthorizedSentinelPlan plan = testing::sentinelPlan(UUID::random(), clock.now());
        runner->begin(plan, testing::verifiedReceipt(plan, clock.now()));
        // A fatal assertion here leaves only this helper, not the calling test.
        ASSERT_TRUE(runner->isPending());
    }
    // Needs a handoff that has not been forgotten, because the optional coordinator is unwrapped
    // without a check.
    RunnerHandoffState state() const { return runner->coordinator().value()->state(); }

    ManualClock clock{Date(800000000)};
    // Members are built in declaration order, so the clock has to come before the loop that takes
    // it. The runner, declared later, is destroyed before both.
    MainLoop loop{clock};
    testing::CallLog log;
    testing::FakeSystemActionConfirmationMonitor* confirmations = nullptr;
    testing::FakeSystemActionExecutor* executor = nullptr;
    std::unique_ptr<SentinelSystemActionHandoffRunner> runner;
    std::vector<HandoffReceiptOutcome> archived;
    std::vector<bool> releases;
};

TEST_F(SentinelSystemActionHandoffRunnerTests, TheCountdownAsksTheSystemOnceAndItsNoticeEndsTheHandoff) {
    begin();
    // A quarter second short of the 30-second countdown, so nothing may have been asked yet.
    loop.advance(29.75);
    EXPECT_EQ(state(), RunnerHandoffState::countingDown);
    EXPECT_TRUE(executor->requests.empty());
    // A step ran at exactly 29.75 seconds, which shows the runner keeps ticking through the
    // countdown.
    EXPECT_EQ(runner->lastStepAt().value(), clock.now());

    // Reaches 30.25 seconds, just past the countdown's end.
    loop.advance(0.5);
    ASSERT_EQ(executor->requests.size(), 1u);
    EXPECT_EQ(state(), RunnerHandoffState::executionRequested);
    // The Mac is let go for the system to act, but the manual activation stays until it ends.
    EXPECT_EQ(releases, std::vector<bool>{false});
    runner->cancelPending();  // too late: the request was sent
    EXPECT_EQ(state(), RunnerHandoffState::executionRequested);

    // Calling the handler by hand plays the system's own notice, which the fake never sends by
    // itself here.
    confirmations->handler(runner->coordinator().value()->handoff().action, clock.now());
    EXPECT_EQ(archived, std::vector<HandoffReceiptOutcome>{HandoffReceiptOutcome::confirmedBySystem});
    EXPECT_EQ(releases, (std::vector<bool>{false, true}));
    EXPECT_FALSE(runner->isPending());
    EXPECT_EQ(state(), RunnerHandoffState::confirmed);  // kept on screen until forgotten
    // Long enough for any leftover timer to fire, so a repeated request would show in the count.
    loop.advance(300);
    EXPECT_EQ(executor->requests.size(), 1u);
    runner->forgetEnded();
    EXPECT_FALSE(runner->coordinator().value());
}

TEST_F(SentinelSystemActionHandoffRunnerTests, EveryOtherEndLeavesItsReceipt) {
    struct Case {
        const char* name;
        std::function<void()> act;
        HandoffReceiptOutcome expected;
    };
    // The lambdas capture by reference and run only after begin() in the loop below. "Never
    // confirmed" advances 150.5 seconds in all: 30.25 to get the request sent, then 120.25 to
    // outlast the wait for confirmation.
    const std::vector<Case> cases{
        {"cancelled in the countdown", [&] { runner->cancelPending(); }, HandoffReceiptOutcome::cancelledBeforeExecution},
        {"resolved in the countdown", [&] { runner->resolvePending(); }, HandoffReceiptOutcome::cancelledBeforeExecution},
        {"refused by the system",
         [&] {
             // Must be set before time moves, as the executor is asked during the advance.
             executor->refuses = true;
             loop.advance(30.25);
         },
         HandoffReceiptOutcome::executionRefused},
        {"never confirmed", [&] { loop.advance(30.25 + 120.25); }, HandoffReceiptOutcome::confirmationTimedOut},
        {"interrupted after the request",
         [&] {
             loop.advance(30.25);
             // The same call that gives a cancellation during the countdown gives an interruption
             // once the request is out.
             runner->resolvePending();
         },
         HandoffReceiptOutcome::confirmationInterrupted},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        archived.clear();
        releases.clear();
        // The executor is shared by the cases, so the refusal set by one would otherwise carry
        // into the next.
        executor->refuses = false;
        begin();
        test.act();
        EXPECT_EQ(archived, std::vector<HandoffReceiptOutcome>{test.expected});
        // Fatal because back() on an empty vector is undefined. Only the last release is compared,
        // since a case that reaches the request may first release with false.
        ASSERT_FALSE(releases.empty());
        EXPECT_TRUE(releases.back());
        EXPECT_FALSE(runner->isPending());
        runner->forgetEnded();
    }
}

// The machine sleeping in the countdown ends the handoff: by its will-sleep notice, or where none
// came, by the first tick after the wake finding the countdown run on while it slept.
TEST_F(SentinelSystemActionHandoffRunnerTests, ASleepInTheCountdownEndsItAndTheWakeCarriesOutNothing) {
    const struct {
        const char* name;
        std::function<void()> sleep;
    } cases[]{
        {"its notice", [&] { confirmations->handler(SentinelAction::sleepSystem, clock.now()); }},
        {"its notice, for a shutdown's countdown", [&] { confirmations->handler(SentinelAction::requestShutdown, clock.now()); }},
        {"no notice, ten minutes asleep",
         [&] {
             // Moving the clock alone makes time pass without running timers; runUntilIdle() then
             // lets the overdue tick see the gap.
             clock.advance(600);  // no timer ran while asleep
             loop.runUntilIdle();
         }},
        {"no notice, asleep until the countdown's last seconds",
         [&] {
             // With the 8 seconds already run this makes 28 of 30, so the countdown has not
             // expired and the gap alone has to end the handoff.
             clock.advance(20);
             loop.runUntilIdle();
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        archived.clear();
        begin();
        loop.advance(8);
        ASSERT_TRUE(confirmations->handler);  // listening from the countdown on
        test.sleep();
        EXPECT_EQ(archived, std::vector<HandoffReceiptOutcome>{HandoffReceiptOutcome::cancelledBeforeExecution});
        EXPECT_FALSE(runner->isPending());
        // Goes well past the original countdown's end, where a surviving timer would have sent the
        // request.
        loop.advance(300);
        EXPECT_TRUE(executor->requests.empty());
        runner->forgetEnded();
    }
    // A tick late by less than that is no sleep: the countdown runs on.
    begin();
    // A 4-second gap is tolerated where the 20-second one above was not, and 4 of 30 seconds
    // leaves the countdown unfinished.
    clock.advance(4);
    loop.runUntilIdle();
    EXPECT_EQ(state(), RunnerHandoffState::countingDown);
}

}  // namespace
}  // namespace zolvat

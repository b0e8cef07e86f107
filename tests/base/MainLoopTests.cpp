/*
 * Tests the main loop in its two modes. With a manual clock, advance moves virtual time from one
 * deadline to the next, so long waits end at once and firing times can be compared exactly; a loop
 * made without a clock runs in real time and blocks in run until it is stopped. Work enters as
 * posted tasks or as timers, and a timer lives as long as its handle. Further tests play an
 * outside loop that is woken by a callback, asks for the next deadline and runs the due work
 * itself.
 */
#include "base/MainLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zolvat {
namespace {

class VirtualLoopTest : public ::testing::Test {
protected:
    // Subtracts the clock's starting value, so tests can speak of seconds since the fixture was
    // made.
    double elapsed() const { return clock.continuousSeconds() - start; }

    // Members are initialized in this order, and both start and loop use the clock, so it has to
    // come first. It is also destroyed after the loop that refers to it.
    ManualClock clock;
    double start = clock.continuousSeconds();
    MainLoop loop{clock};
    std::vector<std::string> log;
};

TEST_F(VirtualLoopTest, FiresTimersInTimeOrderWithTiesInCreationOrderAtTheirMoment) {
    std::vector<double> firedAt;
    auto record = [&](std::string name) {
        return [this, &firedAt, name] {
            log.push_back(name);
            firedAt.push_back(elapsed());
        };
    };
    // Created out of time order on purpose, with two timers due at 5, so neither creation order
    // nor time alone would give the expected log.
    Timer late = loop.scheduleTimer(Seconds(600), TimerRepeat::once, record("late"));
    Timer tieA = loop.scheduleTimer(Seconds(5), TimerRepeat::once, record("tieA"));
    Timer early = loop.scheduleTimer(Seconds(1), TimerRepeat::once, record("early"));
    Timer tieB = loop.scheduleTimer(Seconds(5), TimerRepeat::once, record("tieB"));

    loop.advance(4);
    EXPECT_EQ(log, (std::vector<std::string>{"early"}));
    loop.advance(700);  // a long wait finishes at once: the loop never sleeps

    EXPECT_EQ(log, (std::vector<std::string>{"early", "tieA", "tieB", "late"}));
    // These are the deadlines and not the 704 at which advance ends: the clock stands at a timer's
    // own moment while its action runs.
    EXPECT_EQ(firedAt, (std::vector<double>{1, 5, 5, 600}));
    EXPECT_EQ(elapsed(), 704);
    EXPECT_FALSE(late.isValid());  // a fired one-shot timer is done
}

TEST_F(VirtualLoopTest, RepeatingTimerKeepsItsCadenceUntilInvalidated) {
    std::vector<double> firedAt;
    Timer poll = loop.scheduleTimer(Seconds(2), TimerRepeat::repeating, [&] { firedAt.push_back(elapsed()); });

    loop.advance(7);
    EXPECT_EQ(firedAt, (std::vector<double>{2, 4, 6}));
    EXPECT_TRUE(poll.isValid());

    // The next firing would be at 8; after this, ten more seconds add nothing to the three already
    // recorded.
    poll.invalidate();
    EXPECT_FALSE(poll.isValid());
    loop.advance(10);
    EXPECT_EQ(firedAt.size(), 3u);
}

TEST_F(VirtualLoopTest, TimerCanInvalidateItselfAndReplaceItsHandle) {
    int fires = 0;
    // Declared before it is scheduled because the action captures the variable by reference and
    // uses it to stop its own timer.
    Timer timer;
    timer = loop.scheduleTimer(Seconds(1), TimerRepeat::repeating, [&] {
        if (++fires == 2) timer.invalidate();
    });
    loop.advance(10);
    EXPECT_EQ(fires, 2);

    // The rolling-lease pattern: the action reassigns the handle that holds it.
    std::vector<double> firedAt;
    std::function<void()> arm = [&] {
        // The assignment drops the handle of the timer whose action is still running, so the loop
        // must keep that action alive until it returns.
        timer = loop.scheduleTimer(Seconds(3), TimerRepeat::once, [&] {
            firedAt.push_back(elapsed());
            if (firedAt.size() < 3) arm();
        });
    };
    arm();
    loop.advance(20);
    // The clock already stands at 10, so the lease fires at 13, 16 and 19; the size check ends the
    // chain after the third.
    EXPECT_EQ(firedAt, (std::vector<double>{13, 16, 19}));
}

TEST_F(VirtualLoopTest, DroppingOrReassigningTheHandleCancelsTheTimer) {
    {
        // The handle goes out of scope at the closing brace, before time moves, and takes its
        // timer with it.
        Timer dropped = loop.scheduleTimer(Seconds(1), TimerRepeat::once, [&] { log.push_back("dropped"); });
    }
    Timer replaced = loop.scheduleTimer(Seconds(1), TimerRepeat::once, [&] { log.push_back("replaced"); });
    replaced = loop.scheduleTimer(Seconds(2), TimerRepeat::once, [&] { log.push_back("replacement"); });
    // Moving hands the timer over without cancelling it, so the replacement still fires through
    // the new handle.
    Timer moved = std::move(replaced);

    loop.advance(5);
    EXPECT_EQ(log, (std::vector<std::string>{"replacement"}));
}

TEST_F(VirtualLoopTest, PostedTasksRunBeforeTimeMovesAndTasksFromTimersRunAtTheirMoment) {
    Timer timer = loop.scheduleTimer(Seconds(3), TimerRepeat::once, [&] {
        loop.post([&] { log.push_back("posted by timer at " + std::to_string(int(elapsed()))); });
    });
    loop.post([&] {
        log.push_back("first");
        loop.post([&] { log.push_back("second"); });
    });

    // Runs the task posted by a task as well, and does so without moving the clock, as the elapsed
    // 0 shows.
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(elapsed(), 0);

    loop.advance(10);
    // The task posted at 3 runs before time goes on to 10; otherwise its text would carry a later
    // second.
    EXPECT_EQ(log.back(), "posted by timer at 3");
}

TEST_F(VirtualLoopTest, ZeroDelayTimerFiresOnTheNextTurnAndAdvanceNeedsVirtualTime) {
    Timer now = loop.scheduleTimer(Seconds(0), TimerRepeat::once, [&] { log.push_back("now"); });
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"now"}));

    // A loop on real time cannot be moved forward by hand, so advance reports misuse as a logic
    // error.
    MainLoop real;
    EXPECT_THROW(real.advance(1), std::logic_error);
}

// A toolkit's loop drives this one: it hears of every post, timer and stop, from any thread,
// learns when the next timer is due, and runs the work itself.
TEST_F(VirtualLoopTest, ADrivingLoopIsWokenForPostsTimersAndStopAndLearnsTheNextDeadline) {
    // Atomic because the handler may be called on whichever thread posts, as the first post below
    // does from another one.
    std::atomic<int> wakes = 0;
    loop.setWakeHandler([&] { ++wakes; });
    EXPECT_EQ(loop.secondsUntilNextTimer(), std::nullopt);

    std::thread([&] { loop.post([&] { log.push_back("posted"); }); }).join();
    EXPECT_EQ(wakes, 1);
    Timer later = loop.scheduleTimer(Seconds(5), TimerRepeat::once, [&] { log.push_back("timer"); });
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(loop.secondsUntilNextTimer(), 5.0);

    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"posted"}));
    // Moves the clock without telling the loop, as real time would. The due timer then reports 0
    // seconds and waits for the driver to run it.
    clock.advance(5);
    EXPECT_EQ(loop.secondsUntilNextTimer(), 0.0);
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "timer"}));

    EXPECT_FALSE(loop.takeStopRequest());
    loop.stop();
    EXPECT_EQ(wakes, 3);
    // Taking the request also clears it, so a single stop is seen once.
    EXPECT_TRUE(loop.takeStopRequest());
    EXPECT_FALSE(loop.takeStopRequest());

    loop.setWakeHandler({});
    loop.post([] {});
    EXPECT_EQ(wakes, 3);
}

// A waiting loop wakes once for timers due close together: a repeating timer may run a tenth of
// its interval late, at most 2 s, and that wake runs every timer due by then, each keeping its own
// cadence; a one-shot timer is never late.
TEST_F(VirtualLoopTest, AWaitingLoopWakesOnceForRepeatingTimersDueCloseTogether) {
    constexpr double tolerance = 1e-9;
    EXPECT_EQ(loop.secondsUntilWake(), std::nullopt);
    Timer poll = loop.scheduleTimer(Seconds(2), TimerRepeat::repeating, [&] { log.push_back("poll"); });
    Timer rules = loop.scheduleTimer(Seconds(21), TimerRepeat::repeating, [&] { log.push_back("rules"); });
    // The poll may wait until 2 + 0.2 = 2.2. The rules could wait until 23, a tenth of 21 being
    // cut to the 2 s limit, so the poll sets the wake.
    EXPECT_NEAR(*loop.secondsUntilWake(), 2.2, tolerance);
    {
        // A one-shot timer has no slack, so the wake moves up to exactly 1 s. Leaving the scope
        // cancels it again.
        Timer lease = loop.scheduleTimer(Seconds(1), TimerRepeat::once, [] {});
        EXPECT_NEAR(*loop.secondsUntilWake(), 1, tolerance);
    }

    clock.advance(20);
    loop.runUntilIdle();
    // The rules are due at 21 s and the poll at 22 s: one wake at 22.2 s runs both.
    EXPECT_NEAR(*loop.secondsUntilNextTimer(), 1, tolerance);
    EXPECT_NEAR(*loop.secondsUntilWake(), 2.2, tolerance);
    // Drops what the jump to 20 s logged, so that the next check sees a single wake.
    log.clear();
    clock.advance(2.2);
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"rules", "poll"}));
    // The late run does not shift the cadence: the poll ran at 22.2 but is next due at 24, not at
    // 24.2.
    EXPECT_NEAR(*loop.secondsUntilNextTimer(), 24 - 22.2, tolerance);

    poll.invalidate();
    // With the poll gone the rules decide: due at 42, at most 2 s late, seen from 22.2, which
    // leaves 21.8 s.
    EXPECT_NEAR(*loop.secondsUntilWake(), 42 + 2 - 22.2, tolerance);
}

TEST(MainLoopTest, RunsTasksPostedFromOtherThreadsInOrderUntilStopped) {
    MainLoop loop;
    std::vector<int> seen;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) loop.post([&seen, i] { seen.push_back(i); });
        // Stopping is itself a posted task behind the 100 others, so the loop has run them all
        // before it ends. The vector is touched by loop tasks alone until run returns and needs no
        // lock.
        loop.post([&] { loop.stop(); });
    });
    loop.run();
    producer.join();

    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(MainLoopTest, StopBeforeRunIsNotLost) {
    MainLoop loop;
    loop.stop();
    // A stop request made early has to be remembered; if it were lost, this call would block for
    // good.
    loop.run();  // returns at once
    SUCCEED();
}

TEST(MainLoopTest, RealTimeTimerWakesTheLoop) {
    MainLoop loop;
    const auto begin = std::chrono::steady_clock::now();
    // The loop has no other work, so it must wake by itself after 20 ms. The lower bound of 15 ms
    // leaves room for timing tolerance.
    Timer timer = loop.scheduleTimer(Seconds(0.02), TimerRepeat::once, [&] { loop.stop(); });
    loop.run();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(15));
}

TEST(MainLoopTest, HandleOutlivingItsLoopIsHarmless) {
    // Declared outside the block so that it outlives the loop. Afterwards the handle must report
    // itself invalid, and invalidating it must do nothing, without reaching for the destroyed
    // loop.
    Timer timer;
    {
        MainLoop loop;
        timer = loop.scheduleTimer(Seconds(1), TimerRepeat::repeating, [] {});
        EXPECT_TRUE(timer.isValid());
    }
    EXPECT_FALSE(timer.isValid());
    timer.invalidate();
}

}  // namespace
}  // namespace zolvat

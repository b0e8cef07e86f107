#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/Clock.hpp"
#include "base/Duration.hpp"

namespace zolvat {

class MainLoop;

enum class TimerRepeat { once, repeating };

// A scheduled timer. Destroying or reassigning the handle invalidates the timer, so a component
// that goes away cannot be called back; a one-shot timer is invalid once it has fired.
class [[nodiscard]] Timer {
public:
    Timer() = default;
    Timer(Timer&& other) noexcept;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Cancels the timer; harmless when repeated, from any thread, also inside its own action.
    void invalidate();
    bool isValid() const;

private:
    friend class MainLoop;
    struct Shared;
    Timer(std::weak_ptr<Shared> loop, std::uint64_t id) : loop_(std::move(loop)), id_(id) {}

    std::weak_ptr<Shared> loop_;
    std::uint64_t id_ = 0;
};

// One thread's loop of posted tasks and timers. Timers run on the loop's continuous clock, so a
// user changing the wall clock does not move them.
//
// On virtual time (built from a ManualClock) the loop never sleeps: `advance(seconds)` moves the
// clock from one due timer to the next, firing them in time order (ties in creation order), and
// components reading the same clock see the "now" the timers use.
class MainLoop {
public:
    using Task = std::function<void()>;

    // Real time, on the system clock.
    MainLoop();
    // Virtual time: the loop reads and moves this clock, which must outlive the loop.
    explicit MainLoop(ManualClock& virtualClock);
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    const Clock& clock() const;
    bool isVirtual() const { return virtualClock_ != nullptr; }

    // Queues a task to run on the loop's thread; callable from any thread.
    void post(Task task);

    // Runs `action` after `delay` (at once on the next turn when not positive), and again every
    // `delay` when repeating. A repeating interval is at least 0.1 ms, so it cannot spin.
    Timer scheduleTimer(Seconds delay, TimerRepeat repeat, Task action);

    // Runs tasks and timers on the calling thread until `stop()`. On virtual time it waits for
    // posted tasks only; time moves through `advance`.
    void run();
    // Makes `run()` return after the task in progress; callable from any thread, also before
    // `run()` has started.
    void stop();

    // Runs posted tasks (also those they post) and the timers already due, without waiting.
    void runUntilIdle();

    // Virtual time only: moves the clock `seconds` ahead, firing due timers and running posted
    // tasks on the way. Throws std::logic_error on a real-time loop.
    void advance(double seconds);

    // ---- Driven by another event loop (a desktop toolkit's) instead of `run()` ----
    // `wake` is called whenever a task is posted, a timer is scheduled or a stop is requested,
    // on the thread that did it, with the loop's lock held: it must only signal its own loop,
    // which then calls `runUntilIdle()`. An empty handler detaches it.
    void setWakeHandler(Task wake);
    // Seconds on the loop's clock until the first timer is due (not positive when one is due);
    // none without timers.
    std::optional<double> secondsUntilNextTimer() const;
    // Seconds until a waiting loop must wake: the latest moment the first timer may run, as a
    // repeating timer may run a tenth of its interval late (at most 2 s) so that timers due close
    // together share one wake. None without timers.
    std::optional<double> secondsUntilWake() const;
    // Whether `stop()` was requested since `run()` last returned or this was last asked; asking
    // clears the request.
    bool takeStopRequest();

private:
    bool runDueTimer(double limit);
    bool runPostedTask();
    void fireTimer(std::uint64_t id);

    std::shared_ptr<Timer::Shared> shared_;
    ManualClock* virtualClock_ = nullptr;
};

}  // namespace zolvat

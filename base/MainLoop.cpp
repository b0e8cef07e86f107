#include "base/MainLoop.hpp"

#include "base/BootTimeAlarm.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace zolvat {

namespace {

constexpr double kMinimumRepeatInterval = 0.0001;

// How late a repeating timer may run so that the loop wakes once for timers due close together:
// a tenth of its interval, at most 2 seconds. Its cadence stays its own, as every turn is counted
// from the moment it was due; a one-shot timer runs when due.
double latenessAllowed(double interval, bool repeats) {
    return repeats ? std::min(interval * 0.1, 2.0) : 0.0;
}

}  // namespace

// The loop's state, shared with the timer handles so that a handle outliving its loop is harmless.
struct Timer::Shared {
    struct Entry {
        double deadline;
        double interval;
        bool repeats;
        double lateness;
        MainLoop::Task action;
        bool firing = false;  // a repeating timer out of the schedule while its action runs
    };

    Shared() : signalled(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (signalled < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~Shared() { ::close(signalled); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Wakes a waiting `run()`: readable until the waiter takes the signal.
    void signal() const {
        const std::uint64_t one = 1;
        (void)!::write(signalled, &one, sizeof one);
    }
    void takeSignal() const {
        std::uint64_t count = 0;
        (void)!::read(signalled, &count, sizeof count);
    }

    std::mutex mutex;
    const int signalled;
    std::deque<MainLoop::Task> tasks;
    std::unordered_map<std::uint64_t, Entry> timers;
    // Ordered by deadline, then by id, which grows with creation.
    std::set<std::pair<double, std::uint64_t>> schedule;
    // The same timers by the latest moment each may run, which is when a waiting loop wakes.
    std::set<std::pair<double, std::uint64_t>> latest;
    std::uint64_t nextID = 1;
    bool stopRequested = false;
    MainLoop::Task wakeHandler;

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex);
        auto it = timers.find(id);
        if (it == timers.end()) return;
        if (!it->second.firing) unschedule(it->second, id);
        timers.erase(it);
    }

    void enschedule(const Entry& entry, std::uint64_t id) {
        schedule.insert({entry.deadline, id});
        latest.insert({entry.deadline + entry.lateness, id});
    }

    void unschedule(const Entry& entry, std::uint64_t id) {
        schedule.erase({entry.deadline, id});
        latest.erase({entry.deadline + entry.lateness, id});
    }
};

Timer::Timer(Timer&& other) noexcept
    : loop_(std::move(other.loop_)), id_(std::exchange(other.id_, 0)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        invalidate();
        loop_ = std::move(other.loop_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

Timer::~Timer() { invalidate(); }

void Timer::invalidate() {
    if (auto loop = loop_.lock()) loop->remove(id_);
    loop_.reset();
    id_ = 0;
}

bool Timer::isValid() const {
    auto loop = loop_.lock();
    if (!loop) return false;
    std::lock_guard lock(loop->mutex);
    return loop->timers.contains(id_);
}

MainLoop::MainLoop() : shared_(std::make_shared<Timer::Shared>()) {}

MainLoop::MainLoop(ManualClock& virtualClock)
    : shared_(std::make_shared<Timer::Shared>()), virtualClock_(&virtualClock) {}

MainLoop::~MainLoop() = default;

const Clock& MainLoop::clock() const {
    if (virtualClock_) return *virtualClock_;
    return SystemClock::shared();
}

void MainLoop::post(Task task) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->tasks.push_back(std::move(task));
        if (shared_->wakeHandler) shared_->wakeHandler();
    }
    shared_->signal();
}

Timer MainLoop::scheduleTimer(Seconds delay, TimerRepeat repeat, Task action) {
    const bool repeats = repeat == TimerRepeat::repeating;
    const double seconds = std::isfinite(delay.count()) ? delay.count() : 0;
    const double interval = repeats ? std::max(seconds, kMinimumRepeatInterval) : seconds;
    const double deadline = clock().continuousSeconds() + std::max(interval, 0.0);
    std::uint64_t id;
    {
        std::lock_guard lock(shared_->mutex);
        id = shared_->nextID++;
        auto [entry, added] = shared_->timers.emplace(
            id, Timer::Shared::Entry{deadline, interval, repeats, latenessAllowed(interval, repeats), std::move(action)});
        shared_->enschedule(entry->second, id);
        if (shared_->wakeHandler) shared_->wakeHandler();
    }
    shared_->signal();
    return Timer(shared_, id);
}

void MainLoop::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopRequested = true;
        if (shared_->wakeHandler) shared_->wakeHandler();
    }
    shared_->signal();
}

void MainLoop::setWakeHandler(Task wake) {
    std::lock_guard lock(shared_->mutex);
    shared_->wakeHandler = std::move(wake);
}

std::optional<double> MainLoop::secondsUntilNextTimer() const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->schedule.empty()) return std::nullopt;
    return shared_->schedule.begin()->first - clock().continuousSeconds();
}

std::optional<double> MainLoop::secondsUntilWake() const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->latest.empty()) return std::nullopt;
    return shared_->latest.begin()->first - clock().continuousSeconds();
}

bool MainLoop::takeStopRequest() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->stopRequested, false);
}

bool MainLoop::runPostedTask() {
    Task task;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->tasks.empty()) return false;
        task = std::move(shared_->tasks.front());
        shared_->tasks.pop_front();
    }
    if (task) task();
    return true;
}

bool MainLoop::runDueTimer(double limit) {
    std::uint64_t id;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->schedule.empty()) return false;
        auto [deadline, firstID] = *shared_->schedule.begin();
        if (deadline > limit) return false;
        id = firstID;
        // Virtual time jumps to the timer's moment, so its action sees the time it was due.
        if (virtualClock_) {
            const double now = virtualClock_->continuousSeconds();
            if (deadline > now) virtualClock_->advance(deadline - now);
        }
    }
    fireTimer(id);
    return true;
}

void MainLoop::fireTimer(std::uint64_t id) {
    Task action;
    bool repeats;
    {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->timers.find(id);
        if (it == shared_->timers.end()) return;
        auto& entry = it->second;
        shared_->unschedule(entry, id);
        repeats = entry.repeats;
        action = std::move(entry.action);
        if (repeats) {
            entry.firing = true;
        } else {
            shared_->timers.erase(it);
        }
    }
    if (!repeats) {
        if (action) action();
        return;
    }

    // Puts the timer back for its next turn unless its action invalidated it, also when it throws.
    struct Reschedule {
        MainLoop& loop;
        std::uint64_t id;
        Task& action;
        ~Reschedule() {
            const double now = loop.clock().continuousSeconds();
            std::lock_guard lock(loop.shared_->mutex);
            auto it = loop.shared_->timers.find(id);
            if (it == loop.shared_->timers.end()) return;
            auto& entry = it->second;
            entry.action = std::move(action);
            entry.firing = false;
            // Turns missed while the loop was busy are skipped, keeping the original cadence.
            double next = entry.deadline + entry.interval;
            if (next <= now) next += entry.interval * (std::floor((now - next) / entry.interval) + 1);
            entry.deadline = next;
            loop.shared_->enschedule(entry, id);
        }
    } reschedule{*this, id, action};
    if (action) action();
}

void MainLoop::runUntilIdle() {
    while (runDueTimer(clock().continuousSeconds()) || runPostedTask()) {
    }
}

void MainLoop::advance(double seconds) {
    if (!virtualClock_) throw std::logic_error("MainLoop::advance needs a loop on virtual time");
    const double target = virtualClock_->continuousSeconds() + std::max(seconds, 0.0);
    do {
        runUntilIdle();
    } while (runDueTimer(target));
    const double now = virtualClock_->continuousSeconds();
    if (target > now) virtualClock_->advance(target - now);
}

void MainLoop::run() {
    // The deadlines are kept on the boot-time clock, and so is the wait for them.
    BootTimeAlarm alarm;
    for (;;) {
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->stopRequested) {
                shared_->stopRequested = false;
                return;
            }
        }
        const double now = clock().continuousSeconds();
        if (runDueTimer(now) || runPostedTask()) continue;

        std::optional<double> wait;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->stopRequested || !shared_->tasks.empty()) continue;
            // Every timer due by then runs in this one wake, in the order they were due.
            if (!shared_->latest.empty() && !virtualClock_) {
                wait = shared_->latest.begin()->first - clock().continuousSeconds();
                if (*wait <= 0) continue;
            }
        }
        alarm.set(wait ? std::optional(std::chrono::duration<double>(*wait)) : std::nullopt);
        // A signal given after the checks above leaves the descriptor readable, so none is missed.
        pollfd watched[2] = {{shared_->signalled, POLLIN, 0}, {alarm.descriptor(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (watched[0].revents & POLLIN) shared_->takeSignal();
        if (watched[1].revents & POLLIN) alarm.acknowledge();
    }
}

}  // namespace zolvat

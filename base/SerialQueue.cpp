/*
 * Runs jobs on one worker thread, which takes them from a locked deque and calls each outside the
 * lock. Submitters, waiters and the worker meet in one shared State, whose single condition
 * variable signals new jobs, finished jobs and shutdown. Shutting down only clears a flag, so the
 * worker drains the deque before it returns.
 */
#include "base/SerialQueue.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zolvat {

struct SerialQueue::State {
    std::string label;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::uint64_t submitted = 0;
    std::uint64_t finished = 0;
    bool accepting = true;
    std::thread worker;
    // Kept apart from worker, whose own id is lost once it is joined or detached. It is set before
    // the constructor returns, hence before a job can be submitted that reads it.
    std::thread::id workerID;
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    // The worker shares the state, so a queue destroyed by its own job can let the worker finish.
    state_->worker = std::thread([state = state_] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->changed.wait(lock, [&] { return !state->jobs.empty() || !state->accepting; });
            if (state->jobs.empty()) return;  // shut down and drained
            Job job = std::move(state->jobs.front());
            state->jobs.pop_front();
            // Released while the job runs, since the job may itself call submit, which locks the
            // same mutex.
            lock.unlock();
            try {
                if (job) job();
            } catch (const std::exception& error) {
                std::cerr << "SerialQueue " << state->label << ": a job failed: " << error.what() << '\n';
            } catch (...) {
                std::cerr << "SerialQueue " << state->label << ": a job failed\n";
            }
            job = nullptr;  // its captures go before the job counts as finished
            lock.lock();
            // Failed and empty jobs count too, or waitUntilIdle would wait forever for them.
            ++state->finished;
            state->changed.notify_all();
        }
    });
    state_->workerID = state_->worker.get_id();
}

SerialQueue::~SerialQueue() { shutdown(); }

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::submit(Job job) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->accepting) return false;
        state_->jobs.push_back(std::move(job));
        ++state_->submitted;
    }
    state_->changed.notify_all();
    return true;
}

void SerialQueue::waitUntilIdle() {
    if (isCurrent()) throw std::logic_error("SerialQueue::waitUntilIdle from its own job");
    std::unique_lock lock(state_->mutex);
    // With 5 submitted and 3 finished it waits for 5; a sixth job added meanwhile does not prolong
    // the wait.
    const std::uint64_t target = state_->submitted;
    state_->changed.wait(lock, [&] { return state_->finished >= target; });
}

void SerialQueue::shutdown() {
    {
        std::lock_guard lock(state_->mutex);
        state_->accepting = false;
    }
    state_->changed.notify_all();
    if (!state_->worker.joinable()) return;
    if (isCurrent()) {
        // A thread cannot join itself, and destroying State with a joinable worker would terminate
        // the process.
        state_->worker.detach();
    } else {
        state_->worker.join();
    }
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->workerID; }

}  // namespace zolvat

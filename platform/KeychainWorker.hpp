#pragma once

// Keychain work that may wait for a person: a keyring asks to be unlocked, or to have its default
// collection made, in a prompt that may never be answered (or never even shown). Such work runs
// here, on a thread of its own and one job at a time, so that the main loop goes on serving
// intents, the battery floor and the end of the program meanwhile.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Duration.hpp"
#include "base/MainLoop.hpp"
#include "platform/Keychain.hpp"

namespace zolvat {
class SerialQueue;
}

namespace zolvat::platform {

// The keyring did not answer within the worker's time limit; the work was cancelled.
class KeychainWaitExpiredError : public std::runtime_error {
public:
    explicit KeychainWaitExpiredError(Seconds limit);
};

class KeychainWorker {
public:
    KeychainWorker(MainLoop& loop, Keychain& keychain, Seconds timeLimit);
    // Cancels the job under way and waits a moment for its thread; a keyring that does not let go
    // of it even then is left to it, so that quitting never waits for a prompt. No outcome is
    // delivered after this.
    ~KeychainWorker();
    KeychainWorker(const KeychainWorker&) = delete;
    KeychainWorker& operator=(const KeychainWorker&) = delete;

    Seconds timeLimit() const { return timeLimit_; }
    // A job runs or waits: its outcome is still to come.
    bool isWaiting() const { return pending_ > 0; }

    // Runs `job` off the main loop and hands its result to `succeeded`, or its failure (a
    // KeychainWaitExpiredError once the time limit passed since the job began, not since it was
    // queued) to `failed`, on the main loop. Neither is called after `cancel()`.
    template <class Result>
    void run(std::function<Result()> job, std::function<void(Result)> succeeded,
             std::function<void(std::exception_ptr)> failed) {
        auto slot = std::make_shared<std::optional<Result>>();
        runErased([slot, job = std::move(job)] { slot->emplace(job()); },
                  [slot, succeeded = std::move(succeeded), failed = std::move(failed)](std::exception_ptr error) {
                      if (error) return failed(error);
                      succeeded(std::move(**slot));
                  });
    }

    // Drops every outcome still to come and ends the keychain's waits under way, so the thread is
    // free for the next job.
    void cancel();

private:
    struct Job;
    void runErased(std::function<void()> job, std::function<void(std::exception_ptr)> finished);
    void finish(const std::shared_ptr<Job>& job, std::exception_ptr error);
    // On the main loop, once the job has begun on the worker's thread.
    void startTimeLimit(const std::weak_ptr<Job>& job);

    MainLoop& loop_;
    Keychain& keychain_;
    Seconds timeLimit_;
    int pending_ = 0;
    std::vector<std::shared_ptr<Job>> jobs_;
    // Shared with the thread: whether the worker goes away (jobs not yet begun are skipped) and
    // whether a job runs.
    struct ThreadState;
    std::shared_ptr<ThreadState> thread_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace zolvat::platform

#include "platform/KeychainWorker.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "base/LocalizedStrings.hpp"
#include "base/SerialQueue.hpp"

namespace zolvat::platform {

KeychainWaitExpiredError::KeychainWaitExpiredError(Seconds limit)
    : std::runtime_error(localizedFormat("The keychain did not answer within %@ seconds. Unlock it or answer its "
                                         "prompt, then try again.",
                                         {std::to_string(std::lround(limit.count()))})) {}

// How long quitting waits for a cancelled keychain call to return.
constexpr auto kLettingGo = std::chrono::seconds(2);

struct KeychainWorker::ThreadState {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool running = false;
};

struct KeychainWorker::Job {
    std::function<void(std::exception_ptr)> finished;
    Timer timeLimit;
    bool done = false;
};

KeychainWorker::KeychainWorker(MainLoop& loop, Keychain& keychain, Seconds timeLimit)
    : loop_(loop), keychain_(keychain), timeLimit_(timeLimit), thread_(std::make_shared<ThreadState>()),
      queue_(std::make_unique<SerialQueue>("com.mervadon.zolvat.keychain")) {}

KeychainWorker::~KeychainWorker() {
    alive_.reset();
    {
        std::lock_guard lock(thread_->mutex);
        thread_->stopping = true;
    }
    keychain_.cancelPendingOperations();
    std::unique_lock lock(thread_->mutex);
    if (thread_->changed.wait_for(lock, kLettingGo, [&] { return !thread_->running; })) {
        lock.unlock();
        queue_.reset();
        return;
    }
    // The call still waits inside the keyring: its thread is not joined, and ends with the
    // process. Kept where the process can still reach it.
    static auto* abandoned = new std::vector<std::unique_ptr<SerialQueue>>();
    abandoned->push_back(std::move(queue_));
}

void KeychainWorker::runErased(std::function<void()> job, std::function<void(std::exception_ptr)> finished) {
    auto entry = std::make_shared<Job>();
    entry->finished = std::move(finished);
    std::weak_ptr<int> alive = alive_;
    std::weak_ptr<Job> weakEntry = entry;
    jobs_.push_back(entry);
    ++pending_;
    queue_->submit([this, alive, weakEntry, thread = thread_, job = std::move(job), &loop = loop_] {
        {
            std::lock_guard lock(thread->mutex);
            if (thread->stopping) return;
            thread->running = true;
            // The limit is this job's own: it starts now, not while the job waited behind another's
            // prompt. Posted before the job's outcome, so it is in place before that comes.
            loop.post([this, alive, weakEntry] {
                if (alive.lock()) startTimeLimit(weakEntry);
            });
        }
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        {
            // Posted while the worker still waits for this job, never once it has left it behind
            // (the loop may be gone by then).
            std::lock_guard lock(thread->mutex);
            if (!thread->stopping) {
                loop.post([this, alive, weakEntry, error] {
                    auto finishedJob = weakEntry.lock();
                    if (alive.lock() && finishedJob) finish(finishedJob, error);
                });
            }
            thread->running = false;
        }
        thread->changed.notify_all();
    });
}

void KeychainWorker::startTimeLimit(const std::weak_ptr<Job>& weakEntry) {
    auto started = weakEntry.lock();
    if (!started || started->done) return;
    std::weak_ptr<int> alive = alive_;
    started->timeLimit = loop_.scheduleTimer(timeLimit_, TimerRepeat::once, [this, alive, weakEntry] {
        auto expired = weakEntry.lock();
        if (!alive.lock() || !expired || expired->done) return;
        // The wait under way is this job's (one job at a time): ending it frees the thread.
        keychain_.cancelPendingOperations();
        finish(expired, std::make_exception_ptr(KeychainWaitExpiredError(timeLimit_)));
    });
}

void KeychainWorker::finish(const std::shared_ptr<Job>& job, std::exception_ptr error) {
    if (job->done) return;
    job->done = true;
    job->timeLimit.invalidate();
    std::erase(jobs_, job);
    --pending_;
    auto finished = std::move(job->finished);
    finished(error);
}

void KeychainWorker::cancel() {
    if (jobs_.empty()) return;
    for (const auto& job : jobs_) {
        job->done = true;
        job->timeLimit.invalidate();
    }
    jobs_.clear();
    pending_ = 0;
    keychain_.cancelPendingOperations();
}

}  // namespace zolvat::platform

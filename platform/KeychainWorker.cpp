#include "platform/KeychainWorker.hpp"

#include <algorithm>
#include <cmath>

#include "base/LocalizedStrings.hpp"
#include "base/SerialQueue.hpp"

namespace zolvat::platform {

KeychainWaitExpiredError::KeychainWaitExpiredError(Seconds limit)
    : std::runtime_error(localizedFormat("The keyring did not answer within %@ seconds. Unlock it or answer its "
                                         "prompt, then try again.",
                                         {std::to_string(std::lround(limit.count()))})) {}

struct KeychainWorker::Job {
    std::function<void(std::exception_ptr)> finished;
    Timer timeLimit;
    bool done = false;
};

KeychainWorker::KeychainWorker(MainLoop& loop, Keychain& keychain, Seconds timeLimit)
    : loop_(loop), keychain_(keychain), timeLimit_(timeLimit),
      queue_(std::make_unique<SerialQueue>("com.mervadon.zolvat.keychain")) {}

KeychainWorker::~KeychainWorker() {
    alive_.reset();
    stopping_->store(true);
    keychain_.cancelPendingOperations();
    queue_.reset();
}

void KeychainWorker::runErased(std::function<void()> job, std::function<void(std::exception_ptr)> finished) {
    auto entry = std::make_shared<Job>();
    entry->finished = std::move(finished);
    std::weak_ptr<int> alive = alive_;
    std::weak_ptr<Job> weakEntry = entry;
    entry->timeLimit = loop_.scheduleTimer(timeLimit_, TimerRepeat::once, [this, alive, weakEntry] {
        auto expired = weakEntry.lock();
        if (!alive.lock() || !expired || expired->done) return;
        // The wait under way is this job's (one job at a time): ending it frees the thread.
        keychain_.cancelPendingOperations();
        finish(expired, std::make_exception_ptr(KeychainWaitExpiredError(timeLimit_)));
    });
    jobs_.push_back(entry);
    ++pending_;
    queue_->submit([this, alive, weakEntry, stopping = stopping_, job = std::move(job), &loop = loop_] {
        if (stopping->load()) return;
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        loop.post([this, alive, weakEntry, error] {
            auto finishedJob = weakEntry.lock();
            if (alive.lock() && finishedJob) finish(finishedJob, error);
        });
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

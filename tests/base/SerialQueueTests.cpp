/*
 * Checks that SerialQueue runs its jobs one after another on a worker thread, and how it behaves
 * on failure, shutdown and destruction. The jobs write to locals captured by reference, so most
 * tests call waitUntilIdle or shutdown before they read the results or leave the scope.
 */
#include "base/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zolvat {
namespace {

TEST(SerialQueueTest, RunsJobsInOrderOffTheCallingThreadAndWaitsForThem) {
    SerialQueue queue("test.order");
    std::vector<int> seen;  // touched by the worker only, read after the wait
    // Starts out true and is only ever cleared, so a single job on the wrong thread is enough to
    // fail the test.
    std::atomic<bool> offCaller = true;
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(queue.submit([&, i] {
            seen.push_back(i);
            if (std::this_thread::get_id() == caller || !queue.isCurrent()) offCaller = false;
        }));
    }
    queue.waitUntilIdle();

    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(offCaller);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueTest, FailingJobDoesNotStopTheQueueAndSelfWaitIsRefused) {
    SerialQueue queue("test.failures");
    bool ranAfterFailure = false;
    bool selfWaitRefused = false;
    // The worker has to catch this: an exception leaving a thread's function ends the whole
    // program.
    queue.submit([] { throw std::runtime_error("boom"); });
    queue.submit([&] {
        ranAfterFailure = true;
        try {
            // A job waiting for its own queue would wait for itself forever, so the call must
            // throw instead.
            queue.waitUntilIdle();
        } catch (const std::logic_error&) {
            selfWaitRefused = true;
        }
    });
    queue.waitUntilIdle();
    EXPECT_TRUE(ranAfterFailure);
    EXPECT_TRUE(selfWaitRefused);
}

TEST(SerialQueueTest, ShutdownFinishesSubmittedJobsAndRefusesNewOnes) {
    std::atomic<int> done = 0;
    SerialQueue queue("test.shutdown");
    for (int i = 0; i < 50; ++i) queue.submit([&] { ++done; });
    queue.shutdown();
    EXPECT_EQ(done, 50);
    EXPECT_FALSE(queue.submit([&] { ++done; }));
    // A second shutdown changes nothing; the refused job never ran either, so the count stays at
    // 50.
    queue.shutdown();
    EXPECT_EQ(done, 50);
}

TEST(SerialQueueTest, QueueDestroyedByItsOwnJobLetsTheWorkerFinish) {
    auto queue = std::make_shared<SerialQueue>("test.self");
    std::atomic<bool> released = false;
    std::atomic<bool> finished = false;
    queue->submit([&released, &finished, owner = queue]() mutable {
        while (!released) std::this_thread::yield();
        owner.reset();  // the last owner goes inside the job
        finished = true;
    });
    // The job is still spinning on released, so its owner becomes the last reference. The queue's
    // destructor then runs on the worker, which cannot join itself.
    queue.reset();
    released = true;
    while (!finished) std::this_thread::yield();
    SUCCEED();
}

}  // namespace
}  // namespace zolvat

/*
 * Checks that queued keychain jobs run one after another and that each one's time limit counts
 * from its own start. A keychain that holds its reads plays the unanswered prompt, a manual clock
 * drives the limit, and the main loop delivers the outcomes, which are collected as text.
 */
#include "platform/KeychainWorker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/SwitchableKeychain.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat::platform {
namespace {

// A job queued behind another's prompt keeps its whole limit for its own: its prompt is not cut
// short by the time the first one took.
TEST(KeychainWorkerTests, EachJobsLimitStartsWhenItBegins) {
    testing::TemporaryDirectory folder;
    testing::SwitchableKeychain keychain{folder / "Keychain"};
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    KeychainWorker worker(loop, keychain, Seconds(90));
    std::vector<std::string> told;
    const KeychainGenericPasswordQuery query{"com.mervadon.zolvat.test", "item", false, true};
    const auto read = [&](std::string name) {
        // A job has three parts: the read, what to do with its answer, and what to do if it
        // expires. The query and the name are captured by value because the job outlives this
        // call.
        worker.run<KeychainStatus>(
            [&keychain, query] {
                std::optional<Bytes> data;
                return keychain.copyData(query, data);
            },
            [&told, name](KeychainStatus status) { told.push_back(name + " answered " + std::to_string(status)); },
            [&told, name](std::exception_ptr) { told.push_back(name + " expired"); });
    };
    // Reads are held before anything is queued, so the first one cannot finish early and let the
    // second start ahead of time.
    keychain.holdReads(true);
    read("first");
    read("second");
    ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 1; }));
    loop.advance(60);
    keychain.answerHeldCalls();  // the person answers the first prompt after a minute
    // The loop has to run for the first answer to be delivered. Waiting for both conditions makes
    // sure the second read has begun before the clock moves again.
    ASSERT_TRUE(testing::waitUntil([&] {
        loop.runUntilIdle();
        return keychain.heldCalls() == 1 && told.size() == 1;
    }));
    EXPECT_EQ(told.at(0), "first answered " + std::to_string(KeychainStatusCode::itemNotFound));

    // The second job was queued 60 + 89 = 149 seconds ago, well past 90, but it has been running
    // for only 89. One more second reaches its own limit.
    loop.advance(89);
    EXPECT_EQ(told.size(), 1u) << "the second prompt still has its own time";
    EXPECT_TRUE(worker.isWaiting());
    loop.advance(1);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told.at(1), "second expired");
    EXPECT_FALSE(worker.isWaiting());
    // The read uses the keychain by reference, so the test waits for it to leave before the local
    // objects are destroyed.
    ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 0; }));
}

}  // namespace
}  // namespace zolvat::platform

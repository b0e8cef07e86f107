/*
 * Tests a cache that keeps one probed value with its observation time and probes again once that
 * value is too old, and a byte buffer with a fixed ceiling. The cache judges age by the time the
 * probe reports, not by the time of the request, and lets concurrent callers share one probe.
 */
#include "core/sensors/HardwareProbeCache.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <thread>
#include <vector>

namespace zolvat {
namespace {

const Date kObserved(800'000'000);

TEST(HardwareProbeCacheTests, ReuseRuleIsHalfOpenAndNeedsAPositiveFiniteInterval) {
    using HardwareProbeCachePolicy::shouldReuse;
    EXPECT_TRUE(shouldReuse(kObserved, kObserved, 10));
    EXPECT_TRUE(shouldReuse(kObserved, kObserved + 9.9, 10));
    EXPECT_FALSE(shouldReuse(kObserved, kObserved + 10, 10));
    EXPECT_FALSE(shouldReuse(kObserved, kObserved - 1, 10));
    // The age is zero here and would pass any usable interval, so the interval itself causes the
    // refusal. Even infinity does not mean reuse forever.
    for (double interval : {0.0, -1.0, std::nan(""), HUGE_VAL}) EXPECT_FALSE(shouldReuse(kObserved, kObserved, interval));
}

TEST(HardwareProbeCacheTests, ProbesWhenStaleAndStoresTheReportedTime) {
    HardwareProbeCache<int> cache(HardwareProbeCachePolicy::reuseInterval);
    int probes = 0;
    Date reported = kObserved;
    auto probe = [&] { return std::pair<int, Date>(++probes, reported); };

    EXPECT_EQ(cache.value(kObserved, probe), 1);
    EXPECT_EQ(cache.value(kObserved + 9.9, probe), 1);
    EXPECT_EQ(cache.value(kObserved - 1, probe), 2);  // before the observation: probes and replaces
    reported = kObserved - 30;                        // a probe reporting an old time keeps that time
    // The stored entry is exactly 10 s old, so it is probed again and replaced by one dated 30 s
    // before kObserved.
    EXPECT_EQ(cache.value(kObserved + 10, probe), 3);
    EXPECT_EQ(cache.value(kObserved + 10, probe), 4);  // 40 s after the stored time
}

TEST(HardwareProbeCacheTests, InvalidIntervalProbesEveryTime) {
    for (double interval : {0.0, -5.0, std::nan("")}) {
        HardwareProbeCache<int> cache(interval);
        int probes = 0;
        auto probe = [&] { return std::pair<int, Date>(++probes, kObserved); };
        cache.value(kObserved, probe);
        EXPECT_EQ(cache.value(kObserved, probe), 2);
    }
}

TEST(HardwareProbeCacheTests, ConcurrentCallersRunOneProbeAtATime) {
    HardwareProbeCache<int> cache(10);
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> probes{0};
    auto probe = [&] {
        // fetch_add returns the count before the increment, so a nonzero value means another
        // thread is inside the probe.
        if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
        // Gives other threads a chance to enter, so that a missing lock would be more likely to
        // show.
        std::this_thread::yield();
        running.fetch_sub(1);
        return std::pair<int, Date>(probes.fetch_add(1) + 1, kObserved);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { cache.value(kObserved, probe); });
    // The threads use locals by reference, so they must end before the counters are read and the
    // test returns.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(probes.load(), 1);  // everyone after the first reuses the entry just written
}

TEST(BoundedDataBufferTests, RefusesChunksThatWouldPassTheCeiling) {
    // A negative ceiling acts as 0, which still accepts an empty chunk.
    BoundedDataBuffer negative(-5);
    EXPECT_EQ(negative.maximumByteCount(), 0);
    EXPECT_TRUE(negative.append(""));
    EXPECT_FALSE(negative.append("x"));

    BoundedDataBuffer buffer(10);
    EXPECT_TRUE(buffer.append("abcdef"));
    // 6 + 5 bytes would pass 10, so the chunk is refused whole and nothing is cut to fit. The
    // buffer stays usable, and 4 more bytes fill it exactly.
    EXPECT_FALSE(buffer.append("ghijk"));
    EXPECT_EQ(buffer.data(), "abcdef");
    EXPECT_TRUE(buffer.append("ghij"));
    EXPECT_FALSE(buffer.append("k"));
    EXPECT_EQ(buffer.data(), "abcdefghij");
}

}  // namespace
}  // namespace zolvat

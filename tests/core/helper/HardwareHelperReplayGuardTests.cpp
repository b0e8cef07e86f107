/*
 * Checks when a guard that remembers request identifiers answers accepted, replayed or saturated.
 * The clock is passed in with each call, so entries age without any waiting. The store is bounded
 * and shared, which the last test exercises from several threads.
 */
#include "core/helper/HardwareHelperReplayGuard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace zolvat {
namespace {

using ReplayDecision = HardwareHelperReplayDecision;

TEST(HardwareHelperReplayGuardTests, RecognisesReplaysWithinTheWindowEvenWhenFull) {
    HardwareHelperReplayGuard guard(5, 2);
    UUID a = UUID::random(), b = UUID::random(), c = UUID::random();
    EXPECT_EQ(guard.admit(a, Date(100), Date(100)), ReplayDecision::accepted);
    EXPECT_EQ(guard.admit(b, Date(101), Date(101)), ReplayDecision::accepted);
    // A saturated answer stores nothing: the same c is accepted at 105.001, not called replayed.
    EXPECT_EQ(guard.admit(c, Date(102), Date(102)), ReplayDecision::saturated);
    EXPECT_EQ(guard.admit(a, Date(105), Date(105)), ReplayDecision::replayed);  // exactly the retention interval old: kept
    EXPECT_EQ(guard.admit(c, Date(105.001), Date(105.001)), ReplayDecision::accepted);  // a aged out and made room
    // The entry for a is gone, so it counts as new again, but b and c now fill both places.
    EXPECT_EQ(guard.admit(a, Date(105.002), Date(105.002)), ReplayDecision::saturated);
    EXPECT_EQ(guard.admit(b, Date(106), Date(106)), ReplayDecision::replayed);
}

TEST(HardwareHelperReplayGuardTests, ARequestStampedAheadIsKeptFromItsStamp) {
    HardwareHelperReplayGuard guard(15, 8);
    UUID ahead = UUID::random(), behind = UUID::random();
    EXPECT_EQ(guard.admit(ahead, Date(105), Date(100)), ReplayDecision::accepted);
    // Kept from 100, so 115 is still inside the 15 seconds; counted from the stamp of 90, it would
    // have been forgotten after 105.
    EXPECT_EQ(guard.admit(behind, Date(90), Date(100)), ReplayDecision::accepted);
    // A stamp behind the clock is kept from the admission.
    EXPECT_EQ(guard.admit(behind, Date(90), Date(115)), ReplayDecision::replayed);
    // The stamp is what a validator ages, so the identifier lives as long as the stamp passes.
    EXPECT_EQ(guard.admit(ahead, Date(105), Date(120)), ReplayDecision::replayed);
    EXPECT_EQ(guard.admit(ahead, Date(105), Date(120.001)), ReplayDecision::accepted);
}

TEST(HardwareHelperReplayGuardTests, LimitsHaveFloors) {
    // NaN compares false with every number, so a plain less-than test would not raise it to the
    // floor.
    HardwareHelperReplayGuard guard(std::nan(""), 0);
    EXPECT_EQ(guard.retentionInterval(), 1);
    EXPECT_EQ(guard.maximumEntries(), 1);
    EXPECT_EQ(HardwareHelperReplayGuard(0.2, -3).retentionInterval(), 1);
}

TEST(HardwareHelperReplayGuardTests, OneIdentifierIsAdmittedOnceAcrossThreads) {
    HardwareHelperReplayGuard guard(5, 256);
    UUID id = UUID::random();
    std::vector<ReplayDecision> decisions(8);
    std::vector<std::thread> threads;
    // Each thread writes its own preallocated element, so the guard is the contended state;
    // joining comes before the results are read.
    for (auto& decision : decisions) threads.emplace_back([&] { decision = guard.admit(id, Date(1), Date(1)); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::count(decisions.begin(), decisions.end(), ReplayDecision::accepted), 1);
}

}  // namespace
}  // namespace zolvat

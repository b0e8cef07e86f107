/*
 * Runs the charge estimator on hand-made observation lists and checks either the numbers it
 * returns or the case of the error it throws. The helpers place observations at second offsets
 * from one start time, so a test states gaps, run lengths and rates directly. The estimator works
 * back from the latest observation to gather a charging run, takes a median rate from it and turns
 * that into seconds to the target.
 */
#include "core/sensors/BatteryChargeEstimation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using ChargeCase = BatteryChargeEstimationError::Case;
namespace ChargePolicy = BatteryChargeEstimationPolicy;

const Date kChargeStart(800000000.0);

BatteryChargeObservation observationAt(double offset, double percent, bool charging = true) {
    return {kChargeStart + offset, percent, charging};
}

// Evenly spaced charging observations, `step` seconds apart.
std::vector<BatteryChargeObservation> ramp(double from, double perStep, int count, double step) {
    std::vector<BatteryChargeObservation> list;
    for (int i = 0; i < count; ++i) list.push_back(observationAt(i * step, from + perStep * i));
    return list;
}

// Empty when estimate succeeds. The estimate itself is dropped, so tests that need its numbers
// call estimate directly.
std::optional<ChargeCase> chargeEstimationFailure(const std::vector<BatteryChargeObservation>& list, double target = 100) {
    return testing::thrownCase<BatteryChargeEstimationError>([&] { ChargePolicy::estimate(list, target); });
}

TEST(BatteryChargeEstimationTests, EstimatesFromASteadyChargingRun) {
    // One percent per 300 s is 12 % per hour. The latest observation is at 46, so 54 % remain, and
    // 54 / 12 = 4.5 h gives 16200 s.
    auto estimate = ChargePolicy::estimate(ramp(40, 1, 7, 300), 100);
    EXPECT_DOUBLE_EQ(estimate.percentPerHour, 12);
    EXPECT_DOUBLE_EQ(estimate.estimatedSecondsToFull, 16200);
    EXPECT_DOUBLE_EQ(estimate.observationDuration, 1800);
    EXPECT_DOUBLE_EQ(estimate.observedPercentGain, 6);
    EXPECT_DOUBLE_EQ(estimate.confidence, 0.5);
    EXPECT_EQ(estimate.sampleCount, 7);
}

TEST(BatteryChargeEstimationTests, SortsItsInputAndTakesTheMedianRate) {
    auto list = ramp(40, 1, 7, 300);
    list[3].percent = 90;  // one wild reading in the middle of the run
    // Puts the oldest observation last in the vector; taken as the latest without sorting, it
    // would have nothing before it.
    std::swap(list[0], list[6]);
    auto estimate = ChargePolicy::estimate(list, 100);
    EXPECT_EQ(estimate.sampleCount, 7);
    // The reading of 90 distorts the rates it takes part in and would drag a mean along, but the
    // median stays at 12.
    EXPECT_NEAR(estimate.percentPerHour, 12, 0.001);
}

TEST(BatteryChargeEstimationTests, RefusesUnusableTargetsAndPercents) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    double inf = std::numeric_limits<double>::infinity();
    // The target is checked even for an empty list, so a bad target wins over missing evidence.
    for (double target : {0.5, 101.0, nan}) EXPECT_EQ(chargeEstimationFailure({}, target), ChargeCase::invalidObservation) << target;
    EXPECT_EQ(chargeEstimationFailure({}, 100), ChargeCase::insufficientEvidence);
    // Even an old, not-charging observation far outside the run spoils the list.
    for (double percent : {-1.0, 100.5, nan, inf}) {
        auto list = ramp(40, 1, 7, 300);
        list.insert(list.begin(), observationAt(-90000, percent, false));
        EXPECT_EQ(chargeEstimationFailure(list), ChargeCase::invalidObservation) << percent;
    }
    auto list = ramp(40, 1, 7, 300);
    // Both ends of the percent range are allowed, and -0.0 compares equal to 0.
    list.insert(list.begin(), observationAt(-90000, -0.0, false));
    list.insert(list.begin(), observationAt(-80000, 100, false));
    EXPECT_NO_THROW(ChargePolicy::estimate(list, 100));
}

TEST(BatteryChargeEstimationTests, NeedsAChargingLatestObservationBelowTheTarget) {
    auto notCharging = ramp(40, 1, 7, 300);
    notCharging.back().isCharging = false;
    EXPECT_EQ(chargeEstimationFailure(notCharging), ChargeCase::insufficientEvidence);
    EXPECT_EQ(chargeEstimationFailure(ramp(94, 1, 7, 300)), ChargeCase::insufficientEvidence);  // latest at 100
}

TEST(BatteryChargeEstimationTests, RunEndsAtGapsWindowAndEqualTimes) {
    // 300 s steps, then one gap: at 600 s the older part still joins, at 601 s it does not.
    auto withGap = [](double gap) {
        std::vector<BatteryChargeObservation> list{observationAt(0, 40), observationAt(300, 41)};
        for (int i = 0; i < 3; ++i) list.push_back(observationAt(300 + gap + i * 100, 42 + i * 0.5));
        return list;
    };
    EXPECT_EQ(ChargePolicy::estimate(withGap(600), 100).sampleCount, 5);
    EXPECT_EQ(chargeEstimationFailure(withGap(601)), ChargeCase::insufficientEvidence);  // three left, only 200 s long

    // 25 steps of 300 s reach back 7200 s; one more observation 7201 s back stays out.
    auto window = ramp(40, 0.25, 25, 300);
    EXPECT_EQ(ChargePolicy::estimate(window, 100).sampleCount, 25);
    // The newest observation is at offset 7200, so offset 0 lies exactly on the window limit and
    // counts. The added one is 1 s older, too close to form a gap, so the window is what drops it.
    window.insert(window.begin(), observationAt(-1, 39.75));
    EXPECT_EQ(ChargePolicy::estimate(window, 100).sampleCount, 25);

    // The later of two equal newest times is the latest and has no strictly earlier partner.
    auto tie = ramp(40, 1, 7, 300);
    tie.push_back(observationAt(1800, 46.5));
    EXPECT_EQ(chargeEstimationFailure(tie), ChargeCase::insufficientEvidence);
}

TEST(BatteryChargeEstimationTests, RunMustBeLongEnoughAndGainEnough) {
    // A gain of 1 % in 599 s is too short a run, while the same gain in 600 s passes. A gain of
    // 0.9 % is too small, and two observations are too few even with 600 s and 1 %.
    EXPECT_EQ(chargeEstimationFailure({observationAt(0, 50), observationAt(299.5, 50.5), observationAt(599, 51)}), ChargeCase::insufficientEvidence);
    auto estimate = ChargePolicy::estimate({observationAt(0, 50), observationAt(300, 50.5), observationAt(600, 51)}, 100);
    EXPECT_DOUBLE_EQ(estimate.percentPerHour, 6);
    EXPECT_EQ(chargeEstimationFailure({observationAt(0, 50), observationAt(300, 50.4), observationAt(600, 50.9)}), ChargeCase::insufficientEvidence);
    EXPECT_EQ(chargeEstimationFailure({observationAt(0, 50), observationAt(600, 51)}), ChargeCase::insufficientEvidence);
}

TEST(BatteryChargeEstimationTests, TimeToTargetIsBoundedByADay) {
    auto slow = ramp(50, 0.25, 5, 450);  // 2 % per hour, latest at 51
    // From 51 to 99 is 48 %, which at 2 % per hour is exactly 24 h and still allowed. The extra
    // 0.0001 % adds 0.18 s and is refused, not clamped.
    EXPECT_DOUBLE_EQ(ChargePolicy::estimate(slow, 99).estimatedSecondsToFull, 86400);
    EXPECT_EQ(chargeEstimationFailure(slow, 99.0001), ChargeCase::insufficientEvidence);
}

}  // namespace
}  // namespace zolvat

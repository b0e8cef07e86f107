/*
 * Checks that a fan envelope and a preset or custom intensity become one target speed for each
 * fan, sorted by index and no lower than the fan's current speed. The helpers build envelopes and
 * turn a planning failure into a comparable case. Accepted input is checked against exact speeds
 * and refused input against the failure case, and a bad intensity has to be reported ahead of a
 * bad envelope.
 */
#include "core/fan/FanBoostTargetPlanner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Fan = FanHardwareEnvelope::Fan;
using BoostPlannerCase = FanBoostTargetPlanningFailure::Case;

FanHardwareEnvelope plannerEnvelope(std::vector<Fan> fans, std::string model = "Mac16,6") {
    return FanHardwareEnvelope{std::move(model), std::move(fans)};
}

template <typename Call>
std::optional<BoostPlannerCase> failureOf(Call call) {
    return testing::thrownCase<FanBoostTargetPlanningFailure>(call);
}

TEST(FanBoostTargetPlannerTests, PresetsRaiseWithinRangeInIndexOrder) {
    // The numbers are index, minimum, maximum and current speed. Cool puts fan 0 at 1000 + 0.65 *
    // 4000 = 3600, while fan 1 already runs at 4000 and keeps that.
    const auto twoFans = plannerEnvelope({{1, 1000, 5000, 4000}, {0, 1000, 5000, 1500}});
    EXPECT_EQ(FanBoostTargetPlanner::plan(FanBoostPreset::cool, twoFans),
              (std::vector<FanBoostTarget>{{0, 3600}, {1, 4000}}));  // a target never slows a fan
    EXPECT_EQ(FanBoostTargetPlanner::plan(FanBoostPreset::maximum, twoFans),
              (std::vector<FanBoostTarget>{{0, 5000}, {1, 5000}}));
    // Negative zero passes as intensity 0. That maps to the minimum of 1000, so the higher current
    // speeds of 1500 and 4000 win.
    EXPECT_EQ(FanBoostTargetPlanner::planCustomIntensity(-0.0, twoFans),
              (std::vector<FanBoostTarget>{{0, 1500}, {1, 4000}}));
    EXPECT_EQ(FanBoostTargetPlanner::planCustomIntensity(1, twoFans),
              (std::vector<FanBoostTarget>{{0, 5000}, {1, 5000}}));
}

TEST(FanBoostTargetPlannerTests, RefusesBadEnvelopes) {
    const Fan good{0, 1000, 5000, 1500};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Indices must run from 0 without gaps or repeats, hence the refusal of 0 with 2 and of 0
    // twice.
    const std::vector<FanHardwareEnvelope> bad{
        plannerEnvelope({good}, ""),
        plannerEnvelope({}),
        plannerEnvelope(std::vector<Fan>(9, good)),
        plannerEnvelope({good, {2, 1000, 5000, 1500}}),
        plannerEnvelope({good, good}),
        plannerEnvelope({{0, 3000, 3000, 3000}}),
        plannerEnvelope({{0, 1200, 5000, 0}}),  // a stopped fan below its minimum
        plannerEnvelope({{0, 1000, 5000, 6000}}),
        plannerEnvelope({{0, -10, 5000, 0}}),
        plannerEnvelope({{0, 1000, nan, 1500}}),
    };
    for (const auto& value : bad) {
        for (auto preset : {FanBoostPreset::cool, FanBoostPreset::maximum}) {
            EXPECT_EQ(failureOf([&] { FanBoostTargetPlanner::plan(preset, value); }), BoostPlannerCase::invalidHardwareEnvelope);
        }
    }
}

TEST(FanBoostTargetPlannerTests, IntensityIsCheckedBeforeTheEnvelope) {
    const auto good = plannerEnvelope({{0, 1000, 5000, 1500}});
    const auto bad = plannerEnvelope({});
    // The cast gives the list a single element type, as INFINITY is a float.
    for (double intensity : {1.0000001, -0.1, std::numeric_limits<double>::quiet_NaN(), double(INFINITY)}) {
        EXPECT_EQ(failureOf([&] { FanBoostTargetPlanner::planCustomIntensity(intensity, good); }),
                  BoostPlannerCase::invalidCustomIntensity);
        EXPECT_EQ(failureOf([&] { FanBoostTargetPlanner::planCustomIntensity(intensity, bad); }),
                  BoostPlannerCase::invalidCustomIntensity);
    }
}

TEST(FanBoostTargetPlannerTests, PresetCodedAsItsName) {
    EXPECT_EQ(decodeJSON<FanBoostPreset>("\"cool\""), FanBoostPreset::cool);
    EXPECT_THROW(decodeJSON<FanBoostPreset>("\"Cool\""), DecodingError);
}

}  // namespace
}  // namespace zolvat

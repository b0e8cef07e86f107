/*
 * Checks how seconds without input, together with display and session flags, are turned into a
 * presence state. The policy first corrects its own thresholds, and the snapshot corrects its idle
 * time, so the decision works on ordered limits and a non-negative number. A separate detector
 * compares two idle times to tell whether input has happened between them.
 */
#include "core/records/PresencePolicy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zolvat {
namespace {

constexpr double kPresenceNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(PresencePolicyTest, CorrectsThresholds) {
    struct Case {
        double idle, away, expectedIdle, expectedAway;
    };
    // Idle is raised to at least 30 and away to at least the corrected idle value: (10, 20)
    // becomes (30, 30) and (120, 60) becomes (120, 120). NaN falls back to the minimum.
    const Case cases[] = {
        {10, 20, 30, 30}, {120, 60, 120, 120}, {120, 600, 120, 600}, {kPresenceNaN, kPresenceNaN, 30, 30}, {0, 0, 30, 30},
    };
    for (const auto& c : cases) {
        PresencePolicy policy(c.idle, c.away);
        EXPECT_EQ(policy.idleAfter, c.expectedIdle);
        EXPECT_EQ(policy.awayAfter, c.expectedAway);
    }
}

TEST(PresencePolicyTest, DecidesTheStateFirstMatchWins) {
    struct Case {
        PresencePolicy policy;
        PresenceSnapshot snapshot;
        PresenceState expected;
    };
    const PresencePolicy standard(120, 600);
    // The first two rows show the priority: an inactive session wins over a sleeping display,
    // which wins over 9999 seconds of idling. Thresholds are inclusive, so 120 is already idle and
    // 600 already away.
    const Case cases[] = {
        {standard, {0, false, false}, PresenceState::sessionInactive},
        {standard, {9999, true, false}, PresenceState::displayAsleep},
        {standard, {119.9, true, true}, PresenceState::active},
        {standard, {120, true, true}, PresenceState::idle},
        {standard, {600, true, true}, PresenceState::away},
        {standard, {-5, true, true}, PresenceState::active},
        {standard, {kPresenceNaN, true, true}, PresenceState::active},
        {standard, {kInfinity, true, true}, PresenceState::away},
        // (0, 0) becomes (30, 30): the away test comes first.
        {PresencePolicy(0, 0), {30, true, true}, PresenceState::away},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snapshot.secondsSinceAnyInput);
        EXPECT_EQ(c.policy.state(c.snapshot), c.expected);
    }
    // NaN and negative times are turned into 0 by the snapshot's constructor, which is why they
    // read as active above. Infinity is kept and counts as away.
    EXPECT_EQ(PresenceSnapshot(kPresenceNaN, true, true).secondsSinceAnyInput, 0);
    EXPECT_EQ(PresenceSnapshot(-5, true, true).secondsSinceAnyInput, 0);
}

TEST(PresencePolicyTest, DetectsInputFromAFallingIdleTime) {
    struct Case {
        double previous, current, tolerance;
        bool expected;
    };
    // Input shows as a drop in idle time larger than the tolerance: 50 to 0.05 counts, but 50 to
    // 49.95 is a drop of just 0.05 against 0.1. NaN, infinite or negative arguments give false,
    // even where the drop itself would be large enough.
    const Case cases[] = {
        {50, 0.05, 0.1, true},  {50, 49.95, 0.1, false}, {0.05, 0, 0.1, false},   {50, kPresenceNaN, 0.1, false},
        {kInfinity, 0, 0.1, false}, {50, 0, kInfinity, false}, {50, -1, 0.1, false}, {50, 0, -0.1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InputActivityDetector::detectsNewInput(c.previous, c.current, c.tolerance), c.expected)
            << c.previous << " " << c.current << " " << c.tolerance;
    }
}

TEST(PresencePolicyTest, RawTextsAreExact) {
    EXPECT_EQ(fromString<PresenceState>("sessionInactive"), PresenceState::sessionInactive);
    // Matching is exact in case and spacing; other text gives no value instead of an error.
    EXPECT_EQ(fromString<PresenceState>("Active"), std::nullopt);
    EXPECT_EQ(fromString<PresenceState>("away "), std::nullopt);
    EXPECT_EQ(encodeJSON(PresenceState::displayAsleep), R"("displayAsleep")");
}

}  // namespace
}  // namespace zolvat

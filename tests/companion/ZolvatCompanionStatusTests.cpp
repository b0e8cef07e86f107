/*
 * Exercises the value rules of progress, mission summary, status and receipt records. Each make
 * function throws ZolvatCompanionModelError when a rule is broken, and the fields can still be
 * changed later, so validate() can be run again on an edited record. A status checks its mission,
 * and the mission's progress, before its own bounded values. The case names the broken rule,
 * except that a receipt reports every tested failure as invalidReceipt.
 */
#include "companion/ZolvatCompanionStatus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "companion/ZolvatCompanionProtocol.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using StatusCase = ZolvatCompanionModelError::Case;
using Kind = ZolvatCompanionProgressKind;

std::optional<StatusCase> failureOf(const std::function<void()>& action) {
    return testing::thrownCase<ZolvatCompanionModelError>(action);
}

// The simplest valid progress: no values, and the smallest time allowed.
ZolvatCompanionProgress activity() { return ZolvatCompanionProgress::make(Kind::activityOnly, {}, {}, 1); }

// A measured progress needs a fraction and no confidence, an inferred one the reverse, and
// activityOnly takes neither. A value that is present must lie between 0 and 1.
TEST(ZolvatCompanionProgressTests, KindDecidesWhichValuesArePresent) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        Kind kind;
        std::optional<double> fraction;
        std::optional<double> confidence;
        std::int64_t time;
        std::optional<StatusCase> expected;
    };
    // Negative zero compares equal to zero and passes. NaN compares false with everything, so a
    // test written as "below 0 or above 1" would let it through; the table demands that it fails.
    for (const Row& row : std::initializer_list<Row>{
             {Kind::measured, 0.0, {}, 1, {}},
             {Kind::measured, 1.0, {}, 1, {}},
             {Kind::measured, -0.0, {}, 1, {}},
             {Kind::measured, 1.0000001, {}, 1, StatusCase::invalidProgress},
             {Kind::measured, -0.0001, {}, 1, StatusCase::invalidProgress},
             {Kind::measured, nan, {}, 1, StatusCase::invalidProgress},
             {Kind::measured, inf, {}, 1, StatusCase::invalidProgress},
             {Kind::measured, 0.5, 0.5, 1, StatusCase::invalidProgress},
             {Kind::measured, {}, {}, 1, StatusCase::invalidProgress},
             {Kind::inferred, {}, 0.25, 1, {}},
             {Kind::inferred, 0.25, 0.25, 1, StatusCase::invalidProgress},
             {Kind::inferred, {}, -inf, 1, StatusCase::invalidProgress},
             {Kind::activityOnly, {}, {}, 1, {}},
             {Kind::activityOnly, 0.5, {}, 1, StatusCase::invalidProgress},
             {Kind::activityOnly, {}, 0.5, 1, StatusCase::invalidProgress},
             // Time is tested first, whatever the other fields hold.
             {Kind::activityOnly, 0.5, {}, 0, StatusCase::invalidTime},
         }) {
        // An absent value is printed as -9, a number that no row uses.
        EXPECT_EQ(failureOf([&] { ZolvatCompanionProgress::make(row.kind, row.fraction, row.confidence, row.time); }),
                  row.expected)
            << toString(row.kind) << " " << row.fraction.value_or(-9) << " " << row.confidence.value_or(-9);
    }
}

TEST(ZolvatCompanionMissionSummaryTests, NameStateAndTimes) {
    auto make = [](std::string name, std::string state, std::int64_t start, std::int64_t expiry) {
        return failureOf([&] { ZolvatCompanionMissionSummary::make(UUID(), name, state, start, expiry, activity()); });
    };
    std::string twoByte;
    // Each added character takes two bytes in UTF-8, so 60 of them fill the limit of 120 exactly.
    // One more makes 122 bytes in only 61 characters and fails below, so the limit counts bytes.
    for (int i = 0; i < 60; ++i) twoByte += "\xC3\xA9";
    EXPECT_EQ(make(std::string(120, 'n'), "running", 1, 1), std::nullopt);
    EXPECT_EQ(make(twoByte, "running", 1, 1), std::nullopt);
    // Apart from length, a name is refused for white space at either end, for a tab inside it, and
    // for being empty.
    for (const std::string& bad : {std::string(121, 'n'), twoByte + "\xC3\xA9", std::string(" lead"), std::string("trail\n"),
                                   std::string("in\ttab"), std::string()}) {
        EXPECT_EQ(make(bad, "running", 1, 5), StatusCase::invalidText) << bad;
    }
    EXPECT_EQ(make("n", std::string(33, 's'), 1, 5), StatusCase::invalidText);
    // The start must not be zero, and the lease may expire at the start but not before it: 1 and 1
    // passed above, 5 and 4 fail.
    EXPECT_EQ(make("n", "running", 0, 5), StatusCase::invalidTime);
    EXPECT_EQ(make("n", "running", 5, 4), StatusCase::invalidTime);
}

TEST(ZolvatCompanionStatusTests, SequenceTimeAndBoundedValues) {
    // The battery and the pending count are signed, so values below zero can reach the checks.
    auto make = [](std::uint64_t sequence, std::string profile, std::optional<std::int64_t> battery, std::int64_t pending) {
        return failureOf([&] { ZolvatCompanionStatus::make(sequence, 1, std::nullopt, profile, true, battery, pending); });
    };
    // The upper limits, 100 percent and 16 pending approvals, are both allowed.
    EXPECT_EQ(make(1, "balanced", 100, 16), std::nullopt);
    EXPECT_EQ(make(1, "quiet", std::nullopt, 0), std::nullopt);
    // A zero sequence shares the invalidTime case with a zero timestamp.
    EXPECT_EQ(make(0, "balanced", 50, 0), StatusCase::invalidTime);
    EXPECT_EQ(failureOf([] { ZolvatCompanionStatus::make(1, 0, std::nullopt, "quiet", false, {}, 0); }), StatusCase::invalidTime);
    // Each row breaks one rule only. "Balanced" fails because profiles are matched by exact case,
    // and the numbers lie one step outside 0 to 100 and 0 to 16.
    for (auto [profile, battery, pending] : std::initializer_list<std::tuple<const char*, std::int64_t, std::int64_t>>{
             {"Balanced", 50, 0}, {"economy", 50, 0}, {"sustain", 101, 0}, {"sustain", -1, 0}, {"performance", 5, 17},
             {"performance", 5, -1}}) {
        EXPECT_EQ(make(1, profile, battery, pending), StatusCase::invalidProgress) << profile << battery << pending;
    }
}

TEST(ZolvatCompanionStatusTests, ValidationOrderPutsTheNestedRecordFirst) {
    ZolvatCompanionStatus status = ZolvatCompanionStatus::make(
        1, 1, ZolvatCompanionMissionSummary::make(UUID(), "n", "running", 1, 1, activity()), "quiet", false, {}, 0);
    // The profile stays wrong for the rest of the test. Both this and the fraction give
    // invalidProgress, so the first expectation cannot tell them apart; the later invalidTime and
    // invalidText results prove that the mission is checked first.
    status.energyProfile = "economy";
    status.mission->progress.fraction = 0.5;
    EXPECT_EQ(failureOf([&] { status.validate(); }), StatusCase::invalidProgress);
    status.mission->progress.updatedAtMilliseconds = 0;
    EXPECT_EQ(failureOf([&] { status.validate(); }), StatusCase::invalidTime);
    // The progress is made valid again, so the empty name is the only fault inside the mission.
    status.mission->progress = activity();
    status.mission->name = "";
    EXPECT_EQ(failureOf([&] { status.validate(); }), StatusCase::invalidText);
}

TEST(ZolvatCompanionReceiptSummaryTests, AnyFailedRuleIsInvalidReceipt) {
    auto make = [](std::string name, std::string outcome, std::int64_t start, std::int64_t end) {
        return failureOf([&] { ZolvatCompanionReceiptSummary::make(UUID(), UUID(), name, outcome, start, end); });
    };
    // A receipt may end in the same millisecond it started.
    EXPECT_EQ(make("n", "completed", 7, 7), std::nullopt);
    // As with a mission's state, 33 bytes is too long, but here the case is invalidReceipt and not
    // invalidText.
    EXPECT_EQ(make("n", std::string(33, 'o'), 7, 8), StatusCase::invalidReceipt);
    EXPECT_EQ(make(" n", "aborted", 7, 8), StatusCase::invalidReceipt);
    EXPECT_EQ(make("n", "aborted", 0, 8), StatusCase::invalidReceipt);
    EXPECT_EQ(make("n", "aborted", 9, 8), StatusCase::invalidReceipt);
}

}  // namespace
}  // namespace zolvat

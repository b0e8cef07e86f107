/*
 * Tests whether an activity rule counts as met, given its watched sources, thresholds and measured
 * rates. One watched source is enough, and an unwatched source has no effect however high its
 * value is.
 */
#include "core/records/ActivityRuleMetrics.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

TEST(ActivityRuleMetricsTest, DecidesWhetherTheRuleIsMet) {
    struct Case {
        const char* name;
        bool downloads;
        std::int64_t networkThreshold;
        bool disk;
        std::int64_t diskThreshold;
        bool backup;
        ActivityRuleMetrics metrics;
        bool active;
    };
    // A rate must be strictly above its threshold, so 1000 against 1000 is inactive and 1001 is
    // active. A negative threshold acts as 0: with -10, a rate of 1 is active but 0 is not,
    // although 0 is greater than -10.
    const Case cases[] = {
        {"network at threshold", true, 1000, false, 0, false, {1000, 0, false}, false},
        {"network above threshold", true, 1000, false, 0, false, {1001, 0, false}, true},
        {"network not watched", false, 1000, false, 0, false, {5000, 0, false}, false},
        {"disk at threshold", false, 0, true, 500, false, {0, 500, false}, false},
        {"disk above threshold", false, 0, true, 500, false, {0, 501, false}, true},
        {"negative threshold, some traffic", true, -10, false, 0, false, {1, 0, false}, true},
        {"negative threshold, no traffic", true, -10, true, -10, false, {0, 0, false}, false},
        {"negative rate stored as 0", true, -10, true, -10, false, {-50, -50, false}, false},
        {"backup watched and running", true, 1000, true, 1000, true, {0, 0, true}, true},
        {"backup not watched", false, 0, false, 0, false, {0, 0, true}, false},
        {"nothing watched", false, -1, false, -1, false, {1'000'000, 1'000'000, true}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ActivityRuleMetricsPolicy::isActive(c.downloads, c.networkThreshold, c.disk, c.diskThreshold,
                                                      c.backup, c.metrics),
                  c.active)
            << c.name;
    }
    // Negative rates become 0 on construction, so these two values are equal; the backup flag is
    // unaffected.
    EXPECT_EQ(ActivityRuleMetrics(-5, -1, true), ActivityRuleMetrics(0, 0, true));
}

}  // namespace
}  // namespace zolvat

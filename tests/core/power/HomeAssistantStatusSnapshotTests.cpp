#include "core/power/HomeAssistantStatusSnapshot.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Case = HomeAssistantStatusError::Case;

std::optional<Case> refusal(double capturedOffset, std::int64_t battery, std::int64_t displays, std::int64_t events) {
    Date now(800000000);
    return testing::thrownCase<HomeAssistantStatusError>([&] {
        auto snapshot = HomeAssistantStatusSnapshot::make(now + capturedOffset, true, battery, false,
                                                          HomeAssistantThermalState::fair,
                                                          HomeAssistantPresenceState::away, displays, events, now);
        EXPECT_EQ(snapshot.schema, 1);
    });
}

TEST(HomeAssistantStatusSnapshotTests, ChecksTimeBatteryAndCountsInOrder) {
    struct Row {
        double offset;
        std::int64_t battery, displays, events;
        std::optional<Case> expected;
    };
    for (Row row : {Row{-300, 0, 64, 512, std::nullopt}, Row{2, 100, 0, 0, std::nullopt},
                    Row{-301, 50, 0, 0, Case::invalidTimestamp}, Row{3, 50, 0, 0, Case::invalidTimestamp},
                    Row{3, 101, 0, 0, Case::invalidTimestamp}, Row{0, -1, 0, 0, Case::invalidBattery},
                    Row{0, 101, 65, 0, Case::invalidBattery}, Row{0, 50, 65, 0, Case::invalidCount},
                    Row{0, 50, 0, 513, Case::invalidCount}}) {
        EXPECT_EQ(refusal(row.offset, row.battery, row.displays, row.events), row.expected)
            << row.offset << " " << row.battery << " " << row.displays << " " << row.events;
    }
}

}  // namespace
}  // namespace zolvat

/*
 * Checks which values a status snapshot accepts and, when several are wrong, which fault is
 * reported first.
 */
#include "core/power/HomeAssistantStatusSnapshot.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using StatusSnapshotCase = HomeAssistantStatusError::Case;

// The offset moves the capture time against a fixed current time, in seconds. The result is
// nullopt if the snapshot could be made.
std::optional<StatusSnapshotCase> statusRefusal(double capturedOffset, std::int64_t battery, std::int64_t displays, std::int64_t events) {
    Date now(800000000);
    return testing::thrownCase<HomeAssistantStatusError>([&] {
        auto snapshot = HomeAssistantStatusSnapshot::make(now + capturedOffset, true, battery, false,
                                                          HomeAssistantThermalState::fair,
                                                          HomeAssistantPresenceState::away, displays, events, now);
        // Reached only when make did not throw, so it checks accepted snapshots.
        EXPECT_EQ(snapshot.schema, 1);
    });
}

TEST(HomeAssistantStatusSnapshotTests, ChecksTimeBatteryAndCountsInOrder) {
    struct Row {
        double offset;
        std::int64_t battery, displays, events;
        std::optional<StatusSnapshotCase> expected;
    };
    // The first two rows sit on the limits: 300 seconds back or 2 ahead, battery 0 or 100, 64
    // displays and 512 events. Two later rows hold two faults each to fix the order: offset 3 with
    // battery 101 reports the time, and battery 101 with 65 displays reports the battery.
    for (Row row : {Row{-300, 0, 64, 512, std::nullopt}, Row{2, 100, 0, 0, std::nullopt},
                    Row{-301, 50, 0, 0, StatusSnapshotCase::invalidTimestamp}, Row{3, 50, 0, 0, StatusSnapshotCase::invalidTimestamp},
                    Row{3, 101, 0, 0, StatusSnapshotCase::invalidTimestamp}, Row{0, -1, 0, 0, StatusSnapshotCase::invalidBattery},
                    Row{0, 101, 65, 0, StatusSnapshotCase::invalidBattery}, Row{0, 50, 65, 0, StatusSnapshotCase::invalidCount},
                    Row{0, 50, 0, 513, StatusSnapshotCase::invalidCount}}) {
        EXPECT_EQ(statusRefusal(row.offset, row.battery, row.displays, row.events), row.expected)
            << row.offset << " " << row.battery << " " << row.displays << " " << row.events;
    }
}

}  // namespace
}  // namespace zolvat

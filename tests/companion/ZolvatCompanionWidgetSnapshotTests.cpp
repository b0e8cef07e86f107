/*
 * Pins down how a companion widget snapshot is validated, aged and coded as JSON. The make
 * function is the checked way in and throws an error carrying a case, while brace initialisation
 * and JSON decoding fill the same type unchecked. Freshness compares the snapshot's own timestamp
 * with a time the caller passes in, so the tests need no real clock.
 */
#include "companion/ZolvatCompanionWidgetSnapshot.hpp"

#include <gtest/gtest.h>

#include "base/JSONValue.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using SnapshotCase = ZolvatCompanionWidgetSnapshotError::Case;

// Gives no value when make accepts the input, so success and each failure can be compared in the
// same way.
std::optional<SnapshotCase> makeFailure(std::int64_t time, std::string profile, std::optional<std::int64_t> battery) {
    return testing::thrownCase<ZolvatCompanionWidgetSnapshotError>([&] {
        ZolvatCompanionWidgetSnapshot::make(time, true, false, false, std::move(profile), battery);
    });
}

TEST(ZolvatCompanionWidgetSnapshotTests, ValidationOrderAndBounds) {
    struct Row {
        std::int64_t time;
        const char* profile;
        std::optional<std::int64_t> battery;
        std::optional<SnapshotCase> expected;
    };
    // The first two rows break several rules at once, and the expected case shows which check
    // comes first: time 0 wins over battery 150, and the capitalised profile wins over battery
    // 150. Battery 0 and 100 are the accepted ends.
    const Row rows[] = {
        {0, "economy", 150, SnapshotCase::invalidTime},  {1, "Quiet", 150, SnapshotCase::invalidProfile},
        {1, "quiet", 0, std::nullopt},           {1, "performance", 100, std::nullopt},
        {1, "sustain", 101, SnapshotCase::invalidBattery}, {1, "balanced", -1, SnapshotCase::invalidBattery},
        {1, "balanced", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(makeFailure(row.time, row.profile, row.battery), row.expected) << row.profile << " " << row.time;
    }
}

TEST(ZolvatCompanionWidgetSnapshotTests, FreshnessWindow) {
    auto snapshot = ZolvatCompanionWidgetSnapshot::make(1000, false, false, false, "quiet", std::nullopt);
    EXPECT_TRUE(snapshot.isFresh(1000));
    // The window is 900,000 ms, or 15 minutes, with its last millisecond included. A time before
    // the snapshot's own is not fresh either.
    EXPECT_TRUE(snapshot.isFresh(1000 + 900000));
    EXPECT_FALSE(snapshot.isFresh(1000 + 900001));
    EXPECT_FALSE(snapshot.isFresh(999));
    // INT64_MAX minus INT64_MIN does not fit in 64 bits, so an age taken by plain subtraction
    // would overflow here.
    auto ancient = ZolvatCompanionWidgetSnapshot{INT64_MIN, false, false, false, "quiet", std::nullopt};
    EXPECT_FALSE(ancient.isFresh(INT64_MAX));
}

TEST(ZolvatCompanionWidgetSnapshotTests, CodedFormOmitsAbsentBatteryAndDecodesWithoutChecks) {
    auto snapshot = ZolvatCompanionWidgetSnapshot::make(5, true, true, false, "sustain", std::nullopt);
    std::string json = encodeJSON(snapshot);
    EXPECT_EQ(json.find("batteryPercent"), std::string::npos);
    EXPECT_EQ(decodeJSON<ZolvatCompanionWidgetSnapshot>(json), snapshot);

    // Time 0 is refused by make, yet decoding keeps it. A null battery reads the same as an absent
    // one.
    auto odd = decodeJSON<ZolvatCompanionWidgetSnapshot>(
        R"({"generatedAtMilliseconds":0,"isConnected":false,"hasActiveMission":false,"hasActivity":true,)"
        R"("energyProfile":"economy","batteryPercent":null})");
    EXPECT_EQ(odd.energyProfile, "economy");
    EXPECT_EQ(odd.generatedAtMilliseconds, 0);
    EXPECT_EQ(odd.batteryPercent, std::nullopt);
}

}  // namespace
}  // namespace zolvat

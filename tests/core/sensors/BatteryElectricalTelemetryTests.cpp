#include "core/sensors/BatteryElectricalTelemetry.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Case = BatteryElectricalTelemetryError::Case;
using Direction = BatteryElectricalDirection;
namespace Policy = BatteryElectricalTelemetryPolicy;

const Date kNow(800000000.0);

std::optional<Case> failure(std::optional<JSONValue> voltage, std::optional<JSONValue> current, bool charging,
                            bool onBattery, Date at = kNow) {
    return testing::thrownCase<BatteryElectricalTelemetryError>([&] {
        Policy::qualify(voltage, current, charging, onBattery, at);
    });
}

TEST(BatteryElectricalTelemetryTests, RefusesValuesInCheckOrder) {
    struct Row {
        std::optional<JSONValue> voltage, current;
        bool charging, onBattery;
        std::optional<Case> expected;
    };
    std::vector<Row> rows{
        {std::nullopt, std::nullopt, true, true, Case::contradictoryPowerState},
        {JSONValue(true), JSONValue(100), false, true, Case::invalidNumber},
        {JSONValue(12000.5), JSONValue(100), false, true, Case::invalidNumber},
        {JSONValue("12000"), JSONValue(100), false, true, Case::invalidNumber},
        {JSONValue(4000), JSONValue(1.5), false, true, Case::invalidNumber},
        {JSONValue(4999), JSONValue(100), false, true, Case::implausibleVoltage},
        {JSONValue(30001), JSONValue(100), false, true, Case::implausibleVoltage},
        {JSONValue(5000), JSONValue(-30001), false, true, Case::implausibleCurrent},
        {JSONValue(5000), JSONValue(-30000), false, true, std::nullopt},
        {JSONValue(30000.0), JSONValue(30000), false, false, std::nullopt},
        {JSONValue(1e300), JSONValue(0), false, false, Case::invalidNumber},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(failure(row.voltage, row.current, row.charging, row.onBattery), row.expected)
            << (row.voltage ? writeJSON(*row.voltage) : "absent");
    }
    EXPECT_EQ(failure(JSONValue(12000), JSONValue(1), false, true, Date(std::numeric_limits<double>::infinity())),
              Case::invalidTimestamp);
}

TEST(BatteryElectricalTelemetryTests, AMissingValueGivesNoReading) {
    EXPECT_EQ(Policy::qualify(JSONValue(12000), std::nullopt, false, true, kNow), std::nullopt);
    EXPECT_EQ(Policy::qualify(std::nullopt, JSONValue(100), false, true, kNow), std::nullopt);
}

TEST(BatteryElectricalTelemetryTests, BuildsReadingsWithTheDirectionFromTheFlags) {
    auto discharging = Policy::qualify(JSONValue(12600), JSONValue(-1500), false, true, kNow);
    ASSERT_TRUE(discharging);
    EXPECT_DOUBLE_EQ(discharging->voltageVolts, 12.6);
    EXPECT_DOUBLE_EQ(discharging->reportedCurrentAmperes, -1.5);
    EXPECT_DOUBLE_EQ(discharging->terminalPowerWatts, 18.9);
    EXPECT_EQ(discharging->direction, Direction::discharging);
    EXPECT_EQ(discharging->capturedAt, kNow);

    auto charging = Policy::qualify(JSONValue(13000), JSONValue(2000), true, false, kNow);
    ASSERT_TRUE(charging);
    EXPECT_EQ(*charging, (BatteryElectricalReading{13, 2, 26, Direction::charging, kNow}));

    EXPECT_EQ(Policy::qualify(JSONValue(13000), JSONValue(150), false, false, kNow)->direction,
              Direction::indeterminate);
    EXPECT_EQ(Policy::qualify(JSONValue(13000), JSONValue(0), true, false, kNow)->direction, Direction::idle);
    EXPECT_EQ(Policy::qualify(JSONValue(13000), JSONValue(0), false, true, kNow)->direction, Direction::idle);
}

TEST(BatteryElectricalTelemetryTests, ReadingGivesVoltageCurrentAndPowerSamples) {
    auto reading = Policy::qualify(JSONValue(12600), JSONValue(-1500), false, true, kNow);
    auto samples = reading->telemetrySamples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].metric, TelemetryMetric::batteryVoltage);
    EXPECT_EQ(samples[0].unit, TelemetryUnit::volts);
    EXPECT_DOUBLE_EQ(samples[0].value, 12.6);
    EXPECT_EQ(samples[1].metric, TelemetryMetric::batteryCurrent);
    EXPECT_DOUBLE_EQ(samples[1].value, -1.5);
    EXPECT_EQ(samples[2].metric, TelemetryMetric::batteryPower);
    EXPECT_EQ(samples[2].unit, TelemetryUnit::watts);
    for (const auto& sample : samples) {
        EXPECT_EQ(sample.capturedAt, kNow);
        EXPECT_EQ(sample.confidence, 0.7);
        EXPECT_EQ(sample.provenance, TelemetryProvenance::publicAPI);
        EXPECT_EQ(sample.accuracy, TelemetryAccuracy::notCharacterized);
        EXPECT_FALSE(sample.channelIdentifier);
    }
    EXPECT_NE(samples[0].id, samples[1].id);

    BatteryElectricalReading broken = *reading;
    broken.reportedCurrentAmperes = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(broken.telemetrySamples(), TelemetrySampleError);
}

}  // namespace
}  // namespace zolvat

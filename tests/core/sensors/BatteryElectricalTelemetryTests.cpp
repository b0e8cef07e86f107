/*
 * Checks how raw battery voltage and current, given as optional JSON values in thousandths of a
 * volt and an ampere, become a reading in volts, amperes and watts. Unusable input throws an error
 * with a case, an absent value gives an empty result, and the rest gives a reading whose direction
 * depends on the two power flags and on whether current flows. The reading then turns itself into
 * telemetry samples and checks its numbers again while doing so.
 */
#include "core/sensors/BatteryElectricalTelemetry.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using ElectricalCase = BatteryElectricalTelemetryError::Case;
using Direction = BatteryElectricalDirection;
namespace ElectricalPolicy = BatteryElectricalTelemetryPolicy;

const Date kElectricalNow(800000000.0);

// The result of qualify is dropped, so an empty optional here means only that nothing was thrown.
// It does not tell a reading from a missing value, which is why the tests for those call qualify
// directly.
std::optional<ElectricalCase> electricalTelemetryFailure(std::optional<JSONValue> voltage, std::optional<JSONValue> current, bool charging,
                            bool onBattery, Date at = kElectricalNow) {
    return testing::thrownCase<BatteryElectricalTelemetryError>([&] {
        ElectricalPolicy::qualify(voltage, current, charging, onBattery, at);
    });
}

TEST(BatteryElectricalTelemetryTests, RefusesValuesInCheckOrder) {
    struct Row {
        std::optional<JSONValue> voltage, current;
        bool charging, onBattery;
        std::optional<ElectricalCase> expected;
    };
    // The first row shows that conflicting flags are refused before absent values are looked at.
    // Voltage 4000 with current 1.5 gives invalidNumber, so both values must be whole numbers
    // before either range is checked. The ranges include their ends: 5000 to 30000 for voltage,
    // and -30000 is still accepted for current. A double such as 30000.0 counts as whole, but
    // 1e300 fails as a number and not as a voltage.
    std::vector<Row> rows{
        {std::nullopt, std::nullopt, true, true, ElectricalCase::contradictoryPowerState},
        {JSONValue(true), JSONValue(100), false, true, ElectricalCase::invalidNumber},
        {JSONValue(12000.5), JSONValue(100), false, true, ElectricalCase::invalidNumber},
        {JSONValue("12000"), JSONValue(100), false, true, ElectricalCase::invalidNumber},
        {JSONValue(4000), JSONValue(1.5), false, true, ElectricalCase::invalidNumber},
        {JSONValue(4999), JSONValue(100), false, true, ElectricalCase::implausibleVoltage},
        {JSONValue(30001), JSONValue(100), false, true, ElectricalCase::implausibleVoltage},
        {JSONValue(5000), JSONValue(-30001), false, true, ElectricalCase::implausibleCurrent},
        {JSONValue(5000), JSONValue(-30000), false, true, std::nullopt},
        {JSONValue(30000.0), JSONValue(30000), false, false, std::nullopt},
        {JSONValue(1e300), JSONValue(0), false, false, ElectricalCase::invalidNumber},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(electricalTelemetryFailure(row.voltage, row.current, row.charging, row.onBattery), row.expected)
            << (row.voltage ? writeJSON(*row.voltage) : "absent");
    }
    // Voltage, current and flags are all acceptable here, so the infinite time alone causes the
    // refusal.
    EXPECT_EQ(electricalTelemetryFailure(JSONValue(12000), JSONValue(1), false, true, Date(std::numeric_limits<double>::infinity())),
              ElectricalCase::invalidTimestamp);
}

TEST(BatteryElectricalTelemetryTests, AMissingValueGivesNoReading) {
    // Either half missing is enough for an empty result, since power needs both.
    EXPECT_EQ(ElectricalPolicy::qualify(JSONValue(12000), std::nullopt, false, true, kElectricalNow), std::nullopt);
    EXPECT_EQ(ElectricalPolicy::qualify(std::nullopt, JSONValue(100), false, true, kElectricalNow), std::nullopt);
}

TEST(BatteryElectricalTelemetryTests, BuildsReadingsWithTheDirectionFromTheFlags) {
    auto discharging = ElectricalPolicy::qualify(JSONValue(12600), JSONValue(-1500), false, true, kElectricalNow);
    ASSERT_TRUE(discharging);
    EXPECT_DOUBLE_EQ(discharging->voltageVolts, 12.6);
    EXPECT_DOUBLE_EQ(discharging->reportedCurrentAmperes, -1.5);
    // Power is a magnitude: 12.6 V times 1.5 A is 18.9 W, while the reported current keeps its
    // minus sign.
    EXPECT_DOUBLE_EQ(discharging->terminalPowerWatts, 18.9);
    EXPECT_EQ(discharging->direction, Direction::discharging);
    EXPECT_EQ(discharging->capturedAt, kElectricalNow);

    auto charging = ElectricalPolicy::qualify(JSONValue(13000), JSONValue(2000), true, false, kElectricalNow);
    ASSERT_TRUE(charging);
    EXPECT_EQ(*charging, (BatteryElectricalReading{13, 2, 26, Direction::charging, kElectricalNow}));

    // Current flows but neither flag is set, so the direction stays open although the sign is
    // positive. With zero current the direction is idle whichever flag is set.
    EXPECT_EQ(ElectricalPolicy::qualify(JSONValue(13000), JSONValue(150), false, false, kElectricalNow)->direction,
              Direction::indeterminate);
    EXPECT_EQ(ElectricalPolicy::qualify(JSONValue(13000), JSONValue(0), true, false, kElectricalNow)->direction, Direction::idle);
    EXPECT_EQ(ElectricalPolicy::qualify(JSONValue(13000), JSONValue(0), false, true, kElectricalNow)->direction, Direction::idle);
}

TEST(BatteryElectricalTelemetryTests, ReadingGivesVoltageCurrentAndPowerSamples) {
    auto reading = ElectricalPolicy::qualify(JSONValue(12600), JSONValue(-1500), false, true, kElectricalNow);
    auto samples = reading->telemetrySamples();
    ASSERT_EQ(samples.size(), 3u);
    // The order voltage, current, power is fixed, and callers may index by it.
    EXPECT_EQ(samples[0].metric, TelemetryMetric::batteryVoltage);
    EXPECT_EQ(samples[0].unit, TelemetryUnit::volts);
    EXPECT_DOUBLE_EQ(samples[0].value, 12.6);
    EXPECT_EQ(samples[1].metric, TelemetryMetric::batteryCurrent);
    EXPECT_DOUBLE_EQ(samples[1].value, -1.5);
    EXPECT_EQ(samples[2].metric, TelemetryMetric::batteryPower);
    EXPECT_EQ(samples[2].unit, TelemetryUnit::watts);
    for (const auto& sample : samples) {
        EXPECT_EQ(sample.capturedAt, kElectricalNow);
        EXPECT_EQ(sample.confidence, 0.7);
        EXPECT_EQ(sample.provenance, TelemetryProvenance::publicAPI);
        EXPECT_EQ(sample.accuracy, TelemetryAccuracy::notCharacterized);
        EXPECT_FALSE(sample.channelIdentifier);
    }
    // The samples share one capture time, so the identifier has to tell them apart.
    EXPECT_NE(samples[0].id, samples[1].id);

    // The fields can be changed after qualify has checked them, so the conversion must refuse a
    // NaN itself. The copy leaves the valid reading alone.
    BatteryElectricalReading broken = *reading;
    broken.reportedCurrentAmperes = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(broken.telemetrySamples(), TelemetrySampleError);
}

}  // namespace
}  // namespace zolvat

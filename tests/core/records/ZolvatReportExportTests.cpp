/*
 * Pins the exact bytes a report exports as JSON and as a CSV table of its telemetry. Samples with
 * fixed identifiers and times go through ZolvatReport::make, which sorts them, and the rendered
 * text is compared with literals. Dates are counted in seconds from 2001-01-01T00:00:00Z: the
 * morning constant is Unix time 1772360130 minus 978307200. Any change to member order, number
 * format, quoting or date rounding shows up here as a failure.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/records/ZolvatReport.hpp"

namespace zolvat {
namespace {

using ExportMetric = TelemetryMetric;
using ExportProvenance = TelemetryProvenance;
using ExportAccuracy = TelemetryAccuracy;

// 2026-03-01T10:15:30Z
constexpr double kMorning = 794'052'930;

// The identifier must be valid UUID text, since the parsed result is dereferenced unchecked. The
// optional arguments stay empty unless given, which is what produces empty CSV columns.
TelemetrySample exportSample(std::string_view id, double at, ExportMetric metric, double value, ExportProvenance provenance,
                       ExportAccuracy accuracy, double confidence, std::optional<std::string> channel = std::nullopt,
                       std::optional<std::string> name = std::nullopt, std::optional<double> uncertainty = std::nullopt,
                       std::optional<std::string> reference = std::nullopt) {
    return TelemetrySample::make({.id = *UUID::fromString(id),
                                  .metric = metric,
                                  .value = value,
                                  .capturedAt = Date(at),
                                  .provenance = provenance,
                                  .accuracy = accuracy,
                                  .confidence = confidence,
                                  .channelIdentifier = std::move(channel),
                                  .channelName = std::move(name),
                                  .absoluteUncertainty = uncertainty,
                                  .calibrationReference = std::move(reference)});
}

// The missing estimates and snapshot are treated differently in the output: estimates render as an
// empty array, while the snapshot member is left out altogether.
ZolvatReport emptyReport() { return ZolvatReport::make(Date(kMorning), {}, std::nullopt, {}, {}, {}, {}, {}); }

TEST(ZolvatReportExportTest, EmptyReportRendersNineMembersAndAHeader) {
    EXPECT_EQ(emptyReport().jsonData(),
              "{\n"
              "  \"energyEstimates\" : [],\n"
              "  \"generatedAt\" : \"2026-03-01T10:15:30Z\",\n"
              "  \"missionReceipts\" : [],\n"
              "  \"peripheralEvents\" : [],\n"
              "  \"sentinelReceipts\" : [],\n"
              "  \"systemActionReceipts\" : [],\n"
              "  \"telemetry\" : [],\n"
              "  \"telemetryUseScopes\" : [],\n"
              "  \"version\" : 9\n"
              "}");
    const std::string header =
        "captured_at,metric,channel_identifier,channel_name,value,unit,provenance,accuracy,use_scope,confidence,"
        "absolute_uncertainty,calibration_reference";
    // Checking the length guards the expected literal itself, which is split over two lines and
    // easy to damage when edited.
    EXPECT_EQ(header.size(), 145u);
    EXPECT_EQ(emptyReport().telemetryCSV(), header + "\n");
}

// Samples go in as 3, 1, 2, 4 and come out by capture time as 1, 2, 3, 4. The fan sample at 30.9 s
// prints as 10:15:30, so fractions are cut off rather than rounded, yet sorting still places it
// after the sample at exactly 30 s. Numbers keep up to six decimals without trailing zeros or
// exponents: 1/3 gives 0.333333, 1234567.25 stays whole and 100 has no point. The channel name
// holding quotes and a comma is wrapped in quotes, with its inner quotes doubled.
TEST(ZolvatReportExportTest, WritesTheTelemetryTableByteForByte) {
    const std::string reference(64, 'e');
    auto report = ZolvatReport::make(
        Date(kMorning),
        {
            exportSample("00000000-0000-0000-0000-000000000003", kMorning + 0.9, ExportMetric::fanSpeed, 1234567.25,
                   ExportProvenance::privilegedSensor, ExportAccuracy::sensorReading, 1, "fan-0", "\"Left\", rear"),
            exportSample("00000000-0000-0000-0000-000000000001", kMorning - 60, ExportMetric::cpuTemperature, 1.0 / 3.0,
                   ExportProvenance::privilegedSensor, ExportAccuracy::sensorReading, 0.5, "cpu.die", "CPU die"),
            exportSample("00000000-0000-0000-0000-000000000002", kMorning, ExportMetric::systemPower, 12.5,
                   ExportProvenance::externalMeter, ExportAccuracy::externallyCalibrated, 0.95, std::nullopt, std::nullopt, 0.25,
                   reference),
            exportSample("00000000-0000-0000-0000-000000000004", kMorning + 1, ExportMetric::batteryPercent, 100,
                   ExportProvenance::publicAPI, ExportAccuracy::notCharacterized, 1),
        },
        std::vector<EnergyEstimate>{}, {}, {}, {}, {}, {});
    EXPECT_EQ(report.telemetryCSV(),
              "captured_at,metric,channel_identifier,channel_name,value,unit,provenance,accuracy,use_scope,confidence,"
              "absolute_uncertainty,calibration_reference\n"
              "2026-03-01T10:14:30Z,cpuTemperature,cpu.die,CPU die,0.333333,celsius,privilegedSensor,sensorReading,"
              "uncalibratedSensorTrend,0.5,,\n"
              "2026-03-01T10:15:30Z,systemPower,,,12.5,watts,externalMeter,externallyCalibrated,"
              "uncertaintyBoundMeasurement,0.95,0.25," + reference + "\n"
              "2026-03-01T10:15:30Z,fanSpeed,fan-0,\"\"\"Left\"\", rear\",1234567.25,revolutionsPerMinute,"
              "privilegedSensor,sensorReading,uncalibratedSensorTrend,1,,\n"
              "2026-03-01T10:15:31Z,batteryPercent,,,100,percent,publicAPI,notCharacterized,"
              "uncharacterizedObservation,1,,\n");
}

TEST(ZolvatReportExportTest, WritesJSONInWholeSecondsWithEscapedSlashes) {
    // Only the telemetry varies between calls, so a difference in bytes can come from nothing but
    // the samples and their order.
    auto make = [](std::vector<TelemetrySample> telemetry) {
        return ZolvatReport::make(Date(kMorning), std::move(telemetry), std::nullopt, {}, {}, {}, {}, {});
    };
    auto a = exportSample("00000000-0000-0000-0000-00000000000A", kMorning + 0.9, ExportMetric::cpuTemperature, 40,
                    ExportProvenance::privilegedSensor, ExportAccuracy::sensorReading, 1, "cpu", "Die/Package");
    auto b = exportSample("00000000-0000-0000-0000-00000000000B", kMorning - 5, ExportMetric::cpuTemperature, 41,
                    ExportProvenance::privilegedSensor, ExportAccuracy::sensorReading, 1, "cpu", "Die/Package");
    auto json = make({a, b}).jsonData();
    // Sample a lies at 30.9 s, so JSON drops the fraction just as the CSV does. Searching with the
    // key included avoids a match on generatedAt, which shows the same time.
    EXPECT_NE(json.find("\"capturedAt\" : \"2026-03-01T10:15:30Z\""), std::string::npos);
    // The C++ literal holds an escaped backslash, so the text sought is Die\/Package with one
    // backslash before the slash.
    EXPECT_NE(json.find("\"channelName\" : \"Die\\/Package\""), std::string::npos);
    // Identical reports give identical bytes, whatever order their inputs came in.
    EXPECT_EQ(make({b, a}).jsonData(), json);
}

TEST(ZolvatReportExportTest, FailsOnANonFiniteNumber) {
    EnergyEstimate broken;
    // JSON has no notation for infinity. Building the report succeeds with such a value and the
    // error appears only on encoding, so callers of jsonData must expect it to throw.
    broken.wattHours = std::numeric_limits<double>::infinity();
    auto report = ZolvatReport::make(Date(kMorning), {}, std::vector<EnergyEstimate>{broken}, {}, {}, {}, {}, {});
    EXPECT_THROW(report.jsonData(), EncodingError);
}

}  // namespace
}  // namespace zolvat

/*
 * Checks how buffered telemetry samples are condensed into a JSON object with one entry per metric
 * that has samples. Samples with chosen values, times and confidences go into a buffer, and the
 * summary is compared partly as a value and partly as encoded text.
 */
#include <gtest/gtest.h>

#include "core/mcp/ZolvatMCPReadPayload.hpp"
#include "core/mcp/ZolvatMCPWireCodec.hpp"

namespace zolvat {
namespace {

using ReadPayloadObject = ZolvatMCPJSONValue::Object;
using Array = ZolvatMCPJSONValue::Array;

// 2023-11-14T22:13:20Z
const Date kBase = Date::fromTimeIntervalSince1970(1700000000.0);

// Times are given as seconds after kBase. The id is random because no expectation depends on it.
TelemetrySample payloadSample(TelemetryMetric metric, double value, double secondsAfterBase, TelemetryProvenance provenance,
                       TelemetryAccuracy accuracy, double confidence) {
    return TelemetrySample::make({.id = UUID::random(),
                                  .metric = metric,
                                  .value = value,
                                  .capturedAt = kBase + secondsAfterBase,
                                  .provenance = provenance,
                                  .accuracy = accuracy,
                                  .confidence = confidence});
}

TEST(ZolvatMCPReadPayloadTests, SummarisesEachMetricWithSamples) {
    TelemetryBuffer buffer;
    // An empty buffer yields an empty object, not entries with a count of zero.
    EXPECT_EQ(ZolvatMCPReadPayload::telemetrySummary(buffer), ZolvatMCPJSONValue(ReadPayloadObject{}));

    // Added out of capture order: the newest capture, not the last added, gives the latest time.
    buffer.append(payloadSample(TelemetryMetric::batteryPercent, 50, 20.0004, TelemetryProvenance::systemCounter,
                         TelemetryAccuracy::systemEstimate, 0.9));
    buffer.append(payloadSample(TelemetryMetric::batteryPercent, 40, 0, TelemetryProvenance::publicAPI,
                         TelemetryAccuracy::notCharacterized, 0.5));
    buffer.append(payloadSample(TelemetryMetric::batteryPercent, 60, 10, TelemetryProvenance::publicAPI,
                         TelemetryAccuracy::systemEstimate, 1));
    buffer.append(payloadSample(TelemetryMetric::cpuTemperature, 71.5, 5, TelemetryProvenance::privilegedSensor,
                         TelemetryAccuracy::sensorReading, 0.75));

    ZolvatMCPJSONValue summary = ZolvatMCPReadPayload::telemetrySummary(buffer);
    ASSERT_TRUE(summary.isObject());
    EXPECT_EQ(summary.asObject().size(), 2u);

    ASSERT_NE(summary.find("batteryPercent"), nullptr);
    ASSERT_NE(summary.find("cpuTemperature"), nullptr);
    const ZolvatMCPJSONValue& battery = *summary.find("batteryPercent");
    // The percentile is interpolated: for 40, 50, 60 the position is 0.95 * 2 = 1.9, which gives
    // 50 + 0.9 * 10 = 59. The tolerance allows for rounding in floating point.
    EXPECT_NEAR(battery.find("p95")->asNumber(), 59, 1e-9);
    // Works on a copy without p95, so that everything else can be compared exactly.
    ReadPayloadObject withoutP95 = battery.asObject();
    withoutP95.erase("p95");
    // Accuracies and provenances list each value once, in alphabetical order, although three
    // samples went in. The capture at 20.0004 s becomes whole milliseconds, 1700000020000, and the
    // lowest confidence, 0.5, comes from the sample of 40.
    EXPECT_EQ(ZolvatMCPJSONValue(withoutP95),
              ZolvatMCPJSONValue(ReadPayloadObject{
                  {"accuracies", Array{"notCharacterized", "systemEstimate"}},
                  {"count", 3},
                  {"latestCapturedAtMilliseconds", 1700000020000LL},
                  {"maximum", 60.0},
                  {"median", 50.0},
                  {"minimum", 40.0},
                  {"minimumConfidence", 0.5},
                  {"provenances", Array{"publicAPI", "systemCounter"}},
                  {"unit", "percent"},
              }));

    // With a single sample, the minimum, median, maximum and p95 all equal its value. Comparing
    // the encoded text also fixes the key order and shows the count and time written as integers.
    EXPECT_EQ(ZolvatMCPWireCodec::encodeJSONValue(*summary.find("cpuTemperature")),
              R"({"accuracies":["sensorReading"],"count":1,"latestCapturedAtMilliseconds":1700000005000,)"
              R"("maximum":71.5,"median":71.5,"minimum":71.5,"minimumConfidence":0.75,"p95":71.5,)"
              R"("provenances":["privilegedSensor"],"unit":"celsius"})");
}

}  // namespace
}  // namespace zolvat

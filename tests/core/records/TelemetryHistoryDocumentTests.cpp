#include "core/records/TelemetryHistoryDocument.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <typeinfo>

namespace zolvat {
namespace {

// Each series as its producer records it: the public API's without a channel, the helper's
// sensors on channels with names to escape, the external meter with its calibration.
TelemetrySample sampleOf(TelemetryMetric metric, int series, double at, std::mt19937& random) {
    std::uniform_real_distribution<double> value(-50, 5000);
    const std::optional<std::string> channel = "rail_" + std::to_string(series);
    const std::optional<std::string> name = "Rail " + std::to_string(series) + " \"die/0\" é\t";
    const TelemetrySample::Reading readings[] = {
        {.id = UUID::random(), .metric = metric, .value = value(random), .capturedAt = Date(at),
         .provenance = TelemetryProvenance::externalMeter, .accuracy = TelemetryAccuracy::externallyCalibrated,
         .confidence = 0.75, .channelIdentifier = channel, .channelName = name, .absoluteUncertainty = 0.05,
         .calibrationReference = std::string(64, 'a')},
        {.id = UUID::random(), .metric = metric, .value = value(random), .capturedAt = Date(at),
         .provenance = TelemetryProvenance::privilegedSensor, .confidence = 0.9, .channelIdentifier = channel,
         .channelName = name},
        {.id = UUID::random(), .metric = metric, .value = std::round(value(random)), .capturedAt = Date(at),
         .provenance = TelemetryProvenance::publicAPI, .confidence = 1},
    };
    for (const TelemetrySample::Reading& reading : readings) {
        try {
            return TelemetrySample::make(reading);
        } catch (const TelemetrySampleError&) {
        }
    }
    throw std::logic_error("no valid reading");
}

// What a decoding gives: the document again, or the error's type and text.
std::string outcomeOf(const std::function<TelemetryBuffer()>& decode) {
    try {
        return "decoded " + encodeJSON(decode());
    } catch (const std::exception& error) {
        return std::string(typeid(error).name()) + ": " + error.what();
    }
}

TEST(TelemetryHistoryDocumentTests, AFullHistoryHasTheBytesOfTheBuffersCodingAndReadsBackAlike) {
    std::mt19937 random(44);
    // Each series' first sample shows its producer; the rest repeat it with their own identifier,
    // value and time (and the last round pushes the oldest out).
    std::vector<TelemetrySample> firsts;
    for (TelemetryMetric metric : kAllTelemetryMetrics) {
        firsts.push_back(sampleOf(metric, static_cast<int>(firsts.size()), 800000000.0, random));
    }
    std::uniform_real_distribution<double> value(-50, 5000);
    TelemetryBuffer full(TelemetryBuffer::standardLimitPerMetric);
    for (std::int64_t round = 0; round <= TelemetryBuffer::standardLimitPerMetric; ++round) {
        for (TelemetrySample sample : firsts) {
            sample.id = UUID::random();
            sample.value = sample.provenance == TelemetryProvenance::publicAPI ? std::round(value(random)) : value(random);
            sample.capturedAt = Date(800000000.0 + 60.25 * static_cast<double>(round));
            full.append(std::move(sample));
        }
    }
    ASSERT_EQ(full.samples.size(), 16u * 2880u);

    const std::string bytes = TelemetryHistoryDocument::encode(full);
    EXPECT_EQ(bytes, encodeJSON(full));
    EXPECT_EQ(TelemetryHistoryDocument::decode(bytes), full);
}

TEST(TelemetryHistoryDocumentTests, RefusesWhatTheBuffersCodingRefusesWithTheSameError) {
    std::mt19937 random(7);
    const std::string good = encodeJSON(sampleOf(TelemetryMetric::cpuPower, 1, 10, random));
    const std::string unsure = R"({"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","metric":"batteryPercent","value":5,)"
                               R"("unit":"percent","capturedAt":1,"provenance":"publicAPI","confidence":1.5})";
    const std::string wrongUnit = R"({"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","metric":"batteryPercent","value":5,)"
                                  R"("unit":"watts","capturedAt":1,"provenance":"publicAPI","confidence":1})";
    const std::string cases[] = {
        "",
        "[]",
        "null",
        "{}",
        R"({"limitPerMetric":3})",
        R"({"limitPerMetric":"3","samples":[]})",
        R"({"limitPerMetric":1.5,"samples":[]})",
        R"({"limitPerMetric":null,"samples":[]})",
        R"({"limitPerMetric":3,"samples":null})",
        R"({"limitPerMetric":3,"samples":{}})",
        R"({"limitPerMetric":3,"samples":[null]})",
        R"({"limitPerMetric":3,"samples":[)" + good + R"(,{"id":"not an id"}]})",
        R"({"limitPerMetric":3,"samples":[)" + good + "," + unsure + "," + wrongUnit + "]}",
        // The document is judged in the Coding's order, whatever the order of its keys.
        R"({"samples":[)" + unsure + R"(],"limitPerMetric":"3"})",
        R"({"samples":[)" + unsure + "]}",
        // A document that is not JSON is refused as such, whatever its samples.
        R"({"limitPerMetric":3,"samples":[)" + unsure + "]",
        R"({"limitPerMetric":3,"samples":[)" + good + "]} trailing",
        // The last of a repeated key is the document's.
        R"({"limitPerMetric":3,"samples":[)" + unsure + "],\"samples\":[" + good + "]}",
        R"({"limitPerMetric":3,"samples":[)" + good + R"(],"samples":"none"})",
        R"({"limitPerMetric":0,"samples":[)" + good + "," + good + "]}",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(outcomeOf([&] { return TelemetryHistoryDocument::decode(text); }),
                  outcomeOf([&] { return decodeJSON<TelemetryBuffer>(text); }))
            << text;
    }
}

}  // namespace
}  // namespace zolvat

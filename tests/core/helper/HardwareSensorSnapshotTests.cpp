/*
 * Checks the sensor snapshot as a value: its unavailable form, its JSON, its equality and the
 * input that its reader refuses. Most tests encode a snapshot and read it back, and the refusals
 * start from hand-written or altered JSON.
 */
#include "core/helper/HardwareSensorSnapshot.hpp"

#include <gtest/gtest.h>

#include "tests/core/sensors/SensorTestSupport.hpp"

namespace zolvat {
namespace {

using sensortest::smcSample;

const Date kSensorSnapshotNow(800'000'000);

TEST(HardwareSensorSnapshotTests, UnavailableSnapshotHasBothBackendsAndNoEnvelopes) {
    auto snapshot = HardwareSensorSnapshot::unavailable(kSensorSnapshotNow);
    // ASSERT stops the test here, so the indexing below cannot run past a shorter list. The order
    // of the probes is part of the contract: powermetrics first, then appleSMC.
    ASSERT_EQ(snapshot.probes.size(), 2u);
    EXPECT_EQ(snapshot.probes[0], (HardwareSensorProbeEvidence{HardwareSensorBackend::powermetrics,
                                                               HardwareSensorProbeState::unavailable, kSensorSnapshotNow, 0, std::nullopt}));
    EXPECT_EQ(snapshot.probes[1].backend, HardwareSensorBackend::appleSMC);
    EXPECT_TRUE(snapshot.samples.empty());
    // Empty optional fields, namely the two hardware envelopes and the source of each probe, are
    // left out of the JSON, while an empty sample list is written as [].
    EXPECT_EQ(encodeJSON(snapshot),
              R"({"samples":[],"probes":[{"backend":"powermetrics","state":"unavailable","observedAt":800000000,)"
              R"("sampleCount":0},{"backend":"appleSMC","state":"unavailable","observedAt":800000000,"sampleCount":0}]})");
    EXPECT_EQ(decodeJSON<HardwareSensorSnapshot>(encodeJSON(snapshot)), snapshot);
}

TEST(HardwareSensorSnapshotTests, FullSnapshotRoundTripsAndOrderMatters) {
    HardwareSensorSnapshot snapshot{
        {smcSample(TelemetryMetric::fanSpeed, "fan.0", 1500, kSensorSnapshotNow),
         smcSample(TelemetryMetric::cpuTemperature, "temperature.cpu.0", 50, kSensorSnapshotNow)},
        {{HardwareSensorBackend::powermetrics, HardwareSensorProbeState::timedOut, kSensorSnapshotNow, 0, std::nullopt},
         {HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified, kSensorSnapshotNow, 2, std::nullopt}},
        FanHardwareEnvelope{"Mac16,1", {{0, 1200, 6000, 1500}}},
        TemperatureHardwareEnvelope{"Mac16,1", {{TemperatureSensorFamily::cpu, 12, {"temperature.cpu.0"}}}},
    };
    EXPECT_EQ(decodeJSON<HardwareSensorSnapshot>(encodeJSON(snapshot)), snapshot);
    // Samples compare as a sequence, so swapping two of them makes an unequal snapshot although
    // the content is the same.
    auto reordered = snapshot;
    std::swap(reordered.samples[0], reordered.samples[1]);
    EXPECT_NE(reordered, snapshot);
}

TEST(HardwareSensorSnapshotTests, ReadingRefusals) {
    // The probes key is required even when there are none to list. By contrast, a null fan
    // envelope reads as absent and an unknown key is skipped.
    EXPECT_THROW(decodeJSON<HardwareSensorSnapshot>(R"({"samples":[]})"), DecodingError);
    auto noFans = decodeJSON<HardwareSensorSnapshot>(R"({"samples":[],"probes":[],"fanHardware":null,"x":1})");
    EXPECT_FALSE(noFans.fanHardware);
    EXPECT_THROW(decodeJSON<HardwareSensorProbeEvidence>(
                     R"({"backend":"appleSMC","state":"Qualified","observedAt":0,"sampleCount":0})"),
                 DecodingError);
    // A count has to be a whole number: 1.5 is refused, not rounded.
    EXPECT_THROW(decodeJSON<HardwareSensorProbeEvidence>(
                     R"({"backend":"appleSMC","state":"qualified","observedAt":0,"sampleCount":1.5})"),
                 DecodingError);

    HardwareSensorSnapshot one{{smcSample(TelemetryMetric::fanSpeed, "fan.0", 1500, kSensorSnapshotNow)}, {}, {}, {}};
    auto json = encodeToJSONValue(one);
    // Starts from a valid sample and spoils only its coded confidence, so nothing else can cause
    // the refusal. The error keeps its own type, TelemetrySampleError, and is not turned into a
    // DecodingError.
    json.asObject().find("samples")->asArray()[0].asObject().set("confidence", 1.5);
    try {
        decodeFromJSONValue<HardwareSensorSnapshot>(json);
        ADD_FAILURE() << "an invalid sample was read";
    } catch (const TelemetrySampleError& error) {
        EXPECT_EQ(error.kind(), TelemetrySampleError::Case::invalidConfidence);
    }
}

}  // namespace
}  // namespace zolvat

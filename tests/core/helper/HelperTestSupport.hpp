#pragma once

// A sensor snapshot that passes the helper protocol's checks at `now`, for the helper tests: the
// twelve CPU and eight GPU channels of Mac16,1 with their envelope, one fan with its envelope,
// and CPU and SoC power, every backend qualified.

#include <vector>

#include "core/helper/HardwareSensorSnapshot.hpp"
#include "tests/core/sensors/SensorTestSupport.hpp"

namespace zolvat::helpertest {

inline TelemetrySample powerSample(TelemetryMetric metric, Date capturedAt) {
    return TelemetrySample::make({.id = UUID::random(),
                                  .metric = metric,
                                  .value = 2.5,
                                  .capturedAt = capturedAt,
                                  .provenance = TelemetryProvenance::systemCounter,
                                  .accuracy = TelemetryAccuracy::systemEstimate,
                                  .confidence = 0.5});
}

inline HardwareSensorSnapshot validSnapshot(Date now) {
    HardwareSensorSnapshot snapshot;
    std::vector<TelemetrySample> temperatures = sensortest::mac16TemperatureSamples(now - 1);
    snapshot.samples = temperatures;
    snapshot.samples.push_back(sensortest::smcSample(TelemetryMetric::fanSpeed, "fan.0", 1800, now - 1));
    snapshot.samples.push_back(powerSample(TelemetryMetric::cpuPower, now - 2));
    snapshot.samples.push_back(powerSample(TelemetryMetric::socPower, now - 2));
    snapshot.probes = {{HardwareSensorBackend::powermetrics, HardwareSensorProbeState::qualified, now - 2, 2, std::nullopt},
                       {HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified, now - 1, 21, std::nullopt}};
    snapshot.fanHardware = FanHardwareEnvelope{"Mac16,1", {{0, 1200, 6000, 1800}}};
    snapshot.temperatureHardware = SMCTemperatureCoveragePolicy::makeEnvelope("Mac16,1", temperatures);
    return snapshot;
}

}  // namespace zolvat::helpertest

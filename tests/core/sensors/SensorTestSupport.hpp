/*
 * Builds telemetry samples with fixed provenance, accuracy and confidence, so that tests vary just
 * the metric, channel, value and time.
 */
#pragma once

// Qualified SMC samples as the sensor qualification produces them, for the sensor tests.

#include <string>
#include <vector>

#include "core/records/TelemetrySample.hpp"

namespace zolvat::sensortest {

inline TelemetrySample smcSample(TelemetryMetric metric, std::string channel, double value, Date capturedAt) {
    // Copied first, because channel is moved into the identifier below and cannot be read
    // afterwards.
    std::string name = channel;
    return TelemetrySample::make({.id = UUID::random(),
                                  .metric = metric,
                                  .value = value,
                                  .capturedAt = capturedAt,
                                  .provenance = TelemetryProvenance::privilegedSensor,
                                  .accuracy = TelemetryAccuracy::sensorReading,
                                  .confidence = 0.75,
                                  .channelIdentifier = std::move(channel),
                                  .channelName = std::move(name)});
}

// One sample per catalog channel of Mac16,1: twelve CPU, then eight GPU.
inline std::vector<TelemetrySample> mac16TemperatureSamples(Date capturedAt, double value = 50) {
    // Tests address samples by position, so the order matters: index 12 is temperature.gpu.0 and
    // the last element is temperature.gpu.7.
    std::vector<TelemetrySample> samples;
    for (int i = 0; i < 12; ++i) {
        samples.push_back(smcSample(TelemetryMetric::cpuTemperature, "temperature.cpu." + std::to_string(i), value + i,
                                    capturedAt));
    }
    // Values start again from the base, so by default cpu.0 and gpu.0 both read 50.
    for (int i = 0; i < 8; ++i) {
        samples.push_back(smcSample(TelemetryMetric::gpuTemperature, "temperature.gpu." + std::to_string(i), value + i,
                                    capturedAt));
    }
    return samples;
}

}  // namespace zolvat::sensortest

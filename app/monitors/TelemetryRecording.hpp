#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/records/TelemetryBuffer.hpp"
#include "core/records/TelemetrySample.hpp"
#include "core/sensors/BatteryChargeEstimation.hpp"

namespace zolvat {

class BatteryMonitoring;
class ThermalMonitoring;

// The application's telemetry history ("telemetry-v1.json").
class TelemetryRecording {
public:
    virtual ~TelemetryRecording() = default;
    // The recorded history; readers never change it.
    virtual const TelemetryBuffer& buffer() const = 0;
    // Read by the recording task before each wait.
    virtual double samplingInterval() const = 0;
    virtual void setSamplingInterval(double seconds) = 0;
    // Starts the sampling task unless one exists.
    virtual void start(BatteryMonitoring& battery, ThermalMonitoring& thermal, double interval) = 0;
    // Cancels and clears the sampling task.
    virtual void cancelRecording() = 0;
    virtual void appendSamples(const std::vector<TelemetrySample>& samples) = 0;
    virtual void appendSample(const TelemetrySample& sample) = 0;
    // A failure keeps the buffer in memory and sets the recorder's own warning.
    virtual void save() = 0;
    // Disk first: true once the empty archive is written; a failure leaves file and samples as
    // they were.
    virtual bool clearHistory() = 0;
    // Why the history could not be kept on disk; none while it is.
    virtual const std::optional<std::string>& persistenceWarning() const = 0;
    // From the recorded percent and charging samples of the same capture times; none when the
    // estimator refuses them.
    virtual std::optional<BatteryChargeEstimate> chargeEstimate() const = 0;
};

}  // namespace zolvat

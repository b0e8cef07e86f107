#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

// The application's client of the privileged helper suite.
class HardwareHelperManaging {
public:
    using SampleHandler = std::function<void(const std::vector<TelemetrySample>&)>;

    virtual ~HardwareHelperManaging() = default;
    virtual double samplingInterval() const = 0;
    virtual void setSamplingInterval(double seconds) = 0;
    // The latest capability matrix known to the manager.
    virtual const HardwareHelperCapabilities& capabilities() const = 0;
    virtual void refreshSuiteStatus() = 0;
    virtual void recordDisplayProbe(int readableCount, int controlledCount, bool topologyChanged) = 0;
    // Keeps the handler, sets the interval (at least 15 s) and restarts the sampling task.
    virtual void startSampling(SampleHandler handler, double interval) = 0;
    virtual void stop() = 0;

    // The secure-suite diagnostic snapshot as pretty JSON text; none while no snapshot exists.
    virtual std::optional<std::string> diagnosticJSON() const { return std::nullopt; }
    // The current qualification session as an attempt report generated at `now`, as pretty JSON
    // text; none while there is no session or it does not validate.
    virtual std::optional<std::string> qualificationAttemptJSON(Date /*now*/) const { return std::nullopt; }
};

}  // namespace zolvat

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/hardware/HardwareHelperLifecycleState.hpp"
#include "base/Date.hpp"
#include "base/Observable.hpp"
#include "core/fan/FanHardwareEnvelope.hpp"
#include "core/helper/HardwareSensorProbePresentation.hpp"
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"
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

    // ---- What the menu bar and the energy view show ----
    virtual const Observable<HardwareHelperLifecycleState>& state() const = 0;
    virtual const Observable<std::optional<FanHardwareEnvelope>>& fanHardware() const = 0;
    virtual const Observable<std::vector<TemperatureSensorAggregate>>& temperatureAggregates() const = 0;
    // Why the last sensor read failed; its capability claims were revoked.
    virtual const Observable<std::optional<std::string>>& lastSensorError() const = 0;
    virtual const Observable<std::optional<Date>>& lastSampleAt() const = 0;
    virtual const Observable<bool>& isQualifyingSensors() const = 0;
    virtual FanGuardianConnectionStatus guardianStatus(Date now) const = 0;
    // One presentation per probe, appleSMC before powermetrics.
    virtual std::vector<HardwareSensorProbePresentation> sensorProbePresentations(Date now) const = 0;
    // One sensor qualification pass against the helper; returns at once.
    virtual void qualifySensors() = 0;
};

}  // namespace zolvat

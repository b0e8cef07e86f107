#pragma once

// Privileged sensor sampling: snapshots from the helper taken into the suite's sensor state and
// handed to the telemetry recorder, on a loop whose pause follows the energy profile.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/hardware/HardwareHelperLifecycleState.hpp"
#include "app/hardware/HardwareHelperManaging.hpp"
#include "app/hardware/OwnerLifetime.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/fan/FanHardwareEnvelope.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"
#include "core/qualification/InProcessTopology.hpp"
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"

namespace zolvat {

class HardwareHelperTransport;

class HardwareSensorSampler {
public:
    using SampleHandler = HardwareHelperManaging::SampleHandler;
    using MetricCounts = std::map<TelemetryMetric, std::int64_t>;

    // The manager's sensor fields; the sampler writes them, apart from the display row of
    // `capabilities`, which it carries over.
    struct Evidence {
        Observable<HardwareHelperCapabilities>& capabilities;
        Observable<double>& samplingInterval;
        Observable<std::optional<Date>>& lastSampleAt;
        Observable<std::optional<std::string>>& lastSensorError;
        Observable<std::vector<HardwareSensorProbeEvidence>>& sensorProbes;
        Observable<std::optional<FanHardwareEnvelope>>& fanHardware;
        Observable<std::optional<TemperatureHardwareEnvelope>>& temperatureHardware;
        Observable<std::vector<TemperatureSensorAggregate>>& temperatureAggregates;
        Observable<MetricCounts>& latestPrivilegedMetricCounts;
        Observable<bool>& isQualifyingSensors;
        Observable<bool>& isSamplingSensors;
    };
    // What decides whether a pass may start.
    struct Admission {
        const Observable<HardwareHelperLifecycleState>& state;
        const Observable<bool>& secureSuiteReadOnlyAdmitted;
    };
    // What a pass asks of the qualification session and the diagnostics.
    class Host {
    public:
        virtual bool isQualificationSessionCollecting() const = 0;
        // False when a snapshot's topology cannot be kept: it has none, or a collecting session
        // fixed another one (the session has then failed).
        virtual bool admitSensorTopology(const std::optional<InProcessSensorTopology>& topology) = 0;
        virtual void refreshDiagnostics() = 0;

    protected:
        ~Host() = default;
    };

    HardwareSensorSampler(MainLoop& loop, const HardwareHelperTransport& transport, Host& host, Admission admission,
                          Evidence evidence);

    // At least 15 s.
    void setSamplingInterval(double seconds);
    // Keeps the handler, sets the interval and restarts the loop; the first pass runs at once.
    void start(SampleHandler handler, double interval);
    // Ends the loop (a pass in flight schedules nothing) and drops the handler.
    void stop();

    // One pass: asks the helper for a snapshot and takes it into the sensor state. `done` hears
    // whether a snapshot was accepted; a pass that cannot start answers false at once.
    void sampleSensors(std::function<void(bool accepted)> done = {});
    // An immediate pass for the cockpit and the settings, when nothing else is sampling.
    void qualifySensors();
    // Drops privileged sensor evidence that is past its freshness window.
    void expireStaleSensorEvidence(Date now);
    // Forgets the envelopes and aggregates and every privileged capability claim.
    void discardSensorEvidence();
    // Forgets, besides, what the probes of a suite that is gone found.
    void forgetProbes();

private:
    bool isHealthy() const { return admission_.state.value().is<HardwareHelperLifecycleState::Healthy>(); }
    void runLoop(std::uint64_t generation);
    // False when the snapshot's topology fails the pass.
    bool acceptSnapshot(const HardwareSensorSnapshot& snapshot);
    void failPass(const std::string& message);

    MainLoop& loop_;
    const HardwareHelperTransport& transport_;
    Host& host_;
    Admission admission_;
    Evidence evidence_;
    SampleHandler sampleHandler_;
    Timer samplingTask_;
    // Bumped by every start and stop, so a pass in flight of an ended loop schedules nothing.
    std::uint64_t samplingGeneration_ = 0;
    OwnerLifetime lifetime_;
};

}  // namespace zolvat

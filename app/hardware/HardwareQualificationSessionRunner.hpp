#pragma once

// The repeated qualification session: five read-only passes bound to the same running services,
// one receipt each, judged by the session policy; and the session's two documents.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/hardware/OwnerLifetime.hpp"
#include "app/hardware/HardwareServiceHandshake.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "base/UUID.hpp"
#include "core/fan/FanHardwareEnvelope.hpp"
#include "core/helper/HardwareHelperDiagnostics.hpp"
#include "core/qualification/HardwareQualificationReceipt.hpp"
#include "core/qualification/HardwareQualificationSession.hpp"
#include "core/qualification/InProcessTopology.hpp"
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"

namespace zolvat {

class HardwareQualificationSessionRunner {
public:
    // The helper's and the guardian's instance identifiers.
    using ServiceInstancePair = std::pair<UUID, UUID>;
    using MetricCounts = std::map<TelemetryMetric, std::int64_t>;
    using Transform = std::function<HardwareQualificationSession(const HardwareQualificationSession&, Date)>;

    // The manager's fields of the session.
    struct Session {
        Observable<std::optional<HardwareQualificationSession>>& qualificationSession;
        Observable<std::optional<InProcessSensorTopology>>& qualificationSensorTopology;
        Observable<std::optional<ServiceInstancePair>>& qualificationServiceInstances;
    };
    // What a receipt records of the suite's state.
    struct Readings {
        const Observable<std::optional<HardwareHelperDiagnosticSnapshot>>& diagnosticSnapshot;
        const Observable<HardwareHelperCapabilities>& capabilities;
        const Observable<std::vector<HardwareSensorProbeEvidence>>& sensorProbes;
        const Observable<std::optional<TemperatureHardwareEnvelope>>& temperatureHardware;
        const Observable<std::optional<FanHardwareEnvelope>>& fanHardware;
        const Observable<MetricCounts>& latestPrivilegedMetricCounts;
        const Observable<int>& readableDisplayCount;
        const Observable<int>& controlledDisplayCount;
    };
    // What a pass runs elsewhere in the suite.
    class Host {
    public:
        virtual void captureServiceInstances(HardwareServiceHandshake::InstanceCapture done) = 0;
        virtual void sampleSensors(std::function<void(bool accepted)> done) = 0;
        // The stored snapshot's identities with everything else inspected afresh at `at`.
        virtual HardwareHelperDiagnosticSnapshot rediagnose(const HardwareHelperDiagnosticSnapshot& stored,
                                                           Date at) const = 0;
        virtual void refreshDiagnostics() = 0;

    protected:
        ~Host() = default;
    };

    HardwareQualificationSessionRunner(MainLoop& loop, Host& host, HardwareServiceHandshake::SystemString systemString,
                                       Session session, Readings readings);

    bool isCollecting() const;
    // Stops the passes of any earlier session and forgets its topology; the session stays.
    void cancelPasses();
    // A new collecting session bound to these services; its first pass runs at once.
    void start(ServiceInstancePair instances);
    // A collecting session ends as `transform` makes it; any other session stays as it is.
    void finish(const Transform& transform);
    void interrupt(HardwareQualificationSessionInterruption interruption);
    void fail(HardwareQualificationSessionFailure failure);
    // False, after failing a collecting session, when a snapshot's topology cannot be kept: it has
    // none, or the session's first pass fixed another one.
    bool admitSensorTopology(const std::optional<InProcessSensorTopology>& topology);

    // The receipt of one pass; none without a diagnostic snapshot or a readable model.
    std::optional<HardwareQualificationReceipt> makeReceipt(Date at) const;
    // The qualified session's document; none for any other session.
    std::optional<std::string> sessionJSON() const;
    std::optional<std::string> attemptJSON(Date generatedAt) const;

private:
    void runPass(std::uint64_t generation, int pass);
    void failPasses(HardwareQualificationSessionFailure failure);
    void endPasses();
    Date now() const { return loop_.clock().now(); }

    MainLoop& loop_;
    Host& host_;
    HardwareServiceHandshake::SystemString systemString_;
    Session session_;
    Readings readings_;
    Timer passTask_;
    // Bumped whenever the passes end, so a pass in flight of an ended task does nothing.
    std::uint64_t generation_ = 0;
    OwnerLifetime lifetime_;
};

}  // namespace zolvat

#include "core/helper/HardwareSensorSnapshot.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 2> kBackendNames{"powermetrics", "appleSMC"};
// The names stand in the enumerators' declaration order, so a new state needs its name at the same
// position. Raising the size without adding a name would leave an empty text at the end.
constexpr std::array<std::string_view, 8> kProbeStateNames{
    "qualified",     "unsupportedHardware", "unavailable",         "executionFailed",
    "timedOut",      "invalidPayload",      "qualificationFailed", "integrityRejected",
};

// Encode and decode below both go through this table, so a field added to the struct is carried
// only once it is listed here.
const auto kProbeFields = recordFields<HardwareSensorProbeEvidence>(
    field("backend", &HardwareSensorProbeEvidence::backend), field("state", &HardwareSensorProbeEvidence::state),
    field("observedAt", &HardwareSensorProbeEvidence::observedAt),
    field("sampleCount", &HardwareSensorProbeEvidence::sampleCount),
    field("source", &HardwareSensorProbeEvidence::source));

const auto kSensorSnapshotFields = recordFields<HardwareSensorSnapshot>(
    field("samples", &HardwareSensorSnapshot::samples), field("probes", &HardwareSensorSnapshot::probes),
    field("fanHardware", &HardwareSensorSnapshot::fanHardware),
    field("temperatureHardware", &HardwareSensorSnapshot::temperatureHardware));

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareSensorBackend, kBackendNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareSensorBackend)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareSensorProbeState, kProbeStateNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareSensorProbeState)

bool yieldsMetric(HardwareSensorBackend backend, TelemetryMetric metric) {
    // The two sets are disjoint, so a metric belongs to at most one backend: fanSpeed is true for
    // appleSMC and false for powermetrics.
    switch (backend) {
        case HardwareSensorBackend::powermetrics:
            return metric == TelemetryMetric::cpuPower || metric == TelemetryMetric::gpuPower ||
                   metric == TelemetryMetric::anePower || metric == TelemetryMetric::socPower;
        case HardwareSensorBackend::appleSMC:
            return metric == TelemetryMetric::cpuTemperature || metric == TelemetryMetric::gpuTemperature ||
                   metric == TelemetryMetric::fanSpeed;
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can warn
    // when a new backend is left out.
    return false;
}

// The comparison is by characters and exact: "hwmon" fits appleSMC but not powermetrics, and an
// empty source fits neither.
bool isSourceOf(HardwareSensorBackend backend, std::string_view source) {
    switch (backend) {
        case HardwareSensorBackend::powermetrics: return source == HardwareSensorSource::rapl;
        case HardwareSensorBackend::appleSMC:
            return source == HardwareSensorSource::applesmc || source == HardwareSensorSource::hwmon;
    }
    return false;
}

std::optional<std::string> standInSource(const std::vector<HardwareSensorProbeEvidence>& probes,
                                         HardwareSensorBackend backend) {
    for (const auto& probe : probes) {
        // The first probe of the backend settles the answer even when it has no source; a later
        // duplicate is not looked at.
        if (probe.backend == backend) return probe.source;
    }
    return std::nullopt;
}

bool hwmonStandsInForSMC(const std::vector<HardwareSensorProbeEvidence>& probes) {
    // An absent source is unequal to a filled optional, so a missing probe and the Mac's own
    // source both give false, as does "applesmc".
    return standInSource(probes, HardwareSensorBackend::appleSMC) == std::optional<std::string>(HardwareSensorSource::hwmon);
}

HardwareSensorSnapshot HardwareSensorSnapshot::unavailable(Date at) {
    HardwareSensorSnapshot snapshot;
    for (HardwareSensorBackend backend : allHardwareSensorBackends) {
        // Each backend gets its own entry with the same time, so a reader finds a stated result
        // and not a gap.
        snapshot.probes.push_back({backend, HardwareSensorProbeState::unavailable, at, 0, std::nullopt});
    }
    return snapshot;
}

void Coding<HardwareSensorProbeEvidence>::encode(Encoder& encoder, const HardwareSensorProbeEvidence& value) {
    kProbeFields.encode(encoder, value);
}
HardwareSensorProbeEvidence Coding<HardwareSensorProbeEvidence>::decode(const Decoder& decoder) {
    return kProbeFields.decode(decoder);
}

void Coding<HardwareSensorSnapshot>::encode(Encoder& encoder, const HardwareSensorSnapshot& value) {
    kSensorSnapshotFields.encode(encoder, value);
}
HardwareSensorSnapshot Coding<HardwareSensorSnapshot>::decode(const Decoder& decoder) {
    return kSensorSnapshotFields.decode(decoder);
}

}  // namespace zolvat

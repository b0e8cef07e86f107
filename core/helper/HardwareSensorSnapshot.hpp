#pragma once

// What the hardware helper answers to a sensor request: the privileged samples, how each sensor
// backend's pass ended, and the envelopes the samples were qualified against. Plain values; the
// protocol validator holds them to their bounds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/fan/FanHardwareEnvelope.hpp"
#include "core/records/TelemetrySample.hpp"
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"

namespace zolvat {

enum class HardwareSensorBackend { powermetrics, appleSMC };

inline constexpr std::array<HardwareSensorBackend, 2> allHardwareSensorBackends = {HardwareSensorBackend::powermetrics,
                                                                                  HardwareSensorBackend::appleSMC};

enum class HardwareSensorProbeState {
    qualified,
    unsupportedHardware,
    unavailable,
    executionFailed,
    timedOut,
    invalidPayload,
    qualificationFailed,
    integrityRejected,
};

ZOLVAT_DECLARE_ENUM_TEXT(HardwareSensorBackend)
ZOLVAT_DECLARE_ENUM_TEXT(HardwareSensorProbeState)

// The metrics a backend yields: powermetrics the CPU, GPU, ANE and SoC power; the SMC the CPU and
// GPU temperatures and fan speeds.
bool yieldsMetric(HardwareSensorBackend backend, TelemetryMetric metric);

// The sources that stand in for a backend on Linux: for the SMC, the SMC itself through the
// kernel's applesmc driver or, without one, the hwmon sensors (which no SMC key catalog covers,
// so the helper describes their channels itself: HwmonChannelRecords); for powermetrics, the RAPL
// energy counters.
namespace HardwareSensorSource {
inline constexpr const char* applesmc = "applesmc";
inline constexpr const char* hwmon = "hwmon";
inline constexpr const char* rapl = "intel-rapl";
}  // namespace HardwareSensorSource

// Whether `source` may stand in for `backend`.
bool isSourceOf(HardwareSensorBackend backend, std::string_view source);

struct HardwareSensorProbeEvidence {
    HardwareSensorBackend backend = HardwareSensorBackend::powermetrics;
    HardwareSensorProbeState state = HardwareSensorProbeState::unavailable;
    Date observedAt;
    // Samples this pass contributed to the snapshot; 0 unless qualified.
    std::int64_t sampleCount = 0;
    // What was read when it is not the Mac's own source; absent for the Mac's.
    std::optional<std::string> source;

    bool operator==(const HardwareSensorProbeEvidence&) const = default;
};

// What stood in for `backend` in these probes ("hwmon", "intel-rapl"); none for the Mac's own source
// or a backend without a probe.
std::optional<std::string> standInSource(const std::vector<HardwareSensorProbeEvidence>& probes,
                                         HardwareSensorBackend backend);

// Whether hwmon sensors stood in for the SMC in these probes: their figures are then hwmon's, and
// a text naming the SMC as their source would not be true.
bool hwmonStandsInForSMC(const std::vector<HardwareSensorProbeEvidence>& probes);

struct HardwareSensorSnapshot {
    std::vector<TelemetrySample> samples;
    std::vector<HardwareSensorProbeEvidence> probes;
    std::optional<FanHardwareEnvelope> fanHardware;
    std::optional<TemperatureHardwareEnvelope> temperatureHardware;

    // A helper that could read nothing: both backends unavailable, no samples, no envelopes.
    static HardwareSensorSnapshot unavailable(Date at);

    bool operator==(const HardwareSensorSnapshot&) const = default;
};

ZOLVAT_DECLARE_CODING(HardwareSensorBackend)
ZOLVAT_DECLARE_CODING(HardwareSensorProbeState)
ZOLVAT_DECLARE_CODING(HardwareSensorProbeEvidence)
// Reading a sample runs its checks again; a refused sample fails the whole snapshot.
ZOLVAT_DECLARE_CODING(HardwareSensorSnapshot)

}  // namespace zolvat

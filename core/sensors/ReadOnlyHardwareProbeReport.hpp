#pragma once

// A shareable statement of what the hardware helper could read on this Mac, built from one sensor
// snapshot that passes the live response check, without a single measured value: which backends
// answered and how, how many samples of each metric, how many fans, and how many temperature
// channels were expected and qualified.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"
#include "core/records/TelemetrySample.hpp"
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"

namespace zolvat {

struct ReadOnlyHardwareProbeMetricCount {
    TelemetryMetric metric = TelemetryMetric::cpuTemperature;
    std::int64_t count = 0;

    bool operator==(const ReadOnlyHardwareProbeMetricCount&) const = default;
};

struct ReadOnlyHardwareProbeTemperatureCoverage {
    TemperatureSensorFamily family = TemperatureSensorFamily::cpu;
    std::int64_t expectedChannelCount = 0;
    std::int64_t qualifiedChannelCount = 0;

    bool operator==(const ReadOnlyHardwareProbeTemperatureCoverage&) const = default;
};

struct ReadOnlyHardwareProbeReport {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    Date generatedAt;
    std::string modelIdentifier;
    std::string operatingSystemBuild;
    std::string helperBuild;
    std::vector<HardwareSensorProbeEvidence> probes;
    std::vector<ReadOnlyHardwareProbeMetricCount> metricCounts;
    std::int64_t fanCount = 0;
    std::vector<ReadOnlyHardwareProbeTemperatureCoverage> temperatureCoverage;
    bool containsMeasurementValues = false;
    bool signedInstalledRoundTrip = false;
    bool canAuthorizeControl = false;

    bool operator==(const ReadOnlyHardwareProbeReport&) const = default;
};

class ReadOnlyHardwareProbeReportError : public CaseError<ReadOnlyHardwareProbeReportError> {
public:
    ZOLVAT_ERROR_CASES(invalidModelIdentifier, invalidOperatingSystemBuild, invalidHelperBuild, invalidSnapshot)
    using CaseError::CaseError;
};

namespace ReadOnlyHardwareProbeReportBuilder {

// Checks the three identity texts, then the snapshot as a live `readSensors` reply received at
// `generatedAt`; throws ReadOnlyHardwareProbeReportError for the first that fails.
ReadOnlyHardwareProbeReport make(const HardwareSensorSnapshot& snapshot, std::string_view modelIdentifier,
                                 std::string_view operatingSystemBuild, std::string_view helperBuild, Date generatedAt);

}  // namespace ReadOnlyHardwareProbeReportBuilder

namespace ReadOnlyHardwareProbeReportEncoder {

// The report's JSON text: ISO-8601 dates to the whole second, pretty printed, sorted keys, "/"
// unescaped. Passes on the writer's error.
std::string encode(const ReadOnlyHardwareProbeReport& report);

}  // namespace ReadOnlyHardwareProbeReportEncoder

ZOLVAT_DECLARE_CODING(ReadOnlyHardwareProbeMetricCount)
ZOLVAT_DECLARE_CODING(ReadOnlyHardwareProbeTemperatureCoverage)
// Every key required, unknown keys ignored, no rule applied.
ZOLVAT_DECLARE_CODING(ReadOnlyHardwareProbeReport)

}  // namespace zolvat

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

// One point of the cumulative energy timeline.
struct EnergyIntegrationPoint {
    Date capturedAt;
    double wattHours = 0;  // from the start of the series; never decreases, not reset at a gap
    std::int64_t segmentIndex = 0;  // gaps skipped before this point's segment

    // "0:600.0": the segment index and the capture time in seconds since 2001, shortest form.
    std::string id() const;

    bool operator==(const EnergyIntegrationPoint&) const = default;
};

// Energy integrated from the power samples of one metric.
struct EnergyEstimate {
    TelemetryMetric metric = TelemetryMetric::systemPower;
    double wattHours = 0;
    double integratedDuration = 0;  // seconds covered by accepted intervals
    double observationSpan = 0;     // seconds from the earliest to the latest sample
    double coverageFraction = 0;
    std::int64_t acceptedSegmentCount = 0;
    std::int64_t skippedGapCount = 0;
    double confidence = 0;  // the lowest of the series
    TelemetryAccuracy accuracy = TelemetryAccuracy::notCharacterized;
    TelemetryProvenance provenance = TelemetryProvenance::publicAPI;
    std::optional<double> absoluteUncertaintyWattHours;  // externally calibrated series only
    std::optional<std::string> calibrationReference;
    std::vector<EnergyIntegrationPoint> timeline;  // oldest first

    bool operator==(const EnergyEstimate&) const = default;
};

class EnergyIntegrationError : public CaseError<EnergyIntegrationError> {
public:
    ZOLVAT_ERROR_CASES(
        invalidMaximumGap,
        insufficientSamples,
        incompatibleMetric,
        inconsistentSeries,
        duplicateTimestamp,
        invalidPower)
    static constexpr std::string_view textPrefix = "EnergyIntegrationError.";
    using CaseError::CaseError;
};

namespace EnergyIntegrationPolicy {

inline constexpr double defaultMaximumGap = 600;

// Trapezoidal integration of one power series in watt-hours. Intervals longer than
// `maximumGap` are left out and counted, never bridged. Throws EnergyIntegrationError.
EnergyEstimate integrate(const std::vector<TelemetrySample>& samples, double maximumGap);

}  // namespace EnergyIntegrationPolicy

ZOLVAT_DECLARE_CODING(EnergyIntegrationPoint)
ZOLVAT_DECLARE_CODING(EnergyEstimate)

}  // namespace zolvat

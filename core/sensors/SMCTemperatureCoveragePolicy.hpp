#pragma once

// How far a set of qualified SMC temperature samples covers the sensors the Mac model is known to
// have, per family; and the per-family summary of a consistent set. Samples of hwmon's channels
// (which no catalog lists) cover exactly the channels read, and only the families they have.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

enum class TemperatureSensorFamily { cpu, gpu };

inline constexpr std::array<TemperatureSensorFamily, 2> allTemperatureSensorFamilies = {TemperatureSensorFamily::cpu,
                                                                                       TemperatureSensorFamily::gpu};

ZOLVAT_DECLARE_ENUM_TEXT(TemperatureSensorFamily)
TelemetryMetric metric(TemperatureSensorFamily family);

struct TemperatureSensorCoverage {
    TemperatureSensorFamily family = TemperatureSensorFamily::cpu;
    std::int64_t expectedChannelCount = 0;
    std::vector<std::string> qualifiedChannelIdentifiers;

    std::int64_t qualifiedChannelCount() const { return static_cast<std::int64_t>(qualifiedChannelIdentifiers.size()); }
    bool operator==(const TemperatureSensorCoverage&) const = default;
};

struct TemperatureHardwareEnvelope {
    std::string modelIdentifier;
    std::vector<TemperatureSensorCoverage> coverage;

    bool operator==(const TemperatureHardwareEnvelope&) const = default;
};

struct TemperatureSensorAggregate {
    TemperatureSensorFamily family = TemperatureSensorFamily::cpu;
    double observedSensorAverageCelsius = 0;
    double observedSensorMaximumCelsius = 0;
    std::int64_t qualifiedChannelCount = 0;
    std::int64_t expectedChannelCount = 0;
    Date observedAt;

    bool operator==(const TemperatureSensorAggregate&) const = default;
};

class SMCTemperatureCoverageError : public CaseError<SMCTemperatureCoverageError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedModel, noQualifiedSamples, unexpectedMetric, missingOrDuplicateChannel, unknownChannel,
                       inconsistentCaptureWindow, incompleteCoverage, inconsistentEnvelope)
    static constexpr std::string_view textPrefix = "SMCTemperatureCoverageError.";
    using CaseError::CaseError;
};

namespace SMCTemperatureCoveragePolicy {

// The greatest distance between the earliest and the latest capture of one envelope's samples.
inline constexpr double maximumCaptureSkew = 1.0;

// Callers pass temperature samples only; the checks run in a fixed order and the first failure is thrown.
TemperatureHardwareEnvelope makeEnvelope(std::string_view modelIdentifier, const std::vector<TelemetrySample>& samples);
// The envelope must be exactly the one the samples produce.
void validate(const TemperatureHardwareEnvelope& envelope, const std::vector<TelemetrySample>& samples);
// As `validate`, and every family fully covered.
void validateComplete(const TemperatureHardwareEnvelope& envelope, const std::vector<TelemetrySample>& samples);
// One aggregate per family that has samples, in coverage order.
std::vector<TemperatureSensorAggregate> aggregates(const TemperatureHardwareEnvelope& envelope,
                                                   const std::vector<TelemetrySample>& samples);

}  // namespace SMCTemperatureCoveragePolicy

ZOLVAT_DECLARE_CODING(TemperatureSensorFamily)
ZOLVAT_DECLARE_CODING(TemperatureSensorCoverage)
ZOLVAT_DECLARE_CODING(TemperatureHardwareEnvelope)

}  // namespace zolvat

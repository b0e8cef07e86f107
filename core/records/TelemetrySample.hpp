#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"

namespace zolvat {

class JSONStreamWriter;

enum class TelemetryUnit { percent, level, boolean, celsius, revolutionsPerMinute, watts, volts, amperes };

enum class TelemetryMetric {
    batteryPercent,
    batteryVoltage,
    batteryCurrent,
    batteryPower,
    isCharging,
    thermalPressure,
    lowPowerMode,
    powerSource,
    cpuTemperature,
    gpuTemperature,
    fanSpeed,
    cpuPower,
    gpuPower,
    anePower,
    socPower,
    systemPower,
};

enum class TelemetryProvenance { publicAPI, privilegedSensor, systemCounter, externalMeter };

enum class TelemetryAccuracy { notCharacterized, systemEstimate, sensorReading, externallyCalibrated };

// Every case, in declaration order.
inline constexpr TelemetryMetric kAllTelemetryMetrics[] = {
    TelemetryMetric::batteryPercent, TelemetryMetric::batteryVoltage, TelemetryMetric::batteryCurrent,
    TelemetryMetric::batteryPower,   TelemetryMetric::isCharging,     TelemetryMetric::thermalPressure,
    TelemetryMetric::lowPowerMode,   TelemetryMetric::powerSource,    TelemetryMetric::cpuTemperature,
    TelemetryMetric::gpuTemperature, TelemetryMetric::fanSpeed,       TelemetryMetric::cpuPower,
    TelemetryMetric::gpuPower,       TelemetryMetric::anePower,       TelemetryMetric::socPower,
    TelemetryMetric::systemPower,
};

ZOLVAT_DECLARE_ENUM_TEXT(TelemetryMetric)
ZOLVAT_DECLARE_ENUM_TEXT(TelemetryUnit)
ZOLVAT_DECLARE_ENUM_TEXT(TelemetryProvenance)
ZOLVAT_DECLARE_ENUM_TEXT(TelemetryAccuracy)

// The one unit a metric's samples are measured in.
TelemetryUnit unit(TelemetryMetric metric);
// The claim a provenance makes when its producer names none.
TelemetryAccuracy defaultAccuracy(TelemetryProvenance provenance);

class TelemetrySampleError : public CaseError<TelemetrySampleError> {
public:
    ZOLVAT_ERROR_CASES(incompatibleUnit, invalidConfidence, nonFiniteValue, invalidAccuracyClaim, invalidChannel,
                       invalidMeasurementEvidence)
    static constexpr std::string_view textPrefix = "TelemetrySampleError.";
    using CaseError::CaseError;
};

// One measured value with what is needed to judge it. Build it through `make`, which every
// producer and the decoder share, so every sample anyone holds is valid.
struct TelemetrySample {
    UUID id;
    TelemetryMetric metric = TelemetryMetric::batteryPercent;
    double value = 0;
    TelemetryUnit unit = TelemetryUnit::percent;
    Date capturedAt;
    TelemetryProvenance provenance = TelemetryProvenance::publicAPI;
    double confidence = 1;
    TelemetryAccuracy accuracy = TelemetryAccuracy::notCharacterized;
    std::optional<std::string> channelIdentifier;
    std::optional<std::string> channelName;
    std::optional<double> absoluteUncertainty;
    std::optional<std::string> calibrationReference;

    // What a producer states about one measurement, named field by field. An absent unit is the
    // metric's own, an absent accuracy the provenance's default.
    struct Reading {
        UUID id{};
        TelemetryMetric metric = TelemetryMetric::batteryPercent;
        double value = 0;
        std::optional<TelemetryUnit> unit = std::nullopt;
        Date capturedAt{};
        TelemetryProvenance provenance = TelemetryProvenance::publicAPI;
        std::optional<TelemetryAccuracy> accuracy = std::nullopt;
        double confidence = 1;
        std::optional<std::string> channelIdentifier = std::nullopt;
        std::optional<std::string> channelName = std::nullopt;
        std::optional<double> absoluteUncertainty = std::nullopt;
        std::optional<std::string> calibrationReference = std::nullopt;
    };

    // Throws TelemetrySampleError for the first rule the reading breaks.
    static TelemetrySample make(Reading reading);

    static bool isAccuracyClaimValid(TelemetryAccuracy accuracy, TelemetryProvenance provenance,
                                     TelemetryMetric metric);
    static bool isChannelValid(const std::optional<std::string>& channelIdentifier,
                               const std::optional<std::string>& channelName);

    bool operator==(const TelemetrySample&) const = default;
};

ZOLVAT_DECLARE_RAW_TEXT_CODING(TelemetryMetric)
ZOLVAT_DECLARE_RAW_TEXT_CODING(TelemetryUnit)
ZOLVAT_DECLARE_RAW_TEXT_CODING(TelemetryProvenance)
ZOLVAT_DECLARE_RAW_TEXT_CODING(TelemetryAccuracy)
// Decoding runs the checks of `make` and throws its TelemetrySampleError.
ZOLVAT_DECLARE_CODING(TelemetrySample)

// The sample's JSON form written straight into a document, as its Coding encodes it with
// `encoder`'s options.
void writeJSON(JSONStreamWriter& writer, const Encoder& encoder, const TelemetrySample& sample);

}  // namespace zolvat

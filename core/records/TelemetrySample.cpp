/*
 * Turns a producer's reading or a stored record into a checked sample, and writes samples back out
 * as JSON. Both ways in meet in `make`, which tests value and confidence, settles unit and
 * accuracy from the metric and provenance, then tests the channel and the calibration evidence,
 * throwing at the first failure. The decoder only gathers fields and hands them to `make`, so a
 * stored sample passes the same checks as a new one. Both ways out, the Encoder and the streaming
 * writer, share one table of fields.
 */
#include "core/records/TelemetrySample.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "base/RecordCoding.hpp"
#include "base/Unicode.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

// The names in this table and the three below stand in the order the header declares the
// enumerators, so both must change together. The array sizes are written out: a name too many
// fails to compile, but one too few leaves an empty name at the end.
constexpr std::array<std::string_view, 16> kMetricNames = {
    "batteryPercent", "batteryVoltage", "batteryCurrent", "batteryPower", "isCharging", "thermalPressure",
    "lowPowerMode",   "powerSource",    "cpuTemperature", "gpuTemperature", "fanSpeed", "cpuPower",
    "gpuPower",       "anePower",       "socPower",       "systemPower",
};
constexpr std::array<std::string_view, 8> kUnitNames = {
    "percent", "level", "boolean", "celsius", "revolutionsPerMinute", "watts", "volts", "amperes",
};
constexpr std::array<std::string_view, 4> kProvenanceNames = {
    "publicAPI", "privilegedSensor", "systemCounter", "externalMeter",
};
constexpr std::array<std::string_view, 4> kAccuracyNames = {
    "notCharacterized", "systemEstimate", "sensorReading", "externallyCalibrated",
};

// These are the same six metrics that `unit` gives in watts. Voltage and current are left out, so
// the system counter rule in `isAccuracyClaimValid` does not bind them. A new power metric falls
// into `default` unless it is added here too.
bool isPowerSampleMetric(TelemetryMetric metric) {
    switch (metric) {
        case TelemetryMetric::batteryPower:
        case TelemetryMetric::cpuPower:
        case TelemetryMetric::gpuPower:
        case TelemetryMetric::anePower:
        case TelemetryMetric::socPower:
        case TelemetryMetric::systemPower: return true;
        default: return false;
    }
}

// The identifier is limited in bytes and the name in characters, so a name outside ASCII may take
// more than 80 bytes.
constexpr std::size_t kMaximumChannelIdentifierBytes = 64;
constexpr std::size_t kMaximumChannelNameCharacters = 80;
constexpr std::size_t kCalibrationReferenceBytes = 64;

// Evidence and claim must come together: an externally calibrated sample needs both the
// uncertainty and the reference, and under any other claim either one alone makes the sample
// invalid.
bool hasValidMeasurementEvidence(TelemetryAccuracy accuracy, TelemetryProvenance provenance,
                                 const std::optional<double>& absoluteUncertainty,
                                 const std::optional<std::string>& calibrationReference) {
    if (accuracy != TelemetryAccuracy::externallyCalibrated) {
        return !absoluteUncertainty && !calibrationReference;
    }
    if (provenance != TelemetryProvenance::externalMeter) return false;
    // An uncertainty of zero is refused along with negative, infinite and NaN ones.
    if (!absoluteUncertainty || !std::isfinite(*absoluteUncertainty) || !(*absoluteUncertainty > 0)) return false;
    // The length must match exactly: 63 or 65 digits fail, and so does a single uppercase one.
    return calibrationReference && calibrationReference->size() == kCalibrationReferenceBytes &&
           !containsNonLowercaseHexCharacter(*calibrationReference);
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(TelemetryMetric, kMetricNames)
ZOLVAT_DEFINE_ENUM_TEXT(TelemetryUnit, kUnitNames)
ZOLVAT_DEFINE_ENUM_TEXT(TelemetryProvenance, kProvenanceNames)
ZOLVAT_DEFINE_ENUM_TEXT(TelemetryAccuracy, kAccuracyNames)

TelemetryUnit unit(TelemetryMetric metric) {
    // With no `default` here, a compiler that warns about unhandled enumerators can point out a
    // metric added without a unit.
    switch (metric) {
        case TelemetryMetric::batteryPercent: return TelemetryUnit::percent;
        case TelemetryMetric::batteryVoltage: return TelemetryUnit::volts;
        case TelemetryMetric::batteryCurrent: return TelemetryUnit::amperes;
        case TelemetryMetric::isCharging:
        case TelemetryMetric::lowPowerMode:
        case TelemetryMetric::powerSource: return TelemetryUnit::boolean;
        case TelemetryMetric::thermalPressure: return TelemetryUnit::level;
        case TelemetryMetric::cpuTemperature:
        case TelemetryMetric::gpuTemperature: return TelemetryUnit::celsius;
        case TelemetryMetric::fanSpeed: return TelemetryUnit::revolutionsPerMinute;
        case TelemetryMetric::batteryPower:
        case TelemetryMetric::cpuPower:
        case TelemetryMetric::gpuPower:
        case TelemetryMetric::anePower:
        case TelemetryMetric::socPower:
        case TelemetryMetric::systemPower: return TelemetryUnit::watts;
    }
    // Reached only by a value that is none of the enumerators, since each of them returns above.
    return TelemetryUnit::percent;
}

// Each default passes `isAccuracyClaimValid` for every metric, so leaving the accuracy out never
// causes an invalid claim. An external meter is not assumed to be calibrated: a reading that
// brings evidence must also claim `externallyCalibrated`, or `make` refuses the evidence.
TelemetryAccuracy defaultAccuracy(TelemetryProvenance provenance) {
    switch (provenance) {
        case TelemetryProvenance::privilegedSensor: return TelemetryAccuracy::sensorReading;
        case TelemetryProvenance::systemCounter: return TelemetryAccuracy::systemEstimate;
        case TelemetryProvenance::publicAPI:
        case TelemetryProvenance::externalMeter: return TelemetryAccuracy::notCharacterized;
    }
    return TelemetryAccuracy::notCharacterized;
}

bool TelemetrySample::isAccuracyClaimValid(TelemetryAccuracy accuracy, TelemetryProvenance provenance,
                                           TelemetryMetric metric) {
    // This and the next test bind the claim to its source in one direction only. An external meter
    // may still claim `notCharacterized`, and a privileged sensor may claim `systemEstimate`.
    if (accuracy == TelemetryAccuracy::externallyCalibrated && provenance != TelemetryProvenance::externalMeter) {
        return false;
    }
    if (accuracy == TelemetryAccuracy::sensorReading && provenance != TelemetryProvenance::privilegedSensor) {
        return false;
    }
    // System counters only ever estimate power.
    if (provenance == TelemetryProvenance::systemCounter && isPowerSampleMetric(metric) &&
        accuracy != TelemetryAccuracy::systemEstimate) {
        // For example, a system counter's `cpuPower` claimed as `notCharacterized` is refused,
        // while the same claim for its `cpuTemperature` passes.
        return false;
    }
    return true;
}

bool TelemetrySample::isChannelValid(const std::optional<std::string>& channelIdentifier,
                                     const std::optional<std::string>& channelName) {
    // A name needs an identifier to belong to; with neither, the sample is simply not tied to a
    // channel, which is valid.
    if (!channelIdentifier) return !channelName;
    if (channelIdentifier->empty() || channelIdentifier->size() > kMaximumChannelIdentifierBytes) return false;
    if (containsNonIdentifierCharacter(*channelIdentifier)) return false;
    // An absent name is fine, but a present and empty one counts 0 characters and fails below.
    if (!channelName) return true;
    std::size_t characters = Unicode::characterCount(*channelName);
    if (characters < 1 || characters > kMaximumChannelNameCharacters) return false;
    return !containsControlCharacters(*channelName);
}

TelemetrySample TelemetrySample::make(Reading reading) {
    using Case = TelemetrySampleError::Case;
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused together with both infinities. The confidence test below relies on the same form.
    if (!(std::fabs(reading.value) <= std::numeric_limits<double>::max())) {
        throw TelemetrySampleError(Case::nonFiniteValue);
    }
    if (!(reading.confidence >= 0 && reading.confidence <= 1)) throw TelemetrySampleError(Case::invalidConfidence);
    // The qualifier is needed because plain `unit` names the data member inside this class. A
    // stated unit is only compared, never converted: a temperature given in another unit is
    // refused.
    TelemetryUnit metricUnit = zolvat::unit(reading.metric);
    if (reading.unit && *reading.unit != metricUnit) throw TelemetrySampleError(Case::incompatibleUnit);
    // From here on the checks use the settled claim, not `reading.accuracy`, so a default is held
    // to the same rules as a stated accuracy.
    TelemetryAccuracy claim = reading.accuracy.value_or(defaultAccuracy(reading.provenance));
    if (!isAccuracyClaimValid(claim, reading.provenance, reading.metric)) {
        throw TelemetrySampleError(Case::invalidAccuracyClaim);
    }
    if (!isChannelValid(reading.channelIdentifier, reading.channelName)) throw TelemetrySampleError(Case::invalidChannel);
    if (!hasValidMeasurementEvidence(claim, reading.provenance, reading.absoluteUncertainty,
                                     reading.calibrationReference)) {
        throw TelemetrySampleError(Case::invalidMeasurementEvidence);
    }
    // The strings are moved only now, after the checks above have read them.
    return TelemetrySample{.id = reading.id,
                           .metric = reading.metric,
                           .value = reading.value,
                           .unit = metricUnit,
                           .capturedAt = reading.capturedAt,
                           .provenance = reading.provenance,
                           .confidence = reading.confidence,
                           .accuracy = claim,
                           .channelIdentifier = std::move(reading.channelIdentifier),
                           .channelName = std::move(reading.channelName),
                           .absoluteUncertainty = reading.absoluteUncertainty,
                           .calibrationReference = std::move(reading.calibrationReference)};
}

// ---- JSON ----

ZOLVAT_DEFINE_RAW_TEXT_CODING(TelemetryMetric)
ZOLVAT_DEFINE_RAW_TEXT_CODING(TelemetryUnit)
ZOLVAT_DEFINE_RAW_TEXT_CODING(TelemetryProvenance)
ZOLVAT_DEFINE_RAW_TEXT_CODING(TelemetryAccuracy)

namespace {
// The keys here must match those `decode` asks for by name, as decoding does not use this table. A
// new field therefore has to be added here, in `decode`, in `Reading` and in `make`.
const auto kSampleFields = recordFields<TelemetrySample>(
    field("id", &TelemetrySample::id), field("metric", &TelemetrySample::metric),
    field("value", &TelemetrySample::value), field("unit", &TelemetrySample::unit),
    field("capturedAt", &TelemetrySample::capturedAt), field("provenance", &TelemetrySample::provenance),
    field("confidence", &TelemetrySample::confidence), field("accuracy", &TelemetrySample::accuracy),
    field("channelIdentifier", &TelemetrySample::channelIdentifier),
    field("channelName", &TelemetrySample::channelName),
    field("absoluteUncertainty", &TelemetrySample::absoluteUncertainty),
    field("calibrationReference", &TelemetrySample::calibrationReference));
}  // namespace

void Coding<TelemetrySample>::encode(Encoder& encoder, const TelemetrySample& value) {
    kSampleFields.encode(encoder, value);
}

void writeJSON(JSONStreamWriter& writer, const Encoder& encoder, const TelemetrySample& sample) {
    kSampleFields.write(writer, encoder, sample);
}

// Unlike `make`, the stored form has no default unit: a missing "unit" is a decoding error.
TelemetrySample Coding<TelemetrySample>::decode(const Decoder& decoder) {
    auto id = decoder.decode<UUID>("id");
    auto metric = decoder.decode<TelemetryMetric>("metric");
    auto value = decoder.decode<double>("value");
    // The stored unit goes to `make` as a stated one, so a `fanSpeed` record marked `watts` throws
    // `incompatibleUnit`.
    auto unit = decoder.decode<TelemetryUnit>("unit");
    auto capturedAt = decoder.decode<Date>("capturedAt");
    auto provenance = decoder.decode<TelemetryProvenance>("provenance");
    auto confidence = decoder.decode<double>("confidence");
    // This field and those after it may be missing. A record without an accuracy gets its
    // provenance's default in `make`.
    auto accuracy = decoder.decodeIfPresent<TelemetryAccuracy>("accuracy");
    auto channelIdentifier = decoder.decodeIfPresent<std::string>("channelIdentifier");
    auto channelName = decoder.decodeIfPresent<std::string>("channelName");
    auto absoluteUncertainty = decoder.decodeIfPresent<double>("absoluteUncertainty");
    auto calibrationReference = decoder.decodeIfPresent<std::string>("calibrationReference");
    // Designators must follow declaration order, and `Reading` declares accuracy before
    // confidence, the reverse of `TelemetrySample`.
    return TelemetrySample::make({.id = id,
                                  .metric = metric,
                                  .value = value,
                                  .unit = unit,
                                  .capturedAt = capturedAt,
                                  .provenance = provenance,
                                  .accuracy = accuracy,
                                  .confidence = confidence,
                                  .channelIdentifier = std::move(channelIdentifier),
                                  .channelName = std::move(channelName),
                                  .absoluteUncertainty = absoluteUncertainty,
                                  .calibrationReference = std::move(calibrationReference)});
}

}  // namespace zolvat

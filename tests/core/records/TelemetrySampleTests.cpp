/*
 * Checks which telemetry readings are accepted, what is filled in for them, and how samples pass
 * through JSON. The helpers start from a valid reading and change only what a case needs, so a
 * refusal can be traced to that change. TelemetrySample::make either returns a sample or throws
 * the error of the first broken rule, and the tables pin both the rules and their order. The
 * accuracy and channel rules are also called directly as predicates. Decoding is held to the same
 * rules, with malformed JSON fields reported as decoding errors instead.
 */
#include "core/records/TelemetrySample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zolvat {
namespace {

using SampleCase = TelemetrySampleError::Case;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSampleNaN = std::numeric_limits<double>::quiet_NaN();
// A calibration reference must have exactly 64 characters; this one satisfies the rule, and the
// rows below vary its length and letter case.
const std::string kSampleReference(64, 'a');

// What TelemetrySample::make is given, starting from a valid public-API battery sample.
using SampleReading = TelemetrySample::Reading;

// Only the identifier, value and time are set here. Everything else keeps the defaults of the
// reading, and unit and accuracy are left for make to fill in.
SampleReading validBatteryReading() { return {.id = UUID::random(), .value = 50, .capturedAt = Date(1000)}; }

// Builds a fresh valid reading for each call and lets the given function alter it, so no row can
// affect another.
template <class Change>
SampleReading readingWith(Change change) {
    SampleReading a = validBatteryReading();
    change(a);
    return a;
}

// Both halves of the calibration evidence are optional, so that a case can leave out one of them
// while the metric, provenance and accuracy still fit an external meter.
SampleReading calibrated(std::optional<double> uncertainty, std::optional<std::string> reference) {
    return readingWith([&](SampleReading& a) {
        a.metric = TelemetryMetric::systemPower;
        a.provenance = TelemetryProvenance::externalMeter;
        a.accuracy = TelemetryAccuracy::externallyCalibrated;
        a.absoluteUncertainty = uncertainty;
        a.calibrationReference = reference;
    });
}

// Rows that break two rules at once fix the precedence: value before confidence, confidence before
// unit, accuracy before channel, and channel before measurement evidence. Moving a check inside
// make changes which error such a row gets, even though the reading is still refused.
TEST(TelemetrySampleTests, RefusesTheFirstBrokenRuleInOrder) {
    struct Row {
        const char* name;
        SampleReading arguments;
        SampleCase expected;
    };
    // The confidence rows sit just outside the range 0 to 1, and NaN is refused as well.
    // Uncertainty and reference are accepted only with an externally calibrated claim, and that
    // claim needs both: a finite uncertainty above zero and a lower-case reference of 64
    // characters.
    const Row rows[] = {
        {"infinite value before bad confidence", readingWith([](SampleReading& a) { a.value = kInf; a.confidence = 2; }),
         SampleCase::nonFiniteValue},
        {"negative infinity", readingWith([](SampleReading& a) { a.value = -kInf; }), SampleCase::nonFiniteValue},
        {"NaN value", readingWith([](SampleReading& a) { a.value = kSampleNaN; }), SampleCase::nonFiniteValue},
        {"confidence above 1", readingWith([](SampleReading& a) { a.confidence = 1.0000001; }), SampleCase::invalidConfidence},
        {"negative confidence", readingWith([](SampleReading& a) { a.confidence = -0.1; }), SampleCase::invalidConfidence},
        {"NaN confidence", readingWith([](SampleReading& a) { a.confidence = kSampleNaN; }), SampleCase::invalidConfidence},
        {"confidence before unit", readingWith([](SampleReading& a) { a.confidence = 3; a.unit = TelemetryUnit::watts; }),
         SampleCase::invalidConfidence},
        {"foreign unit",
         readingWith([](SampleReading& a) { a.metric = TelemetryMetric::powerSource; a.unit = TelemetryUnit::percent; }),
         SampleCase::incompatibleUnit},
        {"system counter not estimating power", readingWith([](SampleReading& a) {
             a.metric = TelemetryMetric::cpuPower;
             a.provenance = TelemetryProvenance::systemCounter;
             a.accuracy = TelemetryAccuracy::notCharacterized;
         }),
         SampleCase::invalidAccuracyClaim},
        {"public API claiming a sensor reading",
         readingWith([](SampleReading& a) { a.accuracy = TelemetryAccuracy::sensorReading; }), SampleCase::invalidAccuracyClaim},
        {"accuracy before channel", readingWith([](SampleReading& a) {
             a.accuracy = TelemetryAccuracy::externallyCalibrated;
             a.channelName = "x";
         }),
         SampleCase::invalidAccuracyClaim},
        {"channel before evidence", readingWith([](SampleReading& a) {
             a.channelIdentifier = "bad id";
             a.absoluteUncertainty = 1;
         }),
         SampleCase::invalidChannel},
        {"uncorroborated uncertainty", readingWith([](SampleReading& a) {
             a.provenance = TelemetryProvenance::externalMeter;
             a.absoluteUncertainty = 0.5;
         }),
         SampleCase::invalidMeasurementEvidence},
        {"uncorroborated reference", readingWith([](SampleReading& a) {
             a.provenance = TelemetryProvenance::externalMeter;
             a.calibrationReference = kSampleReference;
         }),
         SampleCase::invalidMeasurementEvidence},
        {"zero uncertainty", calibrated(0, kSampleReference), SampleCase::invalidMeasurementEvidence},
        {"negative uncertainty", calibrated(-1, kSampleReference), SampleCase::invalidMeasurementEvidence},
        {"infinite uncertainty", calibrated(kInf, kSampleReference), SampleCase::invalidMeasurementEvidence},
        {"no uncertainty", calibrated(std::nullopt, kSampleReference), SampleCase::invalidMeasurementEvidence},
        {"no reference", calibrated(0.5, std::nullopt), SampleCase::invalidMeasurementEvidence},
        {"63-character reference", calibrated(0.5, std::string(63, 'a')), SampleCase::invalidMeasurementEvidence},
        {"65-character reference", calibrated(0.5, std::string(65, 'a')), SampleCase::invalidMeasurementEvidence},
        {"upper-case reference", calibrated(0.5, std::string(63, 'a') + "A"), SampleCase::invalidMeasurementEvidence},
    };
    for (const auto& row : rows) {
        try {
            TelemetrySample::make(row.arguments);
            // Reached only when make returns normally, which means that a broken rule went
            // unnoticed; the loop still goes on to the remaining rows.
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const TelemetrySampleError& error) {
            EXPECT_EQ(error.kind(), row.expected) << row.name << ": " << error.what();
        }
    }
}

TEST(TelemetrySampleTests, FillsUnitAndAccuracyDefaults) {
    SampleReading a = validBatteryReading();
    // Negative zero is finite and a confidence of 0 is the lower end of the range, so both must be
    // accepted.
    a.value = -0.0;
    a.confidence = 0;
    auto sample = TelemetrySample::make(a);
    EXPECT_EQ(sample.unit, TelemetryUnit::percent);
    EXPECT_EQ(sample.accuracy, TelemetryAccuracy::notCharacterized);

    // The same reading is reused with its unit still unset, so the new unit has to follow from the
    // metric and the accuracy from the provenance.
    a.metric = TelemetryMetric::fanSpeed;
    a.provenance = TelemetryProvenance::privilegedSensor;
    a.confidence = 1;
    sample = TelemetrySample::make(a);
    EXPECT_EQ(sample.unit, TelemetryUnit::revolutionsPerMinute);
    EXPECT_EQ(sample.accuracy, TelemetryAccuracy::sensorReading);

    a.metric = TelemetryMetric::cpuPower;
    a.provenance = TelemetryProvenance::systemCounter;
    // A system counter reporting power defaults to an estimate, the claim that make demands for
    // that pairing.
    EXPECT_EQ(TelemetrySample::make(a).accuracy, TelemetryAccuracy::systemEstimate);

    // Only power needs the estimate claim from a system counter.
    a.metric = TelemetryMetric::cpuTemperature;
    // Stating the accuracy explicitly bypasses the default. The same claim with cpuPower is
    // refused in the table of broken rules above.
    a.accuracy = TelemetryAccuracy::notCharacterized;
    EXPECT_EQ(TelemetrySample::make(a).accuracy, TelemetryAccuracy::notCharacterized);

    // Sixteen hexadecimal digits repeated four times give the 64 characters, so digits and the
    // letters a to f are all covered.
    auto meter = calibrated(0.5, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_EQ(TelemetrySample::make(meter).calibrationReference, meter.calibrationReference);
}

TEST(TelemetrySampleTests, AccuracyClaimTable) {
    using A = TelemetryAccuracy;
    using P = TelemetryProvenance;
    const auto power = TelemetryMetric::gpuPower;
    const auto temperature = TelemetryMetric::gpuTemperature;
    struct Row {
        A accuracy;
        P provenance;
        TelemetryMetric metric;
        bool valid;
    };
    // The outcome depends on the combination, not on the accuracy alone. An uncharacterised system
    // counter is refused for power but accepted for temperature, while a sensor reading is
    // accepted from the privileged sensor and refused from a system counter or an external meter.
    const Row rows[] = {
        {A::notCharacterized, P::systemCounter, power, false},
        {A::notCharacterized, P::systemCounter, temperature, true},
        {A::notCharacterized, P::externalMeter, power, true},
        {A::systemEstimate, P::publicAPI, power, true},
        {A::systemEstimate, P::privilegedSensor, power, true},
        {A::sensorReading, P::privilegedSensor, power, true},
        {A::sensorReading, P::systemCounter, temperature, false},
        {A::sensorReading, P::externalMeter, temperature, false},
        {A::externallyCalibrated, P::externalMeter, power, true},
        {A::externallyCalibrated, P::privilegedSensor, temperature, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TelemetrySample::isAccuracyClaimValid(row.accuracy, row.provenance, row.metric), row.valid)
            << toString(row.accuracy) << " " << toString(row.provenance) << " " << toString(row.metric);
    }
}

TEST(TelemetrySampleTests, ChannelRule) {
    std::string eightyClusters;
    // Each round adds an "e" and a combining acute accent, three bytes in UTF-8. The result has
    // 240 bytes and 160 scalars but only 80 characters as a reader sees them, so it fits only if
    // the limit counts characters.
    for (int i = 0; i < 80; ++i) eightyClusters += "e\xCC\x81";  // two scalars, one character
    struct Row {
        const char* name;
        std::optional<std::string> identifier;
        std::optional<std::string> channelName;
        bool valid;
    };
    // Identifiers are limited to 64 bytes of ASCII letters, digits, dots, hyphens and underscores;
    // 60 letters plus "Z9-_" reach the limit exactly. Names need an identifier, may have 1 to 80
    // characters, and are refused for a tab or an invisible joiner. The joiner's literal is split
    // before "die" because a hexadecimal escape would otherwise swallow the "d".
    const Row rows[] = {
        {"nothing", std::nullopt, std::nullopt, true},
        {"name without identifier", std::nullopt, "CPU", false},
        {"empty identifier", "", std::nullopt, false},
        {"64-byte identifier", std::string(60, 'a') + "Z9-_", std::nullopt, true},
        {"65-byte identifier", std::string(65, 'a'), std::nullopt, false},
        {"space", "cpu die", std::nullopt, false},
        {"slash", "cpu/die", std::nullopt, false},
        {"non-ASCII letter", "caf\xC3\xA9", std::nullopt, false},
        {"dots allowed", "Tp0.die_1", "Die 1", true},
        {"empty name", "tp0", "", false},
        {"80 characters", "tp0", std::string(80, 'n'), true},
        {"81 characters", "tp0", std::string(81, 'n'), false},
        {"80 clusters of two scalars", "tp0", eightyClusters, true},
        {"tab", "tp0", "CPU\tdie", false},
        {"zero-width joiner", "tp0", "CPU\xE2\x80\x8D" "die", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TelemetrySample::isChannelValid(row.identifier, row.channelName), row.valid) << row.name;
    }
}

TEST(TelemetrySampleTests, JSONRoundTripWritesOptionalKeysOnlyWhenPresent) {
    SampleReading a = validBatteryReading();
    auto plain = TelemetrySample::make(a);
    JSONValue json = encodeToJSONValue(plain);
    // Eight keys are written when no optional field is set; an identifier and a name bring the
    // count to ten further down.
    EXPECT_EQ(json.asObject().size(), 8u);
    EXPECT_EQ(json.find("unit")->asString(), "percent");
    // The default form of a date is a plain number, here the 1000 seconds that the reading was
    // given.
    EXPECT_DOUBLE_EQ(json.find("capturedAt")->asNumber(), 1000);
    EXPECT_EQ(decodeFromJSONValue<TelemetrySample>(json), plain);

    a.channelIdentifier = "tp0";
    a.channelName = "CPU die";
    auto channelled = TelemetrySample::make(a);
    // The same options must be given for encoding and decoding, because the date changes from a
    // number to text.
    const CodingOptions iso{DateCodingStrategy::iso8601};
    json = encodeToJSONValue(channelled, iso);
    EXPECT_EQ(json.asObject().size(), 10u);
    // Dates count from the start of 2001 in UTC, and 1000 seconds are 16 minutes and 40 seconds.
    EXPECT_EQ(json.find("capturedAt")->asString(), "2001-01-01T00:16:40Z");
    EXPECT_EQ(decodeFromJSONValue<TelemetrySample>(json, iso), channelled);

    // Covers the two remaining optional fields, uncertainty and reference, this time through the
    // JSON text and not just the value tree.
    auto meter = TelemetrySample::make(calibrated(0.25, kSampleReference));
    EXPECT_EQ(decodeJSON<TelemetrySample>(encodeJSON(meter)), meter);
}

TEST(TelemetrySampleTests, DecodingValidatesAndDefaultsOnlyAccuracy) {
    // The identifier is given in lower case on purpose: it is read regardless of case and comes
    // back in upper case below.
    const std::string id = "\"id\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\"";
    const std::string common = id + ",\"value\":3,\"capturedAt\":5,\"confidence\":1";

    // The accuracy key is absent, so the claim is derived from the privileged sensor. The unknown
    // key "extra" is ignored.
    auto sample = decodeJSON<TelemetrySample>("{" + common +
                                              ",\"metric\":\"fanSpeed\",\"unit\":\"revolutionsPerMinute\","
                                              "\"provenance\":\"privilegedSensor\",\"extra\":1}");
    EXPECT_EQ(sample.accuracy, TelemetryAccuracy::sensorReading);
    EXPECT_EQ(sample.id.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

    // The JSON is well formed and "watts" is a known unit, so only the sample's own rule can
    // object. Its error arrives unchanged and not as a DecodingError.
    try {
        decodeJSON<TelemetrySample>("{" + common +
                                    ",\"metric\":\"fanSpeed\",\"unit\":\"watts\",\"provenance\":\"publicAPI\"}");
        ADD_FAILURE() << "foreign unit accepted";
    } catch (const TelemetrySampleError& error) {
        EXPECT_EQ(error.kind(), SampleCase::incompatibleUnit);
    }

    struct Row {
        const char* name;
        std::string body;
        DecodingError::Case expected;
    };
    // Each row spoils one field. A missing unit is refused although make would fill it in, an
    // unknown metric name counts as corrupted data, and a number written as text is a type
    // mismatch.
    const Row rows[] = {
        {"missing unit", common + ",\"metric\":\"fanSpeed\",\"provenance\":\"publicAPI\"",
         DecodingError::Case::keyNotFound},
        {"unknown metric", common + ",\"metric\":\"fan\",\"unit\":\"watts\",\"provenance\":\"publicAPI\"",
         DecodingError::Case::dataCorrupted},
        {"value as text",
         id + ",\"value\":\"3\",\"capturedAt\":5,\"confidence\":1,\"metric\":\"fanSpeed\","
              "\"unit\":\"revolutionsPerMinute\",\"provenance\":\"publicAPI\"",
         DecodingError::Case::typeMismatch},
    };
    for (const auto& row : rows) {
        try {
            decodeJSON<TelemetrySample>("{" + row.body + "}");
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), row.expected) << row.name << ": " << error.what();
        }
    }
}

TEST(TelemetrySampleTests, EveryEnumerationRoundTripsItsRawText) {
    // Walks the list of metrics, so each one in it must have a text that leads back to the same
    // value.
    for (auto metric : kAllTelemetryMetrics) EXPECT_EQ(fromString<TelemetryMetric>(toString(metric)), metric);
    EXPECT_EQ(toString(unit(TelemetryMetric::thermalPressure)), "level");
    EXPECT_EQ(toString(unit(TelemetryMetric::batteryCurrent)), "amperes");
    EXPECT_EQ(fromString<TelemetryUnit>("revolutionsPerMinute"), TelemetryUnit::revolutionsPerMinute);
    EXPECT_EQ(fromString<TelemetryProvenance>("externalMeter"), TelemetryProvenance::externalMeter);
    EXPECT_EQ(fromString<TelemetryAccuracy>("externallyCalibrated"), TelemetryAccuracy::externallyCalibrated);
    // Text that matches no metric gives an empty result and does not throw; the decoder is what
    // turns that into an error.
    EXPECT_EQ(fromString<TelemetryMetric>("CPUPower"), std::nullopt);
}

}  // namespace
}  // namespace zolvat

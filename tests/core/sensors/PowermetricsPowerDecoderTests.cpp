/*
 * Checks how property list records separated by NUL bytes become power samples in watts, and how
 * such samples then support a capability claim and a capture time. The decoder tests build
 * payloads as text and pass them in with one shared fallback date; refusals are compared by the
 * error case thrown. The later tests bypass the decoder and build samples directly, so that
 * metric, provenance, accuracy, channel and time can be varied one at a time.
 */
#include "core/sensors/PowermetricsPowerDecoder.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using DecoderCase = PowermetricsPowerDecoderError::Case;
using QualificationCase = PowermetricsSnapshotQualificationError::Case;

// Becomes the capture time of a record that has no timestamp of its own, and serves as the launch
// time in the qualification tests.
const Date kFallback(800'000'000);

// Adds no NUL byte, so every test places the separators between records itself.
std::string plist(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + body + "</plist>";
}

// A record whose top-level dictionary holds `extra` and a processor dictionary of `processor`.
std::string processorRecord(const std::string& processor, const std::string& extra = "") {
    // `extra` sits beside the processor key, not inside its dictionary. That is how a test puts a
    // timestamp at the top level of the record.
    return plist("<dict>" + extra + "<key>processor</key><dict>" + processor + "</dict></dict>");
}

// The value is raw XML, so a test can hand in a wrong type, such as a boolean or a string, where a
// number belongs.
std::string powerEntry(const std::string& key, const std::string& value) { return "<key>" + key + "</key>" + value; }

// Drops the decoded samples and keeps the refusal: the error case if decode throws, or an empty
// optional if it accepts the payload.
std::optional<DecoderCase> powermetricsDecodeFailure(std::string_view payload) {
    return testing::thrownCase<PowermetricsPowerDecoderError>([&] {
        PowermetricsPowerDecoder::decode(payload, kFallback);
    });
}

TEST(PowermetricsPowerDecoderTests, DecodesPowerFieldsInTableOrderAsWatts) {
    // The entries are written as combined, ANE, CPU but must come out as CPU, ANE, SoC, so the
    // order of the samples cannot follow the order in the record.
    std::string record = processorRecord(powerEntry("combined_power", "<integer>4200</integer>") +
                                         powerEntry("ane_power", "<real>0</real>") +
                                         powerEntry("cpu_power", "<integer>1500</integer>"));
    // The explicit lengths are needed: built from a plain literal, the string would end at its
    // first NUL and be empty. NUL bytes before and after the record must not count as records or
    // reach the parser as content.
    auto samples = PowermetricsPowerDecoder::decode(std::string("\0\0", 2) + record + std::string("\0", 1), kFallback);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].metric, TelemetryMetric::cpuPower);
    // Input values are divided by 1000 on the way to watts: 1500 becomes 1.5.
    EXPECT_DOUBLE_EQ(samples[0].value, 1.5);
    EXPECT_EQ(samples[1].metric, TelemetryMetric::anePower);
    // Zero is a reading like any other. It must yield a sample and not be treated as a missing
    // field.
    EXPECT_EQ(samples[1].value, 0);
    EXPECT_EQ(samples[2].metric, TelemetryMetric::socPower);
    for (const auto& sample : samples) {
        EXPECT_EQ(sample.unit, TelemetryUnit::watts);
        EXPECT_EQ(sample.capturedAt, kFallback);
        EXPECT_EQ(sample.provenance, TelemetryProvenance::systemCounter);
        EXPECT_EQ(sample.accuracy, TelemetryAccuracy::systemEstimate);
        EXPECT_EQ(sample.confidence, 0.5);
        EXPECT_FALSE(sample.channelIdentifier);
    }
    EXPECT_NE(samples[0].id, samples[1].id);

    // The upper limit is inclusive: 1000000 is accepted and becomes 1000 W, while 1000000.5 is
    // refused in the table of refusals further down.
    auto limit = PowermetricsPowerDecoder::decode(processorRecord(powerEntry("gpu_power", "<integer>1000000</integer>")), kFallback);
    EXPECT_EQ(limit.at(0).value, 1000);
}

TEST(PowermetricsPowerDecoderTests, RecordTimeComesFromTopLevelTimestamp) {
    std::string record = processorRecord(powerEntry("cpu_power", "<integer>10</integer>"),
                                         "<key>timestamp</key><date>2026-08-02T12:32:24Z</date>");
    auto samples = PowermetricsPowerDecoder::decode(record, kFallback);
    // 1785673944 is 2026-08-02T12:32:24Z in seconds since 1970. The record's own time has to win
    // over the fallback.
    EXPECT_EQ(samples.at(0).capturedAt, Date::fromTimeIntervalSince1970(1785673944));

    // A timestamp of the wrong type is an error. The decoder must not quietly use the fallback in
    // its place, which would give the samples a false time.
    EXPECT_EQ(powermetricsDecodeFailure(processorRecord(powerEntry("cpu_power", "<integer>10</integer>"),
                                            "<key>timestamp</key><string>now</string>")),
              DecoderCase::invalidTimestamp);
    // With no timestamp in the record the fallback would become the capture time, so an infinite
    // fallback is refused although the power value is valid.
    EXPECT_THROW(PowermetricsPowerDecoder::decode(processorRecord(powerEntry("cpu_power", "<integer>1</integer>")),
                                                  Date(std::numeric_limits<double>::infinity())),
                 PowermetricsPowerDecoderError);
}

TEST(PowermetricsPowerDecoderTests, RecordsAreSkippedOrRefused) {
    const std::string good = processorRecord(powerEntry("cpu_power", "<integer>10</integer>"));
    const std::string nul(1, '\0');
    // Arrays, dictionaries without a processor dictionary and a processor text are skipped.
    std::string skipped = plist("<array><integer>1</integer></array>") + nul + plist("<dict><key>x</key><true/></dict>") +
                          nul + plist("<dict><key>processor</key><string>busy</string></dict>") + nul + good;
    // Three skipped records followed by a good one still give one sample, so a skipped record
    // neither fails the payload nor ends the scan.
    EXPECT_EQ(PowermetricsPowerDecoder::decode(skipped, kFallback).size(), 1u);

    // Holds seven empty dictionaries, each followed by two NUL bytes. With `good` appended that
    // makes eight records, which is accepted; the table below adds one more to reach nine, which
    // is refused. The doubled separators show that empty stretches are not counted.
    std::string eight;
    for (int i = 0; i < 7; ++i) eight += plist("<dict/>") + nul + nul;
    EXPECT_EQ(PowermetricsPowerDecoder::decode(eight + good, kFallback).size(), 1u);

    struct Case {
        std::string payload;
        DecoderCase expected;
    };
    // One fault fails the whole payload, even beside valid data: a broken record after a good one,
    // a second processor record, or a negative GPU value next to a valid CPU value. An empty
    // payload and one of NUL bytes alone give the same case, and an unrecognised power key counts
    // as no power field at all.
    const Case cases[] = {
        {"", DecoderCase::missingProcessorRecord},
        {std::string(3, '\0'), DecoderCase::missingProcessorRecord},
        {eight + plist("<dict/>") + nul + good, DecoderCase::tooManyRecords},
        {good + nul + "not a property list", DecoderCase::invalidPropertyList},
        {good + nul + good, DecoderCase::ambiguousProcessorRecord},
        {processorRecord(powerEntry("package_power", "<integer>1</integer>")), DecoderCase::missingPowerFields},
        {processorRecord(powerEntry("cpu_power", "<integer>1</integer>") + powerEntry("gpu_power", "<integer>-1</integer>")),
         DecoderCase::invalidPowerValue},
        {processorRecord(powerEntry("cpu_power", "<true/>")), DecoderCase::invalidPowerValue},
        {processorRecord(powerEntry("cpu_power", "<string>12</string>")), DecoderCase::invalidPowerValue},
        {processorRecord(powerEntry("cpu_power", "<real>1000000.5</real>")), DecoderCase::invalidPowerValue},
    };
    for (const auto& c : cases) EXPECT_EQ(powermetricsDecodeFailure(c.payload), c.expected) << c.payload;
}

TEST(PowermetricsPowerDecoderTests, PayloadBoundHoldsBeforeParsing) {
    std::string record = processorRecord(powerEntry("cpu_power", "<integer>10</integer>"));
    // Pads with NUL bytes to exactly the maximum, so the size changes but the single record does
    // not. The record must be shorter than the maximum, or the unsigned subtraction would wrap.
    std::string exact = record + std::string(PowermetricsPowerDecoder::maximumPayloadBytes - record.size(), '\0');
    EXPECT_EQ(PowermetricsPowerDecoder::decode(exact, kFallback).size(), 1u);
    // The added byte is not a property list either. Getting payloadTooLarge and not
    // invalidPropertyList shows that the size is checked first.
    EXPECT_EQ(powermetricsDecodeFailure(exact + "x"), DecoderCase::payloadTooLarge);
}

// The defaults match the provenance, accuracy and confidence that decode gives its samples, and no
// channel is set. A test overrides just the property it is about. Ids are random, so two samples
// of one metric are still distinct samples.
TelemetrySample powermetricsSample(TelemetryMetric metric, Date at,
                            TelemetryProvenance provenance = TelemetryProvenance::systemCounter,
                            TelemetryAccuracy accuracy = TelemetryAccuracy::systemEstimate) {
    return TelemetrySample::make({.id = UUID::random(),
                                  .metric = metric,
                                  .value = 1,
                                  .capturedAt = at,
                                  .provenance = provenance,
                                  .accuracy = accuracy,
                                  .confidence = 0.5});
}

TEST(PowermetricsPowerDecoderTests, CapabilitiesClaimPowerOnlyForSystemEstimates) {
    const auto& transport = HardwareHelperCapabilities::transportOnly();
    // No samples means no claim: the result stays at the transport-only baseline.
    EXPECT_EQ(PowermetricsPowerDecoder::qualifiedCapabilities({}), transport);
    EXPECT_EQ(PowermetricsPowerDecoder::qualifiedCapabilities({powermetricsSample(
                  TelemetryMetric::cpuPower, kFallback, TelemetryProvenance::privilegedSensor, TelemetryAccuracy::sensorReading)}),
              transport);
    // Provenance and accuracy are right here, but system power is not a metric that supports the
    // claim.
    EXPECT_EQ(PowermetricsPowerDecoder::qualifiedCapabilities({powermetricsSample(TelemetryMetric::systemPower, kFallback)}), transport);

    // One sample is enough, and ANE power counts as well as CPU power.
    auto claimed = PowermetricsPowerDecoder::qualifiedCapabilities({powermetricsSample(TelemetryMetric::anePower, kFallback)});
    auto assessment = claimed.assessments.at(HardwareCapability::privilegedPowerSamples);
    EXPECT_EQ(assessment, (HardwareCapabilityAssessment{HardwareCapabilityAvailability::availableReadOnly,
                                                         HardwareCapabilitySource::privilegedHelper,
                                                         HardwareReadbackRequirement::notApplicable,
                                                         HardwareRollbackRequirement::notApplicable,
                                                         HardwareValidationLevel::hardwareTested}));
    // The capability is stored both as a full assessment and as a plain value, and the two have to
    // agree.
    EXPECT_EQ(claimed.values.at(HardwareCapability::privilegedPowerSamples), HardwareCapabilityAvailability::availableReadOnly);
}

// Drops the observed time and returns the error case, or an empty optional when the samples
// qualify.
std::optional<QualificationCase> qualificationFailure(const std::vector<TelemetrySample>& samples, Date launchedAt, Date completedAt) {
    return testing::thrownCase<PowermetricsSnapshotQualificationError>([&] {
        PowermetricsSnapshotQualification::observedAt(samples, launchedAt, completedAt);
    });
}

TEST(PowermetricsSnapshotQualificationTests, WindowSampleSetAndCaptureTime) {
    const Date launch = kFallback;
    const Date done = launch + 1.2;
    auto cpu = powermetricsSample(TelemetryMetric::cpuPower, launch + 1);
    auto gpu = powermetricsSample(TelemetryMetric::gpuPower, launch + 1);
    // Samples that share one capture time qualify, and that common time is the result.
    EXPECT_EQ(PowermetricsSnapshotQualification::observedAt({cpu, gpu}, launch, done), launch + 1);
    // A capture exactly 1 second before launch is still accepted and returned unchanged; 1.01
    // seconds before is refused below.
    EXPECT_EQ(PowermetricsSnapshotQualification::observedAt({powermetricsSample(TelemetryMetric::socPower, launch - 1.0)}, launch, done),
              launch - 1.0);

    // Differs from the valid `cpu` sample in having a channel identifier, which alone makes the
    // sample set invalid.
    auto channelled = TelemetrySample::make({.id = UUID::random(),
                                             .metric = TelemetryMetric::cpuPower,
                                             .value = 1,
                                             .capturedAt = launch + 1,
                                             .provenance = TelemetryProvenance::systemCounter,
                                             .accuracy = TelemetryAccuracy::systemEstimate,
                                             .confidence = 0.5,
                                             .channelIdentifier = "cpu"});
    struct Case {
        std::vector<TelemetrySample> samples;
        Date launched, completed;
        QualificationCase expected;
    };
    // The `done` window lasts 1.2 seconds; one of 4.5 seconds, or one that ends before it starts,
    // is refused whatever the samples are. Captures only 1 ms apart already count as inconsistent.
    // The last row lies 1.01 seconds after completion, mirroring the limit before launch.
    const Case cases[] = {
        {{cpu}, launch, launch + 4.5, QualificationCase::invalidExecutionWindow},
        {{cpu}, launch, launch - 0.1, QualificationCase::invalidExecutionWindow},
        {{}, launch, done, QualificationCase::invalidSampleSet},
        {{cpu, gpu, powermetricsSample(TelemetryMetric::anePower, launch + 1), powermetricsSample(TelemetryMetric::socPower, launch + 1),
          powermetricsSample(TelemetryMetric::cpuPower, launch + 1)},
         launch, done, QualificationCase::invalidSampleSet},
        {{cpu, powermetricsSample(TelemetryMetric::cpuPower, launch + 1)}, launch, done, QualificationCase::invalidSampleSet},
        {{powermetricsSample(TelemetryMetric::systemPower, launch + 1)}, launch, done, QualificationCase::invalidSampleSet},
        {{channelled}, launch, done, QualificationCase::invalidSampleSet},
        {{cpu, powermetricsSample(TelemetryMetric::gpuPower, launch + 1.001)}, launch, done, QualificationCase::inconsistentCaptureTime},
        {{powermetricsSample(TelemetryMetric::cpuPower, launch - 1.01)}, launch, done, QualificationCase::captureOutsideExecutionWindow},
        {{powermetricsSample(TelemetryMetric::cpuPower, done + 1.01)}, launch, done, QualificationCase::captureOutsideExecutionWindow},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(qualificationFailure(cases[i].samples, cases[i].launched, cases[i].completed), cases[i].expected) << i;
    }
}

}  // namespace
}  // namespace zolvat

/*
 * Derives a coverage envelope from temperature samples and checks it against the same samples. The
 * envelope lists, per sensor family, how many channels the model should have and which ones the
 * samples supplied. Validation ties the two together: an envelope fits just the samples it
 * describes, and complete coverage is a stricter demand on top of that. The tests also cover the
 * per-family aggregates and the JSON form, where decoding does not apply the policy's rules.
 */
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "tests/core/sensors/SensorTestSupport.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using CoverageCase = SMCTemperatureCoverageError::Case;
using sensortest::mac16TemperatureSamples;
using sensortest::smcSample;
namespace CoveragePolicy = SMCTemperatureCoveragePolicy;

// The samples share this instant unless a row moves one, so the capture window is zero wide by
// default.
const Date kCoverageNow(800'000'000);

std::optional<CoverageCase> coverageFailure(const std::function<void()>& action) {
    return testing::thrownCase<SMCTemperatureCoverageError>(action);
}

// Goes from a full set to one that lacks a channel, to separate validate, which asks that envelope
// and samples match, from validateComplete, which also asks that no channel is absent.
TEST(SMCTemperatureCoveragePolicyTests, FullSetGivesSortedCompleteCoverage) {
    auto samples = mac16TemperatureSamples(kCoverageNow);
    auto envelope = CoveragePolicy::makeEnvelope("Mac16,1", samples);
    EXPECT_EQ(envelope.modelIdentifier, "Mac16,1");
    ASSERT_EQ(envelope.coverage.size(), 2u);
    EXPECT_EQ(envelope.coverage[0].family, TemperatureSensorFamily::cpu);
    EXPECT_EQ(envelope.coverage[0].expectedChannelCount, 12);
    EXPECT_EQ(envelope.coverage[0].qualifiedChannelIdentifiers.at(1), "temperature.cpu.1");
    // Identifiers are sorted as text, not by number, so the order runs cpu.0, cpu.1, cpu.10,
    // cpu.11, cpu.2.
    EXPECT_EQ(envelope.coverage[0].qualifiedChannelIdentifiers.at(2), "temperature.cpu.10");
    EXPECT_EQ(envelope.coverage[1].family, TemperatureSensorFamily::gpu);
    EXPECT_EQ(envelope.coverage[1].qualifiedChannelCount(), 8);
    EXPECT_EQ(coverageFailure([&] { CoveragePolicy::validateComplete(envelope, samples); }), std::nullopt);

    // Drops temperature.gpu.7, the last sample the helper adds, which leaves 7 of 8 GPU channels.
    samples.pop_back();
    auto partial = CoveragePolicy::makeEnvelope("Mac16,1", samples);
    EXPECT_EQ(partial.coverage[1].qualifiedChannelCount(), 7);
    EXPECT_EQ(coverageFailure([&] { CoveragePolicy::validate(partial, samples); }), std::nullopt);
    EXPECT_EQ(coverageFailure([&] { CoveragePolicy::validateComplete(partial, samples); }), CoverageCase::incompleteCoverage);
    // The older envelope still lists eight GPU channels while the samples now supply seven, so it
    // no longer describes them.
    EXPECT_EQ(coverageFailure([&] { CoveragePolicy::validate(envelope, samples); }), CoverageCase::inconsistentEnvelope);
}

TEST(SMCTemperatureCoveragePolicyTests, DerivationRefusesInOrder) {
    auto full = mac16TemperatureSamples(kCoverageNow);
    // Copies the full set for each change. By position, samples 0 to 11 are the CPU channels and
    // 12 to 19 the GPU channels.
    auto with = [&](std::function<void(std::vector<TelemetrySample>&)> change) {
        auto samples = full;
        change(samples);
        return samples;
    };
    struct Row {
        std::string model;
        std::vector<TelemetrySample> samples;
        CoverageCase expected;
    };
    // The twelve CPU channels end at cpu.11, so cpu.12 is the first unknown one. A channel must
    // also belong to the family of its metric: cpu.0 exists, but not for a GPU temperature. NaN is
    // tried at index 5 and at index 0, because a window that takes its starting minimum and
    // maximum from the first sample would then compare everything with NaN, and each of those
    // comparisons is false.
    const std::vector<Row> rows{
        {"Mac14,2", full, CoverageCase::unsupportedModel},
        {"Mac16,1", {}, CoverageCase::noQualifiedSamples},
        {"Mac16,1", with([](auto& s) { s.push_back(smcSample(TelemetryMetric::fanSpeed, "fan.0", 1000, kCoverageNow)); }),
         CoverageCase::unexpectedMetric},
        {"Mac16,1", with([](auto& s) { s[1].channelIdentifier = s[0].channelIdentifier; }),
         CoverageCase::missingOrDuplicateChannel},
        {"Mac16,1", with([](auto& s) { s[3].channelIdentifier.reset(); }), CoverageCase::missingOrDuplicateChannel},
        {"Mac16,1",
         with([](auto& s) { s.push_back(smcSample(TelemetryMetric::cpuTemperature, "temperature.cpu.12", 50, kCoverageNow)); }),
         CoverageCase::unknownChannel},
        {"Mac16,1", with([](auto& s) { s[12].channelIdentifier = "temperature.cpu.99"; }), CoverageCase::unknownChannel},
        {"Mac16,1",
         {smcSample(TelemetryMetric::gpuTemperature, "temperature.cpu.0", 50, kCoverageNow)},
         CoverageCase::unknownChannel},
        {"Mac16,1", with([](auto& s) { s[5].capturedAt = kCoverageNow + 1.001; }), CoverageCase::inconsistentCaptureWindow},
        {"Mac16,1", with([](auto& s) { s[5].capturedAt = Date(std::nan("")); }), CoverageCase::inconsistentCaptureWindow},
        {"Mac16,1", with([](auto& s) { s[0].capturedAt = Date(std::nan("")); }), CoverageCase::inconsistentCaptureWindow},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(coverageFailure([&] { CoveragePolicy::makeEnvelope(row.model, row.samples); }), row.expected)
            << SMCTemperatureCoverageError::caseName(row.expected);
    }
    // A spread of exactly 1.0 s is accepted, against 1.001 s refused above.
    EXPECT_EQ(coverageFailure([&] { CoveragePolicy::makeEnvelope("Mac16,1", with([](auto& s) { s[5].capturedAt = kCoverageNow + 1.0; })); }),
              std::nullopt);
}

// An envelope with the right contents in another order is still refused, so code that builds or
// edits one by hand has to keep the derived order of families and the text order of channels.
TEST(SMCTemperatureCoveragePolicyTests, ValidateDemandsTheDerivedOrderAndSorting) {
    auto samples = mac16TemperatureSamples(kCoverageNow);
    auto envelope = CoveragePolicy::makeEnvelope("Mac16,1", samples);
    auto swapped = envelope;
    std::swap(swapped.coverage[0], swapped.coverage[1]);
    EXPECT_EQ(coverageFailure([&] { CoveragePolicy::validate(swapped, samples); }), CoverageCase::inconsistentEnvelope);
    auto unsorted = envelope;
    std::reverse(unsorted.coverage[0].qualifiedChannelIdentifiers.begin(),
                 unsorted.coverage[0].qualifiedChannelIdentifiers.end());
    EXPECT_EQ(coverageFailure([&] { CoveragePolicy::validate(unsorted, samples); }), CoverageCase::inconsistentEnvelope);
    // The contents no longer match the samples' model either, but the answer is unsupportedModel:
    // the model is judged before the envelope is compared.
    auto otherModel = envelope;
    otherModel.modelIdentifier = "Mac15,1";
    EXPECT_EQ(coverageFailure([&] { CoveragePolicy::validate(otherModel, samples); }), CoverageCase::unsupportedModel);
}

// Uses three CPU samples and no GPU sample, so the result has one entry instead of a second one
// with a count of zero.
TEST(SMCTemperatureCoveragePolicyTests, AggregatesSkipFamiliesWithoutSamples) {
    std::vector<TelemetrySample> samples{
        smcSample(TelemetryMetric::cpuTemperature, "temperature.cpu.0", 40, kCoverageNow),
        smcSample(TelemetryMetric::cpuTemperature, "temperature.cpu.3", 60, kCoverageNow + 0.5),
        smcSample(TelemetryMetric::cpuTemperature, "temperature.cpu.7", 50, kCoverageNow + 0.2),
    };
    auto envelope = CoveragePolicy::makeEnvelope("Mac16,1", samples);
    auto result = CoveragePolicy::aggregates(envelope, samples);
    ASSERT_EQ(result.size(), 1u);
    // From 40, 60 and 50 come 50, which is 150 / 3, and the highest value, 60. Three of twelve
    // channels reported. The time is that of the latest sample, at 0.5 s, although the last one in
    // the list was taken at 0.2 s.
    EXPECT_EQ(result[0], (TemperatureSensorAggregate{TemperatureSensorFamily::cpu, 50, 60, 3, 12, kCoverageNow + 0.5}));
    // The aggregates carry the expected count along, so a wrong one must be refused before
    // anything is computed: the model has 12 CPU channels, not 11.
    envelope.coverage[0].expectedChannelCount = 11;
    EXPECT_EQ(coverageFailure([&] { CoveragePolicy::aggregates(envelope, samples); }), CoverageCase::inconsistentEnvelope);
}

TEST(SMCTemperatureCoveragePolicyTests, CodedFormIsExactAndLenientOnlyAboutUnknownKeys) {
    TemperatureHardwareEnvelope envelope{"Mac16,1", {{TemperatureSensorFamily::gpu, 8, {"temperature.gpu.0"}}}};
    auto json = encodeJSON(envelope);
    // The text is compared whole, so renaming or reordering the coded members breaks this test.
    EXPECT_EQ(json, R"({"modelIdentifier":"Mac16,1","coverage":[{"family":"gpu","expectedChannelCount":8,)"
                    R"("qualifiedChannelIdentifiers":["temperature.gpu.0"]}]})");
    EXPECT_EQ(decodeJSON<TemperatureHardwareEnvelope>(json), envelope);
    // The unknown members x and y are skipped at both levels. Model M and an expected count of 0
    // decode without complaint, so a decoded envelope still has to go through the policy.
    EXPECT_EQ(decodeJSON<TemperatureHardwareEnvelope>(
                  R"({"x":1,"modelIdentifier":"M","coverage":[{"family":"cpu","expectedChannelCount":0,)"
                  R"("qualifiedChannelIdentifiers":[],"y":2}]})"),
              (TemperatureHardwareEnvelope{"M", {{TemperatureSensorFamily::cpu, 0, {}}}}));
    // Family names are matched with their case, so CPU is not cpu. A missing coverage list is
    // likewise an error, not an empty list.
    EXPECT_THROW(decodeJSON<TemperatureHardwareEnvelope>(
                     R"({"modelIdentifier":"M","coverage":[{"family":"CPU","expectedChannelCount":0,)"
                     R"("qualifiedChannelIdentifiers":[]}]})"),
                 DecodingError);
    EXPECT_THROW(decodeJSON<TemperatureHardwareEnvelope>(R"({"modelIdentifier":"M"})"), DecodingError);
}

}  // namespace
}  // namespace zolvat

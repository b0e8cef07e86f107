/*
 * Checks how the telemetry buffer prunes, queries, summarises and stores its samples. A series is
 * one metric on one channel, and having no channel counts as a series of its own. Each sample that
 * comes in may push the oldest captures out of its series, while the survivors stay in the order
 * they were added. A plain reference rule is run beside the buffer on pseudo-random input to
 * compare the two after every append. The later tests cover the JSON form, where decoding keeps
 * the samples as stored and pruning waits for the next append.
 */
#include "core/records/TelemetryBuffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace zolvat {
namespace {

// Giving a channel also switches the provenance to the privileged sensor; without one the sample
// counts as public API. Each call draws a new identifier, so a test that compares samples must
// keep the ones it made instead of building them again.
TelemetrySample bufferSample(TelemetryMetric metric, double time, std::optional<std::string> channel = std::nullopt,
                       double value = 0) {
    auto provenance = channel ? TelemetryProvenance::privilegedSensor : TelemetryProvenance::publicAPI;
    return TelemetrySample::make({.id = UUID::random(),
                                  .metric = metric,
                                  .value = value,
                                  .capturedAt = Date(time),
                                  .provenance = provenance,
                                  .confidence = 1,
                                  .channelIdentifier = std::move(channel)});
}

std::vector<double> times(const std::vector<TelemetrySample>& samples) {
    std::vector<double> out;
    for (const auto& s : samples) out.push_back(s.capturedAt.timeIntervalSinceReferenceDate);
    return out;
}

constexpr auto kCPU = TelemetryMetric::cpuTemperature;

TEST(TelemetryBufferTests, EachSeriesKeepsItsOwnNewestSamples) {
    TelemetryBuffer buffer(3);
    std::vector<TelemetrySample> added;
    // The copy has to be stored before the sample is moved into the buffer, since a moved-from
    // sample no longer has dependable contents.
    auto add = [&](TelemetrySample s) {
        added.push_back(s);
        buffer.append(std::move(s));
    };
    add(bufferSample(kCPU, 1, "tp0"));
    add(bufferSample(kCPU, 2, "tp0"));
    add(bufferSample(kCPU, 10));
    add(bufferSample(kCPU, 3, "tp0"));
    add(bufferSample(kCPU, 4, "tp0"));
    add(bufferSample(kCPU, 11));
    add(bufferSample(kCPU, 5, "tp0"));
    add(bufferSample(TelemetryMetric::fanSpeed, 1));

    // The limit is 3 for each series, not for the whole buffer. The tp0 series received times 1 to
    // 5, so added[0] and added[1] leave; the two samples without a channel and the single fan
    // sample stay below the limit.
    const std::vector<TelemetrySample> expected = {added[2], added[3], added[4], added[5], added[6], added[7]};
    EXPECT_EQ(buffer.samples, expected);
    EXPECT_EQ(times(buffer.samplesFor(kCPU, "tp0")), (std::vector<double>{3, 4, 5}));
    // Leaving the channel out merges all series of the metric by capture time; the order of adding
    // would have given 10, 3, 4, 11, 5.
    EXPECT_EQ(times(buffer.samplesFor(kCPU)), (std::vector<double>{3, 4, 5, 10, 11}));
}

TEST(TelemetryBufferTests, OldestCaptureGoesFirstEvenWhenJustAdded) {
    TelemetryBuffer buffer(2);
    auto first = bufferSample(kCPU, 5);
    auto tie = bufferSample(kCPU, 5);
    buffer.append(first);
    buffer.append(tie);
    buffer.append(bufferSample(kCPU, 1));  // older than the full series: gone again
    EXPECT_EQ(buffer.samples, (std::vector<TelemetrySample>{first, tie}));

    buffer.append(bufferSample(kCPU, 7));  // among equal times the one added first leaves
    EXPECT_EQ(buffer.samples.front(), tie);
    EXPECT_EQ(buffer.samples.size(), 2u);
}

TEST(TelemetryBufferTests, ConstructorPrunesEverySeries) {
    std::vector<TelemetrySample> samples = {bufferSample(kCPU, 3), bufferSample(kCPU, 1), bufferSample(kCPU, 2, "a"),
                                            bufferSample(kCPU, 2)};
    TelemetryBuffer buffer(2, samples);
    // The samples without a channel have times 3, 1 and 2, so time 1 leaves. The one on channel
    // "a" is counted apart, and the list order remains 3, 2, 2.
    EXPECT_EQ(buffer.samples, (std::vector<TelemetrySample>{samples[0], samples[2], samples[3]}));

    // Several dropped at once, equal times leaving in the order they were added.
    std::vector<TelemetrySample> ties = {bufferSample(kCPU, 2), bufferSample(kCPU, 1), bufferSample(kCPU, 2), bufferSample(kCPU, 2)};
    // Two of the four must go: first time 1, then ties[0], the earliest added of the three with
    // time 2.
    EXPECT_EQ(TelemetryBuffer(2, ties).samples, (std::vector<TelemetrySample>{ties[2], ties[3]}));
}

// The pruning rule written plainly over a list of samples, as the reference for the indexed history.
void prunePlainly(std::vector<TelemetrySample>& samples, TelemetryMetric metric,
                  const std::optional<std::string>& channel, std::int64_t limit) {
    std::vector<TelemetrySample> series;
    for (const auto& s : samples) {
        // Comparing the optionals directly means a missing channel matches only a missing channel,
        // so this selects exactly one series.
        if (s.metric == metric && s.channelIdentifier == channel) series.push_back(s);
    }
    if (static_cast<std::int64_t>(series.size()) <= limit) return;
    // The sort must be stable: equal capture times then keep their order of adding, and the front
    // of the list is what has to leave first.
    std::stable_sort(series.begin(), series.end(),
                     [](const TelemetrySample& a, const TelemetrySample& b) { return a.capturedAt < b.capturedAt; });
    std::set<UUID> dropped;
    // A negative limit is raised to 0 before the cast, because as an unsigned number it would be
    // huge. The early return above ensures that the subtraction cannot wrap. With five samples and
    // a limit of 3, indexes 0 and 1 are dropped.
    for (std::size_t i = 0; i < series.size() - static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)); ++i) {
        dropped.insert(series[i].id);
    }
    // Removal goes by identifier alone across the whole list, so a sample sharing a dropped
    // identifier leaves too, even from another series.
    std::erase_if(samples, [&](const TelemetrySample& s) { return dropped.count(s.id) > 0; });
}

// Out-of-order and equal capture times, interleaved series, identifiers shared within and across
// series, and a limit lowered on the way: the history keeps exactly what the plain rule keeps, in
// the same order, after every append and when built from a list.
TEST(TelemetryBufferTests, IndexedPruningKeepsWhatThePlainRuleKeeps) {
    // The fixed seed repeats the same metrics, times and channels on each run, so a failing append
    // number can be reproduced.
    std::mt19937 random(2880);
    const std::optional<std::string> channels[] = {std::nullopt, "a", "b"};
    std::vector<TelemetrySample> added;
    std::vector<TelemetrySample> expected;
    TelemetryBuffer buffer(4);
    for (int i = 0; i < 600; ++i) {
        // Lowering the limit prunes nothing by itself. The reference trims only the series just
        // appended to, so another series may hold up to four samples until its next one arrives.
        if (i == 400) buffer.limitPerMetric = 2;
        const TelemetryMetric metric = random() % 2 ? kCPU : TelemetryMetric::fanSpeed;
        // Only 25 distinct times over 600 samples make ties and late arrivals frequent.
        const double time = random() % 25;
        TelemetrySample s = bufferSample(metric, time, channels[random() % 3]);
        // About one sample in eight reuses an identifier from any earlier sample, including ones
        // already dropped or belonging to another series.
        if (!added.empty() && random() % 8 == 0) s.id = added[random() % added.size()].id;
        added.push_back(s);
        expected.push_back(s);
        prunePlainly(expected, s.metric, s.channelIdentifier, buffer.limitPerMetric);
        buffer.append(s);
        ASSERT_EQ(buffer.samples, expected) << "after append " << i;
    }
    ASSERT_EQ(buffer.samples.size(), expected.size());

    std::vector<TelemetrySample> built = added;
    std::set<std::pair<TelemetryMetric, std::optional<std::string>>> pruned;
    for (const auto& s : added) {
        // The insertion succeeds only when a series is first met, so each is pruned once, in order
        // of first appearance. That order matters, because shared identifiers let the pruning of
        // one series shorten another.
        if (pruned.insert({s.metric, s.channelIdentifier}).second) {
            prunePlainly(built, s.metric, s.channelIdentifier, 3);
        }
    }
    EXPECT_EQ(TelemetryBuffer(3, added).samples, built);
}

TEST(TelemetryBufferTests, QueriesOverMetricsAndChannels) {
    TelemetryBuffer buffer(10);
    buffer.append(bufferSample(kCPU, 2, "b", 20));
    buffer.append(bufferSample(kCPU, 1, "a", 10));
    buffer.append(bufferSample(kCPU, 3, "b", 30));
    buffer.append(bufferSample(kCPU, 3, std::nullopt, 40));

    EXPECT_EQ(buffer.channelIdentifiers(kCPU), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(buffer.latestSample(kCPU)->value, 40);  // equal times: the one added last
    EXPECT_EQ(buffer.summary(kCPU, "b")->count, 2);
    // Without a channel the summary spans all four samples, so the maximum comes from the one that
    // has no channel.
    EXPECT_EQ(buffer.summary(kCPU)->maximum, 40);
    EXPECT_TRUE(buffer.samplesFor(kCPU, "c").empty());

    EXPECT_TRUE(buffer.samplesFor(TelemetryMetric::gpuPower).empty());
    EXPECT_EQ(buffer.latestSample(TelemetryMetric::gpuPower), std::nullopt);
    EXPECT_EQ(buffer.summary(TelemetryMetric::gpuPower), std::nullopt);
}

TEST(TelemetryBufferTests, SummaryInterpolatesQuantiles) {
    auto summaryOf = [](std::vector<double> values) {
        std::vector<TelemetrySample> samples;
        for (double v : values) samples.push_back(bufferSample(kCPU, 0, std::nullopt, v));
        return TelemetrySummary::make(samples);
    };
    // The expected fields are count, minimum, maximum, median and 95th percentile. A quantile sits
    // at fraction times (count - 1) in the sorted values: 0.95 * 1 gives 10 + 0.95 * 10 = 19.5.
    EXPECT_EQ(summaryOf({20, 10}), (TelemetrySummary{2, 10, 20, 15, 19.5}));
    auto three = summaryOf({3, 1, 2});
    EXPECT_DOUBLE_EQ(three->median, 2);
    // Position 0.95 * 2 = 1.9 lies between the sorted values 2 and 3, giving 2 + 0.9 = 2.9.
    EXPECT_DOUBLE_EQ(three->percentile95, 2.9);
    EXPECT_EQ(summaryOf({7}), (TelemetrySummary{1, 7, 7, 7, 7}));
    std::vector<double> upTo20;
    for (int i = 20; i >= 0; --i) upTo20.push_back(i);
    auto many = summaryOf(upTo20);
    EXPECT_DOUBLE_EQ(many->median, 10);
    // With 21 values the position is 0.95 * 20 = 19, which falls on a value and needs no
    // interpolation.
    EXPECT_DOUBLE_EQ(many->percentile95, 19);
    EXPECT_EQ(summaryOf({}), std::nullopt);
}

TEST(TelemetryBufferTests, FileFormRoundTripsWithoutPruning) {
    std::vector<TelemetrySample> samples = {bufferSample(kCPU, 1), bufferSample(kCPU, 2), bufferSample(kCPU, 3),
                                            bufferSample(TelemetryMetric::fanSpeed, 1), bufferSample(TelemetryMetric::fanSpeed, 2)};
    TelemetryBuffer stored(5, samples);
    JSONValue json = encodeToJSONValue(stored);
    // Editing the limit in the JSON yields a document whose CPU series, with three samples,
    // exceeds its own limit of 2.
    json.asObject().set("limitPerMetric", 2);

    auto decoded = decodeFromJSONValue<TelemetryBuffer>(json);
    EXPECT_EQ(decoded.limitPerMetric, 2);
    EXPECT_EQ(decoded.samples, samples);  // kept as stored

    decoded.append(bufferSample(kCPU, 4));
    // The append brings the CPU series to four samples, so times 1 and 2 leave together. The fan
    // series is not touched.
    EXPECT_EQ(times(decoded.samplesFor(kCPU)), (std::vector<double>{3, 4}));
    EXPECT_EQ(decoded.samplesFor(TelemetryMetric::fanSpeed).size(), 2u);

    EXPECT_EQ(decodeJSON<TelemetryBuffer>(encodeJSON(stored)), stored);
}

TEST(TelemetryBufferTests, StoredLimitOutsideTheRangeFallsBackSoTelemetryContinues) {
    // Zero, a negative number, one above the maximum of 2880, and a value too large for 32 bits.
    for (long long limit : {0LL, -5LL, 2881LL, 1LL << 40}) {
        JSONValue json = encodeToJSONValue(TelemetryBuffer(3));
        json.asObject().set("limitPerMetric", limit);
        auto decoded = decodeFromJSONValue<TelemetryBuffer>(json);
        EXPECT_EQ(decoded.limitPerMetric, 2880) << limit;
        decoded.append(bufferSample(kCPU, 1));
        EXPECT_EQ(decoded.samples.size(), 1u) << limit;
    }
    JSONValue json = encodeToJSONValue(TelemetryBuffer(3));
    json.asObject().set("limitPerMetric", 2880);
    EXPECT_EQ(decodeFromJSONValue<TelemetryBuffer>(json).limitPerMetric, 2880);
}

TEST(TelemetryBufferTests, OneInvalidSampleRefusesTheDocument) {
    JSONValue json = encodeToJSONValue(TelemetryBuffer(3, {bufferSample(kCPU, 1), bufferSample(kCPU, 2)}));
    // Only the second sample is spoiled, with a confidence above 1. The sample's own error must
    // come through, and the valid first sample does not rescue the document.
    json.asObject().find("samples")->asArray()[1].asObject().set("confidence", 1.5);
    try {
        decodeFromJSONValue<TelemetryBuffer>(json);
        ADD_FAILURE() << "accepted";
    } catch (const TelemetrySampleError& error) {
        EXPECT_EQ(error.kind(), TelemetrySampleError::Case::invalidConfidence);
    }
    // A missing limit is a decoding error, unlike a limit out of range, which falls back.
    EXPECT_THROW(decodeJSON<TelemetryBuffer>(R"({"samples":[]})"), DecodingError);
}

}  // namespace
}  // namespace zolvat

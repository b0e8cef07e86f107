/*
 * Feeds pairs of raw readings to the qualification functions and checks the samples, or the one
 * refusal, that come back. The set tests start from reads that qualify, mac16Reads for
 * temperatures and FanReads for fans, then change one thing and expect one error case. Stamps are
 * built from the shared kFirstPass, so the time between a key's two reads and the time between
 * different keys can be varied separately. Values go in as encoded bytes, so the expected numbers
 * also depend on the decoder.
 */
#include "core/sensors/SMCSensorQualificationPolicy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "core/sensors/SMCValueDecoder.hpp"
#include "tests/support/SMCValueBytes.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using SensorQualificationCase = SMCSensorQualificationError::Case;
namespace SensorQualificationPolicy = SMCSensorQualificationPolicy;

// A fixed instant instead of the clock, so sums such as kFirstPass + 0.5 can be compared exactly
// with capturedAt.
const Date kFirstPass(800'000'000);

using testing::fpe2;
using testing::sp78;

// spacing separates the two reads of one key, and offset moves both against other keys: spacing
// 0.5 with offset 1.0 puts them 1.0 and 1.5 seconds after kFirstPass. A NaN spacing spoils just
// the second stamp, a NaN offset spoils both.
std::vector<SMCRawReading> pair(const std::string& key, const std::string& type, std::vector<std::uint8_t> first,
                                std::vector<std::uint8_t> second, double spacing = 0.5, double offset = 0) {
    return {SMCRawReading{key, type, std::move(first), kFirstPass + offset},
            SMCRawReading{key, type, std::move(second), kFirstPass + offset + spacing}};
}

// One pair per catalog key of the model, so the completeness check holds. The second value and the
// offset grow with i, which keeps the keys apart: the first key ends at 41, the twentieth at 60
// and starts 0.19 s late, still inside the one-second window.
std::map<std::string, std::vector<SMCRawReading>> mac16Reads() {
    std::map<std::string, std::vector<SMCRawReading>> reads;
    int i = 0;
    for (const auto& candidate : SMCReadOnlyCatalog::temperatureCandidates("Mac16,1")) {
        reads[candidate.key] = pair(candidate.key, "sp78", sp78(40), sp78(41 + i), 0.5, 0.01 * i);
        ++i;
    }
    return reads;
}

template <class Action>
std::optional<SensorQualificationCase> sensorQualificationFailure(Action action) {
    return testing::thrownCase<SMCSensorQualificationError>(action);
}

TEST(SMCSensorQualificationPolicyTests, TwoPassesOfMac16KeysQualifyIntoSamplesAndCompleteCoverage) {
    auto result = SensorQualificationPolicy::qualifyTemperatures("Mac16,1", mac16Reads());
    ASSERT_EQ(result.samples.size(), 20u);
    const auto& first = result.samples.front();
    EXPECT_EQ(first.metric, TelemetryMetric::cpuTemperature);
    // The sample takes its value and its time from the second read. The first read, 40, has to
    // pass the checks but is not reported.
    EXPECT_EQ(first.value, 41);
    EXPECT_EQ(first.capturedAt, kFirstPass + 0.5);
    EXPECT_EQ(first.confidence, 0.55);
    EXPECT_EQ(first.accuracy, TelemetryAccuracy::sensorReading);
    EXPECT_EQ(first.provenance, TelemetryProvenance::privilegedSensor);
    // The identifier counts from 0 and the display name from 1.
    EXPECT_EQ(first.channelIdentifier, "temperature.cpu.0");
    EXPECT_EQ(first.channelName, "CPU sensor 1");
    EXPECT_EQ(result.samples.back().channelIdentifier, "temperature.gpu.7");
    // The result carries an envelope and samples that must already fit each other, so the coverage
    // policy has to accept them unchanged.
    EXPECT_NO_THROW(SMCTemperatureCoveragePolicy::validateComplete(result.hardware, result.samples));
}

TEST(SMCSensorQualificationPolicyTests, TemperatureSetRefusals) {
    // Each change gets a fresh set, so no row sees another row's damage.
    auto with = [](std::function<void(std::map<std::string, std::vector<SMCRawReading>>&)> change) {
        auto reads = mac16Reads();
        change(reads);
        return reads;
    };
    struct Row {
        std::string name;
        std::map<std::string, std::vector<SMCRawReading>> reads;
        SensorQualificationCase expected;
    };
    // The spread row moves both reads of Tg0k by 1.2 s: its own spacing stays 0.5 s, and just the
    // distance to the other keys is too large. The type row sends the little-endian float
    // 0x42200000, which is 40.0 and plausible, so the change of type is what gets refused. The
    // mismatch row keeps the map key Tp05 and alters the key inside the reading.
    const std::vector<Row> rows{
        {"extra key", with([](auto& r) { r["Tp0B"] = pair("Tp0B", "sp78", sp78(40), sp78(40)); }),
         SensorQualificationCase::incompleteTemperatureSet},
        {"missing key", with([](auto& r) { r.erase("Tg0k"); }), SensorQualificationCase::incompleteTemperatureSet},
        {"one read", with([](auto& r) { r["Tp01"].pop_back(); }), SensorQualificationCase::invalidReadCount},
        {"first pass spread", with([](auto& r) { for (auto& read : r["Tg0k"]) read.capturedAt += 1.2; }),
         SensorQualificationCase::inconsistentSnapshotWindow},
        {"type changed", with([](auto& r) { r["Tp05"][1] = SMCRawReading{"Tp05", "flt ", {0, 0, 0x20, 0x42}, kFirstPass + 0.5}; }),
         SensorQualificationCase::typeChanged},
        {"too hot", with([](auto& r) { r["Tp05"][1].bytes = sp78(110.5); }), SensorQualificationCase::implausibleValue},
        {"key mismatch", with([](auto& r) { r["Tp05"][0].key = "Tp09"; }), SensorQualificationCase::keyMismatch},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(sensorQualificationFailure([&] { SensorQualificationPolicy::qualifyTemperatures("Mac16,1", row.reads); }), row.expected) << row.name;
    }
    // These reads are a complete set for Mac16,1, so the model name alone causes the refusal.
    EXPECT_EQ(sensorQualificationFailure([] { SensorQualificationPolicy::qualifyTemperatures("Mac14,2", mac16Reads()); }), SensorQualificationCase::modelNotAllowlisted);
    // The largest stagger in mac16Reads is 0.19 s, so a shift of 0.81 s leaves Tg0k at most one
    // second behind the first key. That limit is inclusive.
    auto spreadOneSecond = with([](auto& r) { for (auto& read : r["Tg0k"]) read.capturedAt = read.capturedAt + (1.0 - 0.19); });
    EXPECT_EQ(sensorQualificationFailure([&] { SensorQualificationPolicy::qualifyTemperatures("Mac16,1", spreadOneSecond); }), std::nullopt);
}

TEST(SMCSensorQualificationPolicyTests, SingleKeyCadenceRangeAndDecoding) {
    const auto descriptor = SMCReadOnlyCatalog::temperatureCandidates("Mac16,1").front();
    // A list that is too short is insufficientReads on this single-key path, whereas the whole-set
    // path answers a lone read with invalidReadCount.
    auto qualify = [&](std::vector<SMCRawReading> reads) { return SensorQualificationPolicy::qualify(descriptor, "Mac16,1", reads); };
    struct Row {
        std::vector<SMCRawReading> reads;
        std::optional<SensorQualificationCase> expected;
    };
    // Spacings of 0.25 and 30 seconds pass, 0.2 and 30.5 do not. The range 5 to 110 is inclusive
    // too and covers both reads: 4.5 in the first is refused although the second is 50. NaN stamps
    // must count as bad cadence, yet NaN compares false against either limit, so a test written as
    // "below 0.25 or above 30" would let them pass.
    const std::vector<Row> rows{
        {pair("Te05", "sp78", sp78(40), sp78(41), 0.25), std::nullopt},
        {pair("Te05", "sp78", sp78(40), sp78(41), 30), std::nullopt},
        {pair("Te05", "sp78", sp78(40), sp78(41), 0.2), SensorQualificationCase::invalidCadence},
        {pair("Te05", "sp78", sp78(40), sp78(41), 30.5), SensorQualificationCase::invalidCadence},
        {pair("Te05", "sp78", sp78(40), sp78(41), std::nan("")), SensorQualificationCase::invalidCadence},
        {pair("Te05", "sp78", sp78(40), sp78(41), 0.5, std::nan("")), SensorQualificationCase::invalidCadence},
        {pair("Te05", "sp78", sp78(5), sp78(110)), std::nullopt},
        {pair("Te05", "sp78", sp78(4.5), sp78(50)), SensorQualificationCase::implausibleValue},
        {{pair("Te05", "sp78", sp78(40), sp78(41))[0]}, SensorQualificationCase::insufficientReads},
        {{}, SensorQualificationCase::insufficientReads},
    };
    for (const auto& row : rows) EXPECT_EQ(sensorQualificationFailure([&] { qualify(row.reads); }), row.expected);

    auto reversed = pair("Te05", "sp78", sp78(40), sp78(47));
    // The later read is chosen by its stamp, not by its position: 47 now comes first in the list
    // and is still the value reported.
    std::swap(reversed[0], reversed[1]);
    auto sample = qualify(reversed);
    EXPECT_EQ(sample.value, 47);
    EXPECT_EQ(sample.capturedAt, kFirstPass + 0.5);

    // Little-endian 0x42200000 is 40.0 and 0x7F800000 is positive infinity. The decoder's own
    // error type comes through here instead of a qualification error, which is why this case has
    // its own try block.
    auto infinite = pair("Te05", "flt ", {0, 0, 0x20, 0x42}, {0, 0, 0x80, 0x7F});
    try {
        qualify(infinite);
        ADD_FAILURE() << "infinity accepted";
    } catch (const SMCDecodeError& error) {
        EXPECT_EQ(error.kind(), SMCDecodeError::Case::nonFiniteValue);
    }
    EXPECT_EQ(sensorQualificationFailure([&] { SensorQualificationPolicy::qualify(descriptor, "Mac12,1", pair("Te05", "sp78", sp78(40), sp78(41))); }),
              SensorQualificationCase::modelNotAllowlisted);
}

// A fan set that qualifies: the count key reads 2 twice, and indices 0 and 1 each have a current,
// minimum and maximum pair. The count and the map have to agree, so a row that alters one of them
// tests that link.
struct FanReads {
    std::vector<SMCRawReading> count = pair("FNum", "ui8 ", {2}, {2});
    std::map<std::int64_t, SMCFanReadingSet> fans;

    FanReads() {
        for (std::int64_t i = 0; i < 2; ++i) {
            std::string index = std::to_string(i);
            // Current speed may differ between the two reads, 1500 and then 1600 + i, while both
            // limits repeat exactly.
            fans[i] = SMCFanReadingSet{pair("F" + index + "Ac", "fpe2", fpe2(1500), fpe2(1600 + i)),
                                       pair("F" + index + "Mn", "fpe2", fpe2(1200), fpe2(1200)),
                                       pair("F" + index + "Mx", "fpe2", fpe2(6000), fpe2(6000))};
        }
    }
};

TEST(SMCSensorQualificationPolicyTests, FansQualifyIntoSamplesAndTheirEnvelope) {
    FanReads reads;
    auto result = SensorQualificationPolicy::qualifyFans("Mac16,1", reads.count, reads.fans);
    ASSERT_EQ(result.samples.size(), 2u);
    EXPECT_EQ(result.samples[1].channelIdentifier, "fan.1");
    EXPECT_EQ(result.samples[1].value, 1601);
    // Each fan entry holds the index, the two limits and the second current reading, so fan 1 ends
    // with 1601.
    EXPECT_EQ(result.hardware, (FanHardwareEnvelope{"Mac16,1", {{0, 1200, 6000, 1600}, {1, 1200, 6000, 1601}}}));
}

TEST(SMCSensorQualificationPolicyTests, FanSetRefusals) {
    auto with = [](std::function<void(FanReads&)> change) {
        FanReads reads;
        change(reads);
        return reads;
    };
    struct Row {
        std::string name;
        FanReads reads;
        SensorQualificationCase expected;
        // Last and defaulted, so a row names a model just when the model is what it tests.
        std::string model = "Mac16,1";
    };
    // The fractional row encodes 2.5 as the float 0x40200000, and it is refused although both
    // reads agree. Counts of 0 and 9 are whole and steady, so they fail as implausible instead. A
    // minimum may not drift even from 1200 to 1201, and it must stay strictly below the maximum.
    // The last row delays one second read by 1.5 s: a spacing of 2.0 s is an allowed cadence, but
    // the read now lies too far from the others in its pass.
    const std::vector<Row> rows{
        {"count changes", with([](auto& r) { r.count = pair("FNum", "ui8 ", {2}, {3}); }), SensorQualificationCase::invalidFanCount},
        {"fractional count", with([](auto& r) { r.count = pair("FNum", "flt ", {0, 0, 0x20, 0x40}, {0, 0, 0x20, 0x40}); }),
         SensorQualificationCase::invalidFanCount},
        {"zero fans", with([](auto& r) { r.count = pair("FNum", "ui8 ", {0}, {0}); }), SensorQualificationCase::implausibleValue},
        {"nine fans", with([](auto& r) { r.count = pair("FNum", "ui8 ", {9}, {9}); }), SensorQualificationCase::implausibleValue},
        {"not a fan model", FanReads(), SensorQualificationCase::modelNotAllowlisted, "Mac12,1"},
        {"extra fan", with([](auto& r) { r.fans[2] = r.fans[1]; }), SensorQualificationCase::incompleteFanSet},
        {"missing fan", with([](auto& r) { r.fans.erase(1); }), SensorQualificationCase::incompleteFanSet},
        {"minimum drifts", with([](auto& r) { r.fans[0].recommendedMinimum = pair("F0Mn", "fpe2", fpe2(1200), fpe2(1201)); }),
         SensorQualificationCase::invalidFanRange},
        {"minimum equals maximum", with([](auto& r) { r.fans[1].recommendedMaximum = pair("F1Mx", "fpe2", fpe2(1200), fpe2(1200)); }),
         SensorQualificationCase::invalidFanRange},
        {"three reads", with([](auto& r) { r.fans[1].current.push_back(r.fans[1].current[1]); }), SensorQualificationCase::invalidReadCount},
        {"second pass spread", with([](auto& r) { r.fans[1].current[1].capturedAt += 1.5; }),
         SensorQualificationCase::inconsistentSnapshotWindow},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(sensorQualificationFailure([&] { SensorQualificationPolicy::qualifyFans(row.model, row.reads.count, row.reads.fans); }), row.expected)
            << row.name;
    }
}

TEST(SMCSensorQualificationPolicyTests, SnapshotConsistency) {
    EXPECT_FALSE(SensorQualificationPolicy::isConsistentSnapshot({}));
    // A key with a single reading has no second pass to compare.
    EXPECT_FALSE(SensorQualificationPolicy::isConsistentSnapshot({{SMCRawReading{}}}));
    auto a = pair("Tp01", "sp78", sp78(40), sp78(40));
    // Starting 1.0 s after a puts b exactly at the limit in both passes.
    auto b = pair("Tp05", "sp78", sp78(40), sp78(40), 0.5, 1.0);
    EXPECT_TRUE(SensorQualificationPolicy::isConsistentSnapshot({a, b}));
    // Only the second pass widens, to 1.01 s. The first is still at 1.0 s, so each pass has to
    // hold by itself.
    b[1].capturedAt += 0.01;
    EXPECT_FALSE(SensorQualificationPolicy::isConsistentSnapshot({a, b}));
    // A read stamped with no number, even between two that agree, breaks the snapshot.
    auto c = pair("Tp09", "sp78", sp78(40), sp78(40), 0.5, std::nan(""));
    // With the second stamps of a and b equal again, c is the sole cause of the refusal below. The
    // read at 0.5 s now precedes b's first at 1.0 s and the set still passes, so this function
    // does not judge cadence.
    b[1].capturedAt = a[1].capturedAt;
    EXPECT_TRUE(SensorQualificationPolicy::isConsistentSnapshot({a, b}));
    // NaN compares false with the stamps on either side, so a scan for the smallest and largest
    // stamp could step over c when it stands in the middle.
    EXPECT_FALSE(SensorQualificationPolicy::isConsistentSnapshot({a, c, b}));
}

}  // namespace
}  // namespace zolvat

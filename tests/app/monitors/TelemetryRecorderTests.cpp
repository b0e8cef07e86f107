#include "app/monitors/TelemetryRecorder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/ByteText.hpp"
#include "base/Files.hpp"
#include "core/records/TelemetryHistoryDocument.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using testing::CallLog;
using testing::FakeBatteryMonitor;
using testing::FakeThermalMonitor;

class TelemetryRecorderTests : public ::testing::Test {
protected:
    zolvat::testing::TemporaryDirectory root{"zolvat-telemetry"};
    fs::path file = root / "Zolvat" / "telemetry-v1.json";
    ManualClock clock;
    MainLoop loop{clock};
    CallLog log;
    FakeBatteryMonitor battery{log};
    FakeThermalMonitor thermal{log};

    // With the stored history read and taken in.
    std::unique_ptr<TelemetryRecorder> makeRecorder() {
        auto recorder = std::make_unique<TelemetryRecorder>(loop, file);
        recorder->waitUntilLoaded();
        return recorder;
    }
    // Saves run off the loop: waits for them and runs their outcomes.
    void settle(TelemetryRecorder& recorder) {
        recorder.waitUntilSaved();
        loop.runUntilIdle();
    }
    TelemetryBuffer stored(TelemetryRecorder& recorder) {
        settle(recorder);
        return TelemetryRecorder::readStoredHistory(file);
    }
    // What this process has handed to write(2) so far.
    static std::uint64_t bytesWrittenByThisProcess() {
        std::ifstream io("/proc/self/io");
        std::string key;
        std::uint64_t value = 0;
        while (io >> key >> value) {
            if (key == "wchar:") return value;
        }
        ADD_FAILURE() << "no wchar in /proc/self/io";
        return 0;
    }
    static std::vector<double> values(const TelemetryRecorder& recorder, TelemetryMetric metric) {
        std::vector<double> out;
        for (const TelemetrySample& sample : recorder.buffer().samplesFor(metric)) out.push_back(sample.value);
        return out;
    }
    // A sample of the public API, taken now.
    TelemetrySample publicSample(TelemetryMetric metric, double value) const {
        return TelemetrySample::make({.id = UUID::random(),
                                      .metric = metric,
                                      .value = value,
                                      .capturedAt = clock.now(),
                                      .provenance = TelemetryProvenance::publicAPI,
                                      .confidence = 1.0});
    }
    static BatteryElectricalReading reading(Date capturedAt) {
        return *BatteryElectricalTelemetryPolicy::qualify(JSONValue(12000), JSONValue(-1500), false, true, capturedAt);
    }
};

TEST_F(TelemetryRecorderTests, SamplesTheMonitorsIntoTheFileAtOnceAndAtItsPace) {
    auto recorder = makeRecorder();
    EXPECT_EQ(recorder->buffer(), TelemetryBuffer(2880));
    EXPECT_FALSE(fs::exists(file));

    battery.level = 64;
    battery.charging = true;
    battery.lowPowerMode = true;
    thermal.state = 2;
    recorder->start(battery, thermal, 5);
    EXPECT_EQ(recorder->samplingInterval(), 15);
    const std::vector<TelemetrySample> samples = recorder->buffer().samples.toVector();
    ASSERT_EQ(samples.size(), 5u);
    const std::vector<std::pair<TelemetryMetric, double>> expected = {
        {TelemetryMetric::batteryPercent, 64}, {TelemetryMetric::isCharging, 1}, {TelemetryMetric::thermalPressure, 2},
        {TelemetryMetric::lowPowerMode, 1},    {TelemetryMetric::powerSource, 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(samples[i].metric, expected[i].first);
        EXPECT_EQ(samples[i].value, expected[i].second);
        EXPECT_EQ(samples[i].capturedAt, clock.now());
        EXPECT_EQ(samples[i].provenance, TelemetryProvenance::publicAPI);
        EXPECT_EQ(samples[i].accuracy, TelemetryAccuracy::notCharacterized);
        EXPECT_EQ(samples[i].confidence, 1.0);
    }
    EXPECT_EQ(stored(*recorder), recorder->buffer());
    EXPECT_EQ(recorder->persistenceWarning(), std::nullopt);

    // A second start changes nothing; a new interval applies from the next pause, floor-free.
    recorder->start(battery, thermal, 60);
    EXPECT_EQ(recorder->samplingInterval(), 15);
    loop.advance(15);
    EXPECT_EQ(values(*recorder, TelemetryMetric::batteryPercent).size(), 2u);
    recorder->setSamplingInterval(5);
    loop.advance(15);
    EXPECT_EQ(values(*recorder, TelemetryMetric::batteryPercent).size(), 3u);
    loop.advance(5);
    EXPECT_EQ(values(*recorder, TelemetryMetric::batteryPercent).size(), 4u);

    recorder->cancelRecording();
    loop.advance(60);
    EXPECT_EQ(values(*recorder, TelemetryMetric::batteryPercent).size(), 4u);
    EXPECT_EQ(stored(*recorder), recorder->buffer());
}

TEST_F(TelemetryRecorderTests, MapsThermalStatesAndThePowerSource) {
    auto recorder = makeRecorder();
    recorder->sample(clock.now());
    EXPECT_TRUE(recorder->buffer().samples.empty());  // no monitors yet
    recorder->start(battery, thermal, 60);
    recorder->cancelRecording();

    battery.onBattery = true;
    for (int state : {0, 1, 2, 3, 7, -1}) {
        thermal.state = state;
        clock.advance(1);
        recorder->sample(clock.now());
    }
    EXPECT_EQ(values(*recorder, TelemetryMetric::thermalPressure), (std::vector<double>{0, 0, 1, 2, 3, 2, 2}));
    EXPECT_EQ(values(*recorder, TelemetryMetric::powerSource), (std::vector<double>{0, 1, 1, 1, 1, 1, 1}));
}

TEST_F(TelemetryRecorderTests, RecordsAnElectricalReadingOnceAcrossSamplingsAndRelaunches) {
    battery.reading = reading(clock.now());
    {
        auto recorder = makeRecorder();
        recorder->start(battery, thermal, 60);
        loop.advance(60);
        EXPECT_EQ(values(*recorder, TelemetryMetric::batteryVoltage), (std::vector<double>{12}));
        EXPECT_EQ(values(*recorder, TelemetryMetric::batteryCurrent), (std::vector<double>{-1.5}));
        EXPECT_EQ(values(*recorder, TelemetryMetric::batteryPower), (std::vector<double>{18}));
    }
    auto relaunched = makeRecorder();
    EXPECT_EQ(relaunched->lastBatteryElectricalCapturedAt(), clock.now() - 60);
    relaunched->start(battery, thermal, 60);
    EXPECT_EQ(values(*relaunched, TelemetryMetric::batteryPower).size(), 1u);

    battery.reading = reading(clock.now());
    loop.advance(60);
    EXPECT_EQ(values(*relaunched, TelemetryMetric::batteryPower).size(), 2u);
}

// The history is read off the main loop and handed over on it, so until the loop runs nothing of
// the file is in, and what arrives meanwhile must neither be lost nor write over the file.
TEST_F(TelemetryRecorderTests, WhatArrivesWhileTheHistoryIsReadGoesInAfterIt) {
    auto power = [&](double watts) { return publicSample(TelemetryMetric::cpuPower, watts); };
    {
        auto first = makeRecorder();
        first->appendSamples({power(1), power(2)});
        settle(*first);
    }
    battery.reading = reading(clock.now());
    auto recorder = std::make_unique<TelemetryRecorder>(loop, file);
    EXPECT_FALSE(recorder->isLoaded());
    recorder->appendSample(power(3));
    recorder->start(battery, thermal, 60);
    EXPECT_TRUE(recorder->buffer().samples.empty());
    recorder->waitUntilSaved();
    EXPECT_EQ(decodeJSON<TelemetryBuffer>(stringFromBytes(Files::readFile(file, 1 << 20))).samples.size(), 2u);

    recorder->waitUntilLoaded();
    EXPECT_EQ(values(*recorder, TelemetryMetric::cpuPower), (std::vector<double>{1, 2, 3}));
    // The first sampling waited for the history, and ran once.
    EXPECT_EQ(values(*recorder, TelemetryMetric::batteryPercent).size(), 1u);
    EXPECT_EQ(values(*recorder, TelemetryMetric::batteryPower).size(), 1u);
    EXPECT_EQ(stored(*recorder), recorder->buffer());
}

// The history is read from the loop's turn after the recording starts, so the rest of the
// start-up does not share the heap with its decoding: what the file holds then is what the
// recorder takes in.
TEST_F(TelemetryRecorderTests, TheStoredHistoryIsReadOnceTheStartUpHasRun) {
    auto power = [&](double watts) { return publicSample(TelemetryMetric::cpuPower, watts); };
    std::string holdingOne;
    for (double watts : {1.0, 2.0}) {
        auto earlier = makeRecorder();
        earlier->appendSample(power(watts));
        settle(*earlier);
        if (holdingOne.empty()) holdingOne = stringFromBytes(Files::readFile(file, 1 << 20));
    }
    auto recorder = std::make_unique<TelemetryRecorder>(loop, file);
    recorder->start(battery, thermal, 60);
    Files::writeAtomically(file, holdingOne);
    EXPECT_FALSE(recorder->isLoaded());

    loop.runUntilIdle();
    recorder->waitUntilLoaded();
    EXPECT_EQ(values(*recorder, TelemetryMetric::cpuPower), (std::vector<double>{1}));
    // The first sampling waited for it.
    EXPECT_EQ(values(*recorder, TelemetryMetric::batteryPercent).size(), 1u);
}

// `zolvat-bench fill` leaves a home at the history's full bounds, where the application's memory is
// measured: the series the recorder records must be among the full ones, or its samplings make
// new series that grow for two days.
TEST_F(TelemetryRecorderTests, AHomeFilledToTheFullBoundsStaysThereWhileTheRecorderSamples) {
    const fs::path data = fs::weakly_canonical(root / "data");
    zolvat::testing::ChildProcess fill(ZOLVAT_BENCH_TOOL, {"fill", (root / "home").string()},
                                       {{"XDG_DATA_HOME", data.string()}});
    ASSERT_EQ(fill.finish(std::chrono::minutes(5)).exitStatus, 0);
    // The history ends now: the recorder's samples are its newest.
    clock.setNow(SystemClock::shared().now());

    TelemetryRecorder recorder(loop, data / "Zolvat" / TelemetryRecorder::kFileName);
    recorder.waitUntilLoaded();
    const auto perSeries = static_cast<std::size_t>(TelemetryBuffer::standardLimitPerMetric);
    const std::size_t full = std::size(kAllTelemetryMetrics) * perSeries;
    ASSERT_EQ(recorder.buffer().samples.size(), full);
    // A sampling, with an electrical reading.
    battery.reading = reading(clock.now());
    recorder.start(battery, thermal, 60);
    EXPECT_EQ(values(recorder, TelemetryMetric::batteryPower).size(), perSeries);
    EXPECT_EQ(recorder.buffer().samples.size(), full);
    settle(recorder);

    // The next sampling writes what it appended, not the ten-megabyte document again, and a start
    // reads the same full history back, each replayed append pruning as it did in memory.
    const fs::path document = data / "Zolvat" / TelemetryRecorder::kFileName;
    const auto documentBefore = fs::last_write_time(document);
    const std::uintmax_t journalBefore = fs::file_size(TelemetryRecorder::journalURL(document));
    const std::uint64_t writtenBefore = bytesWrittenByThisProcess();
    clock.advance(60);
    loop.advance(60);
    settle(recorder);
    const std::uint64_t written = bytesWrittenByThisProcess() - writtenBefore;
    const std::uintmax_t appended = fs::file_size(TelemetryRecorder::journalURL(document)) - journalBefore;
    EXPECT_GT(appended, 0u);
    EXPECT_LT(appended, 8 * TelemetryHistoryDocument::bytesPerSample);
    EXPECT_LE(written, 2 * appended);
    EXPECT_EQ(fs::last_write_time(document), documentBefore);
    EXPECT_EQ(TelemetryRecorder::readStoredHistory(document), recorder.buffer());
}

// Between whole writes the samples go to the journal; a start replays it onto the document, and
// what a kill can leave (a line cut short, a journal of an older document) never changes a sample.
TEST_F(TelemetryRecorderTests, AStartReadsTheDocumentWithTheJournalAKillLeftBesideIt) {
    const fs::path journal = TelemetryRecorder::journalURL(file);
    auto percent = [&](double value) { return publicSample(TelemetryMetric::batteryPercent, value); };
    auto recorder = makeRecorder();
    recorder->appendSample(percent(1));  // the run's first save: whole
    settle(*recorder);
    const std::string firstDocument = stringFromBytes(Files::readFile(file, 1 << 20));
    recorder->appendSample(percent(2));
    recorder->appendSample(percent(3));
    settle(*recorder);
    EXPECT_EQ(stringFromBytes(Files::readFile(file, 1 << 20)), firstDocument);
    EXPECT_EQ(stored(*recorder), recorder->buffer());

    const std::string journaled = stringFromBytes(Files::readFile(journal, 1 << 20));
    struct Case {
        const char* name;
        std::function<void()> leave;
        std::vector<double> read;
    };
    const std::vector<Case> cases{
        {"the last append cut short", [&] { Files::writeAtomically(journal, journaled.substr(0, journaled.size() - 7)); },
         {1, 2}},
        {"a line that does not decode", [&] {
             const std::size_t second = journaled.find('\n', journaled.find('\n') + 1);
             Files::writeAtomically(journal, journaled.substr(0, second + 1) + "{\"no\":1}\n" + journaled.substr(second + 1));
         },
         {1, 2}},
        {"the document written whole again before the journal began anew",
         [&] { Files::writeAtomically(file, TelemetryHistoryDocument::encode(recorder->buffer())); }, {1, 2, 3}},
        {"no journal", [&] { fs::remove(journal); }, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files::writeAtomically(file, firstDocument);
        Files::writeAtomically(journal, journaled);
        c.leave();
        std::vector<double> read;
        for (const TelemetrySample& sample : TelemetryRecorder::readStoredHistory(file).samplesFor(TelemetryMetric::batteryPercent)) {
            read.push_back(sample.value);
        }
        EXPECT_EQ(read, c.read);
    }

    // A document moved away since its last whole write takes the next save whole, not the journal.
    Files::writeAtomically(file, firstDocument);
    Files::writeAtomically(journal, journaled);
    fs::remove(file);
    recorder->appendSample(percent(4));
    EXPECT_EQ(stored(*recorder), recorder->buffer());
    EXPECT_EQ(recorder->persistenceWarning(), std::nullopt);

    // An hour after the last whole write, the journal is folded into the document.
    recorder->appendSample(percent(5));
    settle(*recorder);
    clock.advance(3600);
    recorder->appendSample(percent(6));
    EXPECT_EQ(stored(*recorder), recorder->buffer());
    EXPECT_EQ(TelemetryHistoryDocument::decode(textView(Files::readFile(file, 1 << 20))), recorder->buffer());

    // And when the recorder goes, so the document alone holds the history.
    recorder->appendSample(percent(7));
    const TelemetryBuffer last = recorder->buffer();
    recorder.reset();
    EXPECT_EQ(TelemetryHistoryDocument::decode(textView(Files::readFile(file, 1 << 20))), last);
    EXPECT_EQ(TelemetryRecorder::readStoredHistory(file), last);
}

TEST_F(TelemetryRecorderTests, AnUnreadableFileStartsAnEmptyHistorySilently) {
    Files::createOwnerOnlyDirectories(file.parent_path());
    for (const char* text : {"{not json", R"({"samples": 3})", R"([1, 2])"}) {
        SCOPED_TRACE(text);
        std::ofstream(file, std::ios::trunc) << text;
        auto recorder = makeRecorder();
        EXPECT_EQ(recorder->buffer(), TelemetryBuffer(2880));
        EXPECT_EQ(recorder->persistenceWarning(), std::nullopt);
        EXPECT_EQ(stringFromBytes(Files::readFile(file, 64)), text);
    }
}

// A 512 MiB file once cost 544 MB at start and was then replaced unseen.
TEST_F(TelemetryRecorderTests, AFileAboveItsBoundIsMovedAsideUnread) {
    Files::createOwnerOnlyDirectories(file.parent_path());
    {
        std::ofstream(file) << "{";
    }
    fs::resize_file(file, TelemetryRecorder::kMaximumFileBytes + 1);  // sparse: nothing is really written
    auto recorder = makeRecorder();
    EXPECT_EQ(recorder->buffer(), TelemetryBuffer(2880));
    EXPECT_FALSE(fs::exists(file));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].filename().string().rfind("telemetry-v1.invalid-", 0), 0u) << kept[0];
    EXPECT_EQ(fs::file_size(kept[0]), TelemetryRecorder::kMaximumFileBytes + 1);
}

// The stores of the same folder refuse a link there; the recorder must not write through one.
TEST_F(TelemetryRecorderTests, NeverWritesThroughALinkedDataFolder) {
    fs::create_directories(root / "elsewhere" / "Zolvat");
    fs::create_directory_symlink(root / "elsewhere" / "Zolvat", root / "Zolvat");
    auto recorder = makeRecorder();
    recorder->appendSample(TelemetrySample::make({.id = UUID::random(),
                                                  .metric = TelemetryMetric::batteryPercent,
                                                  .value = 80,
                                                  .capturedAt = clock.now(),
                                                  .provenance = TelemetryProvenance::publicAPI,
                                                  .confidence = 1.0}));
    settle(*recorder);
    EXPECT_NE(recorder->persistenceWarning(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(root / "elsewhere" / "Zolvat"));
}

TEST_F(TelemetryRecorderTests, AppendsFromOtherServicesAndSavesOncePerCall) {
    auto recorder = makeRecorder();
    recorder->appendSamples({});
    settle(*recorder);
    EXPECT_FALSE(fs::exists(file));

    auto sensor = [&](double watts) {
        return TelemetrySample::make({.id = UUID::random(),
                                      .metric = TelemetryMetric::cpuPower,
                                      .value = watts,
                                      .capturedAt = clock.now(),
                                      .provenance = TelemetryProvenance::privilegedSensor,
                                      .confidence = 0.9,
                                      .channelIdentifier = "cpu",
                                      .channelName = "CPU"});
    };
    int notifications = 0;
    recorder->fields().buffer.observe([&](const auto&, const auto&) { ++notifications; });
    recorder->appendSamples({sensor(4), sensor(5)});
    recorder->appendSample(sensor(6));
    EXPECT_EQ(notifications, 3);
    EXPECT_EQ(values(*recorder, TelemetryMetric::cpuPower), (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(stored(*recorder), recorder->buffer());
}

TEST_F(TelemetryRecorderTests, FailedWritesKeepTheHistoryInMemoryWithAWarning) {
    auto recorder = makeRecorder();
    recorder->start(battery, thermal, 60);
    settle(*recorder);
    const TelemetryBuffer before = recorder->buffer();

    // A folder in the file's place makes every write fail.
    fs::remove(file);
    fs::create_directory(file);
    loop.advance(60);
    settle(*recorder);
    EXPECT_EQ(recorder->persistenceWarning(), "Telemetry could not be saved. Live values remain available in memory.");
    EXPECT_EQ(recorder->buffer().samples.size(), 10u);

    EXPECT_FALSE(recorder->clearHistory());
    EXPECT_EQ(recorder->persistenceWarning(), "Telemetry could not be cleared. The existing local archive was preserved.");
    EXPECT_EQ(recorder->buffer().samples.size(), 10u);

    fs::remove(file);
    EXPECT_TRUE(recorder->clearHistory());
    EXPECT_EQ(recorder->buffer(), TelemetryBuffer(2880));
    EXPECT_EQ(stored(*recorder), TelemetryBuffer(2880));
    EXPECT_EQ(recorder->persistenceWarning(), std::nullopt);
    EXPECT_NE(before, recorder->buffer());
}

// The file is written from the writer's own text of the history, kept up to date with the
// appends: its bytes are the whole history's encoding after every change.
TEST_F(TelemetryRecorderTests, TheFileFollowsTheHistoryThroughPruningFailedSavesAndClears) {
    auto percent = [&](double value) { return publicSample(TelemetryMetric::batteryPercent, value); };
    auto storedBytes = [&](TelemetryRecorder& recorder) {
        settle(recorder);
        return TelemetryHistoryDocument::encode(TelemetryRecorder::readStoredHistory(file));
    };
    // A stored history above its own limit: the next append prunes it, in the file as in memory.
    TelemetryBuffer over(2880, {percent(1), percent(2), percent(3)});
    over.limitPerMetric = 2;
    Files::createOwnerOnlyDirectories(file.parent_path());
    std::ofstream(file) << encodeJSON(over);
    auto recorder = makeRecorder();
    recorder->appendSample(percent(4));
    EXPECT_EQ(values(*recorder, TelemetryMetric::batteryPercent), (std::vector<double>{3, 4}));
    EXPECT_EQ(storedBytes(*recorder), TelemetryHistoryDocument::encode(recorder->buffer()));

    // A sample of another series that shares the identifier of the oldest leaves with it, from
    // the middle of the history.
    TelemetrySample twin = publicSample(TelemetryMetric::isCharging, 1);
    twin.id = recorder->buffer().samples.front().id;
    recorder->appendSamples({twin, publicSample(TelemetryMetric::lowPowerMode, 0)});
    ASSERT_EQ(recorder->buffer().samples.size(), 4u);
    recorder->appendSample(percent(5));
    EXPECT_EQ(values(*recorder, TelemetryMetric::batteryPercent), (std::vector<double>{4, 5}));
    EXPECT_TRUE(values(*recorder, TelemetryMetric::isCharging).empty());
    EXPECT_EQ(storedBytes(*recorder), TelemetryHistoryDocument::encode(recorder->buffer()));

    // What was appended while saves and a clear failed reaches the file with the next save.
    fs::remove(file);
    fs::create_directory(file);
    recorder->appendSample(percent(6));
    EXPECT_FALSE(recorder->clearHistory());
    settle(*recorder);
    fs::remove(file);
    recorder->appendSample(percent(7));
    EXPECT_EQ(values(*recorder, TelemetryMetric::batteryPercent), (std::vector<double>{6, 7}));
    EXPECT_EQ(storedBytes(*recorder), TelemetryHistoryDocument::encode(recorder->buffer()));

    EXPECT_TRUE(recorder->clearHistory());
    EXPECT_EQ(storedBytes(*recorder), TelemetryHistoryDocument::encode(TelemetryBuffer(2)));
    recorder->appendSample(percent(8));
    EXPECT_EQ(values(*recorder, TelemetryMetric::batteryPercent), (std::vector<double>{8}));
    EXPECT_EQ(storedBytes(*recorder), TelemetryHistoryDocument::encode(recorder->buffer()));
}

TEST_F(TelemetryRecorderTests, EstimatesTheChargeFromPairedPercentAndChargingSamples) {
    auto recorder = makeRecorder();
    EXPECT_EQ(recorder->chargeEstimate(), std::nullopt);

    battery.charging = true;
    battery.level = 50;
    recorder->start(battery, thermal, 60);
    for (int minute = 1; minute <= 20; ++minute) {
        battery.level = 50 + minute;
        loop.advance(60);
    }
    std::optional<BatteryChargeEstimate> estimate = recorder->chargeEstimate();
    ASSERT_TRUE(estimate);
    EXPECT_NEAR(estimate->percentPerHour, 60, 1e-6);
    EXPECT_EQ(estimate->sampleCount, 21);

    // Percent samples without a charging sample of the same time are left out.
    TelemetryRecorder unpaired(loop, root / "other.json");
    for (int minute = 0; minute <= 20; ++minute) {
        unpaired.appendSample(TelemetrySample::make({.id = UUID::random(),
                                                     .metric = TelemetryMetric::batteryPercent,
                                                     .value = 50.0 + minute,
                                                     .capturedAt = clock.now() + minute * 60,
                                                     .provenance = TelemetryProvenance::publicAPI,
                                                     .confidence = 1}));
    }
    EXPECT_EQ(unpaired.chargeEstimate(), std::nullopt);
}

}  // namespace
}  // namespace zolvat

// zolvat-bench: the fast paths measured against a reference run in the same process, each printed
// as a ratio. Run by hand on the release build:
//   zolvat-bench companion            a companion packet's open against the raw AEAD of its bytes
//   zolvat-bench identity <program>   verifying a signed program the first time and again
//   zolvat-bench archive              the mission archive's save at its full bounds: the main
//                                     loop's stall, on the loop and through the background writer,
//                                     the period's own work on the loop, and the write volume per
//                                     hour of mission, whole and as the application saves it (the
//                                     changes appended to the archive's journal)
//   zolvat-bench telemetry            the same for the telemetry history, saved as the recorder
//                                     saves it: the new samples appended to its journal, the
//                                     document written whole at a start and once an hour
//   zolvat-bench fill HOME            fills the application's folder under HOME, as Zolvat with
//                                     that HOME (and the XDG folders of the environment) finds
//                                     it, to the full bounds of the telemetry history and the
//                                     mission archive, written by the application's own writers,
//                                     and leaves it there for the application to start from

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/BackgroundDocumentWriter.hpp"
#include "base/Clock.hpp"
#include "base/Files.hpp"
#include "base/Observable.hpp"
#include "base/P256.hpp"
#include "base/StandardLocations.hpp"
#include "base/SymmetricCrypto.hpp"
#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "companion/ZolvatCompanionInboundChannel.hpp"
#include "core/missions/MissionArchive.hpp"
#include "core/missions/MissionArchiveSaves.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "core/records/JSONEncoderPresets.hpp"
#include "core/records/TelemetryBuffer.hpp"
#include "core/records/TelemetryHistoryDocument.hpp"
#include "core/records/TelemetryHistoryWriter.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"

using namespace zolvat;
using Microseconds = std::chrono::duration<double, std::micro>;

namespace {

// The median of `rounds` runs of `timed(round)`, each returning the time it measured.
Microseconds medianOfTimes(std::size_t rounds, const std::function<Microseconds(std::size_t)>& timed) {
    std::vector<Microseconds> times;
    times.reserve(rounds);
    for (std::size_t round = 0; round < rounds; ++round) times.push_back(timed(round));
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(rounds / 2), times.end());
    return times[rounds / 2];
}

// The median of `rounds` timed runs of `body(round)`.
Microseconds median(std::size_t rounds, const std::function<void(std::size_t)>& body) {
    return medianOfTimes(rounds, [&](std::size_t round) {
        auto start = std::chrono::steady_clock::now();
        body(round);
        return Microseconds(std::chrono::steady_clock::now() - start);
    });
}

// The processor time the whole process has used: on a loaded machine the wall clock of a save or a
// write measures the other programs' turns as much as its own work.
Microseconds processorTime() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return Microseconds(static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3);
}

// The median processor time of `rounds` runs of `body(round)`.
Microseconds medianProcessorTime(std::size_t rounds, const std::function<void(std::size_t)>& body) {
    return medianOfTimes(rounds, [&](std::size_t round) {
        const Microseconds start = processorTime();
        body(round);
        return processorTime() - start;
    });
}

void report(const char* what, Microseconds measured, Microseconds reference, const char* referenceName) {
    std::printf("%-44s %10.2f us   %-28s %10.2f us   ratio %6.2f\n", what, measured.count(), referenceName,
                reference.count(), measured.count() / reference.count());
}

int companion() {
    constexpr std::size_t rounds = 1000;  // within the replay guard's sequence jump
    const std::int64_t now = 1'750'000'001'000;
    const UUID macID = UUID::random(), phoneID = UUID::random(), sessionID = UUID::random();
    const P256SigningPrivateKey macKey = P256SigningPrivateKey::generate();
    const SymmetricKey key = SymmetricKey::random(32);
    auto grant = ZolvatCompanionCapabilityLease::issue(
        macID, phoneID, {ZolvatCompanionCapability::statusReadSummary, ZolvatCompanionCapability::missionRequestDisplayWake},
        now - 1000, now + 600000, Bytes(32, 1), makeZolvatCompanionSigner(macKey));

    std::vector<ZolvatCompanionEncryptedPacket> packets;
    std::vector<Bytes> headers;
    for (std::size_t i = 0; i < rounds; ++i) {
        packets.push_back(ZolvatCompanionEncryptedPacket::seal(
            {ZolvatCompanionMessage::RequestStatus{UUID::random()}}, sessionID, phoneID, i + 1, now, now + 60000, grant.id, key));
        auto header = packets.back().header();
        headers.push_back(ZolvatCompanionCanonicalJSON::encode(header));
    }
    ZolvatCompanionInboundChannel channel(sessionID, phoneID, macID, grant, macKey.publicKey().x963Representation(), key);

    Microseconds raw = median(rounds, [&](std::size_t i) { (void)ChaChaPoly::open(packets[i].sealedPayload, key, headers[i]); });
    Microseconds open = median(rounds, [&](std::size_t i) { (void)channel.open(packets[i], now); });
    report("companion packet open (verified lease)", open, raw, "raw AEAD of the same bytes");
    return 0;
}

int identity(const char* program) {
    platform::LinuxCodeIdentityService service(P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER()));
    Microseconds first = median(1, [&](std::size_t) { (void)service.staticCodeSigningInformation(program); });
    Microseconds again = median(101, [&](std::size_t) { (void)service.staticCodeSigningInformation(program); });
    report("verifying the program again", again, first, "verifying it the first time");
    return 0;
}

// How the application hands a document to its background writer.
struct BackgroundSaves {
    std::function<void()> save;  // the document as it stands now
    std::function<void()> waitUntilIdle;
    std::function<std::size_t()> writeCount;
    // The bytes the saves have written so far, read while the writer is idle.
    std::function<std::size_t()> bytesWritten;
};

// The median and the worst of a set of times.
struct Spread {
    Microseconds median;
    Microseconds worst;
};

Spread spreadOf(std::vector<Microseconds> times) {
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    return {*middle, *std::max_element(times.begin(), times.end())};
}

// A document saved the way the application saves it, at full bounds: `change` moves it on as one
// period of the application does, `saveOnLoop` encodes and writes it on the calling thread and
// `background` hands it to the background writer. Prints the period's own work on the main loop,
// the stall of saving on the calling thread, the calling thread's share of a save handed to the
// background writer (median and worst), the writer's whole save against a raw write of the same
// bytes (`writeRaw`) and against a save that builds the document's tree first (`saveThroughTree`,
// how the document was saved before it was written straight out), and what reaches the disk per
// hour.
void measureSaves(const char* document, double periodSeconds, const std::function<void()>& change,
                  const std::function<void()>& saveOnLoop, const BackgroundSaves& background,
                  const std::filesystem::path& file, const std::function<void(const std::string&)>& writeRaw,
                  const std::function<void()>& saveThroughTree) {
    constexpr std::size_t rounds = 31;
    std::vector<Microseconds> changes;
    // The save and the change are timed apart: the change is the period's own work.
    auto timedSaves = [&](const std::function<void()>& save) {
        std::vector<Microseconds> saves;
        for (std::size_t round = 0; round < rounds; ++round) {
            auto start = std::chrono::steady_clock::now();
            change();
            auto changed = std::chrono::steady_clock::now();
            save();
            changes.push_back(Microseconds(changed - start));
            saves.push_back(Microseconds(std::chrono::steady_clock::now() - changed));
        }
        return spreadOf(std::move(saves));
    };
    Spread inline_ = timedSaves(saveOnLoop);
    Spread handedOver = timedSaves(background.save);
    background.waitUntilIdle();
    const std::size_t changedWrites = background.writeCount();
    // The same document again, as a period in which nothing changed saves it.
    for (std::size_t round = 0; round < rounds; ++round) background.save();
    background.waitUntilIdle();
    const std::size_t unchangedWrites = background.writeCount() - changedWrites;
    // The writer's thread: a save from the moment it is asked for until it is on disk, against the
    // write alone of the bytes it wrote.
    // Each in wall time and in the processor time it took (the waiting caller takes none).
    std::vector<Microseconds> writerSaves, rawWrites, writerWork, rawWork;
    std::vector<double> savedBytes;
    for (std::size_t round = 0; round < rounds; ++round) {
        change();
        auto start = std::chrono::steady_clock::now();
        Microseconds work = processorTime();
        const std::size_t bytesBefore = background.bytesWritten();
        background.save();
        background.waitUntilIdle();
        writerWork.push_back(processorTime() - work);
        savedBytes.push_back(static_cast<double>(background.bytesWritten() - bytesBefore));
        writerSaves.push_back(Microseconds(std::chrono::steady_clock::now() - start));
        const std::string written = stringFromBytes(Files::readFile(file, 1u << 26));
        start = std::chrono::steady_clock::now();
        work = processorTime();
        writeRaw(written);
        rawWork.push_back(processorTime() - work);
        rawWrites.push_back(Microseconds(std::chrono::steady_clock::now() - start));
    }
    const Microseconds treeSave = median(7, [&](std::size_t) { saveThroughTree(); });
    const Microseconds treeWork = medianProcessorTime(7, [&](std::size_t) { saveThroughTree(); });
    const auto bytes = static_cast<double>(std::filesystem::file_size(file));
    const double savesPerHour = 3600 / periodSeconds;
    const Spread period = spreadOf(std::move(changes));
    std::printf("%s at full bounds: %.2f MB a save, one every %.0f s\n", document, bytes / 1e6, periodSeconds);
    report("  main-loop stall, background writer", handedOver.median, inline_.median, "saving on the main loop");
    report("  worst main-loop stall, background writer", handedOver.worst, inline_.worst, "saving on the main loop");
    const Microseconds rawWrite = spreadOf(rawWrites).median;
    report("  the writer's save", spreadOf(writerSaves).median, rawWrite, "a raw write of its bytes");
    report("  a save through the document's tree", treeSave, rawWrite, "a raw write of its bytes");
    const Microseconds rawWriteWork = spreadOf(rawWork).median;
    report("  the writer's save, processor time", spreadOf(writerWork).median, rawWriteWork, "a raw write of its bytes");
    report("  a save through the tree, processor time", treeWork, rawWriteWork, "a raw write of its bytes");
    std::printf("  the period's own change on the main loop: %.2f us, worst %.2f us\n", period.median.count(),
                period.worst.count());
    std::nth_element(savedBytes.begin(), savedBytes.begin() + rounds / 2, savedBytes.end());
    const double bytesPerSave = savedBytes[rounds / 2];
    std::printf("  written per hour: %.2f MB while it changes every period (%zu of %zu saves written, %.0f bytes a save "
                "at the median), %.2f MB when unchanged (%zu of %zu written)\n",
                bytesPerSave * savesPerHour * static_cast<double>(changedWrites) / rounds / 1e6, changedWrites, rounds,
                bytesPerSave, bytesPerSave * savesPerHour * static_cast<double>(unchangedWrites) / rounds / 1e6,
                unchangedWrites, rounds);
}

// Reading the stored document at start: straight from its text (`readStreamed`, given the text
// read from `file`) and through its tree as it was read before, against reading its bytes.
void measureReads(const char* document, const std::filesystem::path& file,
                  const std::function<void(std::string_view)>& readStreamed,
                  const std::function<void(std::string_view)>& readThroughTree) {
    constexpr std::size_t rounds = 7;
    std::string text;
    const Microseconds raw = median(rounds, [&](std::size_t) { text = stringFromBytes(Files::readFile(file, 1u << 26)); });
    const Microseconds rawWork =
        medianProcessorTime(rounds, [&](std::size_t) { text = stringFromBytes(Files::readFile(file, 1u << 26)); });
    const Microseconds streamed = median(rounds, [&](std::size_t) { readStreamed(text); });
    const Microseconds streamedWork = medianProcessorTime(rounds, [&](std::size_t) { readStreamed(text); });
    const Microseconds tree = median(rounds, [&](std::size_t) { readThroughTree(text); });
    const Microseconds treeWork = medianProcessorTime(rounds, [&](std::size_t) { readThroughTree(text); });
    std::printf("%s read at start:\n", document);
    report("  decoded straight from its text", streamed, raw, "reading its bytes");
    report("  decoded through its tree", tree, raw, "reading its bytes");
    report("  decoded straight, processor time", streamedWork, rawWork, "reading its bytes");
    report("  decoded through its tree, processor time", treeWork, rawWork, "reading its bytes");
}

std::filesystem::path temporaryFolder() {
    std::string folder = (std::filesystem::temp_directory_path() / "zolvat-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) throw std::runtime_error("no temporary folder");
    return folder;
}

// A mission runtime at its full bounds, its last evaluation at `now`: 512 finished missions of four
// evaluations each, then a rolling mission evaluated until the evidence is full. `now` moves on.
MissionRuntime fullMissionRuntime(Date& now, const SafetySnapshot& snapshot, double evaluationSeconds) {
    MissionRuntime runtime;
    for (std::size_t i = 0; i < MissionRuntime::maximumReceipts; ++i) {
        runtime.startMission("Nightly backup " + std::to_string(i), MissionOrigin::manual, now, Seconds(600),
                             MissionLeaseMode::fixed);
        for (int j = 0; j < 4; ++j) runtime.evaluateSafety(snapshot, now = now + evaluationSeconds);
        runtime.completeMission(now = now + evaluationSeconds);
    }
    runtime.startMission("Render", MissionOrigin::mcp, now, Seconds(600), MissionLeaseMode::rollingUntilStopped);
    while (runtime.evidence().size() < MissionRuntime::maximumEvidence) runtime.evaluateSafety(snapshot, now = now + 1);
    return runtime;
}

int archive() {
    // A running mission is evaluated, and the archive saved, every 10 s.
    constexpr double evaluationSeconds = 10;
    Date now = Date::fromTimeIntervalSince1970(1'750'000'000);
    auto snapshot = SafetySnapshot::make(80.0, true, ThermalPressure::nominal, false);
    MissionRuntime runtime = fullMissionRuntime(now, snapshot, evaluationSeconds);

    const std::filesystem::path folder = temporaryFolder();
    MissionArchiveStore store(folder / "Zolvat" / "mission-runtime.json");
    ManualClock clock;
    MainLoop loop(clock);
    std::size_t archiveBytes = 0;
    BackgroundDocumentWriter writer(loop, "bench", [&](const std::string& bytes) {
        store.write(bytes);
        archiveBytes += bytes.size();
    });
    measureSaves(
        "mission archive", evaluationSeconds,
        [&] {
            // The rolling lease is renewed as the application renews it, so the mission runs on.
            now = now + evaluationSeconds;
            runtime.renewLease(now, Seconds(600), MissionLeaseMode::rollingUntilStopped);
            runtime.evaluateSafety(snapshot, now);
        },
        [&] { store.write(MissionArchiveStore::encode(runtime)); },
        {[&] { writer.save([copy = runtime] { return MissionArchiveStore::encode(copy); }, {}); },
         [&] { writer.waitUntilIdle(); }, [&] { return writer.writeCount(); }, [&] { return archiveBytes; }},
        store.fileURL(), [&](const std::string& bytes) { store.write(bytes); },
        [&] { store.write(makeArchiveJSONEncoder().encode(MissionArchive{MissionArchive::currentSchemaVersion, runtime})); });
    // As the application saves it during a mission: the ends that changed appended to the journal,
    // the archive whole at the first save of a run and at the journal's bounds (an hour at most).
    {
        MissionArchiveSaves saves(store);
        constexpr std::size_t periods = 61;
        std::size_t wholeWrites = 0, appends = 0;
        std::uintmax_t appendedBytes = 0;
        double wholeBytes = 0;
        for (std::size_t period = 0; period < periods; ++period) {
            now = now + evaluationSeconds;
            runtime.renewLease(now, Seconds(600), MissionLeaseMode::rollingUntilStopped);
            runtime.evaluateSafety(snapshot, now);
            const std::uintmax_t journalBefore = saves.journalBytes();
            saves.save(runtime, MissionArchiveSaves::Kind::changesMayBeJournaled, evaluationSeconds * static_cast<double>(period));
            if (saves.journalBytes() > journalBefore) {
                ++appends;
                appendedBytes += saves.journalBytes() - journalBefore;
            } else {
                ++wholeWrites;
                wholeBytes = static_cast<double>(std::filesystem::file_size(store.fileURL()));
            }
        }
        const double perAppend = appends ? static_cast<double>(appendedBytes) / static_cast<double>(appends) : 0;
        std::printf("  as the application saves: %zu saves appended %.0f bytes each to the journal, %zu wrote the archive "
                    "whole (%.2f MB); an hour of mission writes %.2f MB of journal and the archive once, %.2f MB in all\n",
                    appends, perAppend, wholeWrites, wholeBytes / 1e6, perAppend * 3600 / evaluationSeconds / 1e6,
                    (perAppend * 3600 / evaluationSeconds + wholeBytes) / 1e6);
    }
    // The store reads its file itself, so its figure holds one more read of the bytes.
    measureReads("mission archive", store.fileURL(), [&](std::string_view) { (void)store.load(); },
                 [&](std::string_view text) {
                     (void)decodeJSON<MissionArchive>(text, CodingOptions{DateCodingStrategy::iso8601});
                 });
    std::filesystem::remove_all(folder);
    return 0;
}

// The series the application records itself: the recorder samples the battery and the thermal
// state and takes the battery's electrical readings through the public API, without a channel. A
// history filled under other keys would leave them empty beside the full ones, to grow for two days
// once the application runs.
bool recordedByTheApplication(TelemetryMetric metric) {
    switch (metric) {
        case TelemetryMetric::batteryPercent:
        case TelemetryMetric::batteryVoltage:
        case TelemetryMetric::batteryCurrent:
        case TelemetryMetric::batteryPower:
        case TelemetryMetric::isCharging:
        case TelemetryMetric::thermalPressure:
        case TelemetryMetric::lowPowerMode:
        case TelemetryMetric::powerSource: return true;
        default: return false;
    }
}

// One sample of `metric` as the application records it, or as a sensor of the privileged helper
// gives the metrics only sensors measure.
TelemetrySample benchSample(TelemetryMetric metric, Date at) {
    if (recordedByTheApplication(metric)) {
        return TelemetrySample::make({.id = UUID::random(),
                                      .metric = metric,
                                      .value = 1,
                                      .capturedAt = at,
                                      .provenance = TelemetryProvenance::publicAPI,
                                      .confidence = 1.0});
    }
    return TelemetrySample::make({.id = UUID::random(),
                                  .metric = metric,
                                  .value = 42.5,
                                  .capturedAt = at,
                                  .provenance = TelemetryProvenance::privilegedSensor,
                                  .confidence = 0.9,
                                  .channelIdentifier = "cpu",
                                  .channelName = "CPU"});
}

// Every series full, the application's own and the sensors', one sampling every `samplingSeconds` up to `now`.
TelemetryBuffer fullTelemetryHistory(Date now, double samplingSeconds) {
    TelemetryBuffer buffer(TelemetryBuffer::standardLimitPerMetric);
    for (std::int64_t i = TelemetryBuffer::standardLimitPerMetric - 1; i >= 0; --i) {
        const Date at = now - samplingSeconds * static_cast<double>(i);
        for (TelemetryMetric metric : kAllTelemetryMetrics) buffer.append(benchSample(metric, at));
    }
    return buffer;
}

int telemetry() {
    // One sampling a minute appends a sample to each series.
    constexpr double samplingSeconds = 60;
    Date now = Date::fromTimeIntervalSince1970(1'750'000'000);
    TelemetryBuffer buffer = fullTelemetryHistory(now, samplingSeconds);

    const std::filesystem::path folder = temporaryFolder();
    const std::filesystem::path file = folder / "telemetry-v1.json";
    const std::filesystem::path journal = folder / "telemetry-v1.journal";
    auto write = [&](const std::string& bytes) { Files::writeAtomically(file, bytes); };
    ManualClock clock;
    MainLoop loop(clock);
    // Saved as the recorder saves it: appends to the journal, the document whole at the first save
    // and at the journal's bounds. Counted on the writer's thread, read once it is idle.
    std::size_t documentBytes = 0, documentWrites = 0, journalBytes = 0, journalAppends = 0;
    TelemetryHistoryWriter writer(
        loop, TelemetryHistoryWriter::JournaledStorage{
                  .writeDocument =
                      [&](std::span<const std::string_view> pieces) {
                          Files::writeAtomically(file, pieces);
                          for (std::string_view piece : pieces) documentBytes += piece.size();
                          ++documentWrites;
                          Files::writeAtomically(journal, std::string("journal\n"));
                      },
                  .appendToJournal =
                      [&](std::string_view lines) {
                          Files::appendToOwnerOnlyFile(journal, lines);
                          journalBytes += lines.size();
                          ++journalAppends;
                      }});
    writer.startFrom(buffer);
    // The recorder's history is an observable property, changed in place.
    Observable<TelemetryBuffer> history(std::move(buffer));
    measureSaves(
        "telemetry", samplingSeconds,
        [&] {
            // As the recorder appends: to its history and to the writer's.
            now = now + samplingSeconds;
            for (TelemetryMetric metric : kAllTelemetryMetrics) {
                history.modify([&](TelemetryBuffer& changed) {
                    writer.append(changed.appendReportingChange(benchSample(metric, now)));
                });
            }
        },
        [&] { write(TelemetryHistoryDocument::encode(history.value())); },
        {[&] { writer.save({}); }, [&] { writer.waitUntilIdle(); }, [&] { return writer.writeCount(); },
         [&] { return documentBytes + journalBytes; }},
        file, write,
        [&] { write(encodeJSON(history.value())); });
    writer.waitUntilIdle();
    // The journal's bounds fold it into the document once an hour at the latest; a sampling a
    // minute fills a megabyte of journal in far longer than that.
    const double appendBytes = journalAppends ? static_cast<double>(journalBytes) / static_cast<double>(journalAppends) : 0;
    const double wholeBytes = documentWrites ? static_cast<double>(documentBytes) / static_cast<double>(documentWrites) : 0;
    std::printf("  as the recorder saves: %zu saves appended %.0f bytes each to the journal, %zu wrote the document "
                "whole (%.2f MB); an hour of samplings writes %.2f MB of journal and the document once, %.2f MB in all\n",
                journalAppends, appendBytes, documentWrites, wholeBytes / 1e6, appendBytes * 3600 / samplingSeconds / 1e6,
                (appendBytes * 3600 / samplingSeconds + wholeBytes) / 1e6);
    measureReads("telemetry", file, [](std::string_view text) { (void)TelemetryHistoryDocument::decode(text); },
                 [](std::string_view text) { (void)decodeJSON<TelemetryBuffer>(text); });
    std::filesystem::remove_all(folder);
    return 0;
}

int fill(const std::filesystem::path& home) {
    ::setenv("HOME", home.c_str(), 1);
    const std::filesystem::path folder = applicationSupportDirectory().value_or(temporaryDirectory()) / "Zolvat";
    Files::createOwnerOnlyDirectories(folder);
    // Two days that end now: the history a laptop has after two days of use.
    const Date now = SystemClock::shared().now();
    constexpr double samplingSeconds = 60;
    const TelemetryBuffer history = fullTelemetryHistory(now, samplingSeconds);
    Files::writeAtomically(folder / "telemetry-v1.json", TelemetryHistoryDocument::encode(history));

    constexpr double evaluationSeconds = 10;
    Date evaluated = now - evaluationSeconds * static_cast<double>(MissionRuntime::maximumReceipts * 5 +
                                                                   MissionRuntime::maximumEvidence);
    MissionRuntime runtime = fullMissionRuntime(evaluated, SafetySnapshot::make(80.0, true, ThermalPressure::nominal, false),
                                                evaluationSeconds);
    // The history is full and no mission is left running: the application starts at rest.
    runtime.completeMission(evaluated);
    MissionArchiveStore store(folder / "mission-runtime.json");
    store.save(runtime);
    std::printf("%s: %zu telemetry samples (%ju bytes), %zu receipts and %zu evidence entries (%ju bytes)\n",
                folder.c_str(), history.samples.size(), static_cast<std::uintmax_t>(std::filesystem::file_size(folder / "telemetry-v1.json")),
                runtime.receipts().size(), runtime.evidence().size(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(store.fileURL())));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string section = argc > 1 ? argv[1] : "";
    try {
        if (section == "companion") return companion();
        if (section == "identity" && argc > 2) return identity(argv[2]);
        if (section == "archive") return archive();
        if (section == "telemetry") return telemetry();
        if (section == "fill" && argc > 2) return fill(argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zolvat-bench: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: zolvat-bench companion | identity <signed program> | archive | telemetry | fill <home>\n");
    return 2;
}

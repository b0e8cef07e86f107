#include "app/monitors/TelemetryRecorder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <system_error>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>
#include <utility>

#include "app/monitors/BatteryMonitoring.hpp"
#include "app/monitors/ThermalMonitoring.hpp"
#include "base/ByteText.hpp"
#include "base/Crypto.hpp"
#include "base/Files.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/MemoryRelease.hpp"
#include "base/StandardLocations.hpp"
#include "core/records/TelemetryHistoryDocument.hpp"

namespace zolvat {

namespace {

// The journal's first line names the document its appends follow, by the document's digest: a
// journal left beside a document written whole after it (a kill between the two writes) names
// another and is not replayed.
std::string journalHeader(const Bytes& documentDigest) {
    return "{\"document\":\"sha256:" + hexEncoded(documentDigest) + "\"}\n";
}

// The samples of the journal's whole lines; a line cut short by a kill, and everything after a
// line that does not decode, is left out.
std::vector<TelemetrySample> journaledSamples(std::string_view lines, std::int64_t limitPerMetric) {
    std::vector<std::string_view> whole;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        if (end == std::string_view::npos) break;
        whole.push_back(lines.substr(0, end));
        lines.remove_prefix(end + 1);
    }
    // Each line is a sample as the document holds it, so the document's decoder reads them.
    auto decode = [&](std::span<const std::string_view> texts) {
        std::string document = TelemetryHistoryDocument::head(limitPerMetric);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i > 0) document += ',';
            document += texts[i];
        }
        document += TelemetryHistoryDocument::tail;
        TelemetryBuffer decoded = TelemetryHistoryDocument::decode(document);
        return std::vector<TelemetrySample>(decoded.samples.begin(), decoded.samples.end());
    };
    try {
        return decode(whole);
    } catch (const std::exception&) {
    }
    std::vector<TelemetrySample> samples;
    for (std::string_view line : whole) {
        try {
            samples.push_back(decode(std::span(&line, 1)).front());
        } catch (const std::exception&) {
            break;
        }
    }
    return samples;
}

// Appends the journal's samples to the document's history, as they were appended.
void replayJournal(TelemetryBuffer& history, const std::filesystem::path& journalURL, const Bytes& documentDigest) {
    Bytes journal;
    try {
        journal = Files::readFile(journalURL, TelemetryRecorder::kMaximumJournalBytes);
    } catch (const std::exception&) {
        return;
    }
    std::string_view lines = textView(journal);
    const std::string header = journalHeader(documentDigest);
    if (!lines.starts_with(header)) return;
    lines.remove_prefix(header.size());
    for (TelemetrySample& sample : journaledSamples(lines, history.limitPerMetric)) history.append(std::move(sample));
}

TelemetryBuffer loadBuffer(const std::filesystem::path& fileURL) {
    std::size_t documentBytes = 0;
    TelemetryBuffer history(TelemetryBuffer::standardLimitPerMetric);
    try {
        Bytes bytes = Files::readStoredDocument(fileURL, TelemetryRecorder::kMaximumFileBytes);
        documentBytes = bytes.size();
        history = TelemetryHistoryDocument::decode(textView(bytes));
        replayJournal(history, TelemetryRecorder::journalURL(fileURL), Crypto::sha256(textView(bytes)));
    } catch (const std::exception&) {
    }
    releaseFreedMemoryAfter(documentBytes);
    return history;
}

// The platform's raw thermal states; one it may add later counts as serious.
double thermalPressureLevel(int state) { return state >= 0 && state <= 3 ? state : 2; }

}  // namespace

std::filesystem::path TelemetryRecorder::defaultFileURL() {
    return applicationSupportDirectory().value_or(temporaryDirectory()) / "Zolvat" / kFileName;
}

std::filesystem::path TelemetryRecorder::journalURL(const std::filesystem::path& fileURL) {
    std::filesystem::path journal = fileURL;
    journal.replace_extension(".journal");
    return journal;
}

TelemetryBuffer TelemetryRecorder::readStoredHistory(const std::filesystem::path& fileURL) { return loadBuffer(fileURL); }

TelemetryRecorder::TelemetryRecorder(MainLoop& loop, std::optional<std::filesystem::path> fileURL)
    : loop_(loop),
      fileURL_(fileURL.value_or(defaultFileURL())),
      self_(std::make_shared<TelemetryRecorder*>(this)),
      writer_(loop, TelemetryHistoryWriter::JournaledStorage{
                        .writeDocument = [this](std::span<const std::string_view> pieces) { write(pieces); },
                        .appendToJournal = [this](std::string_view lines) { appendToJournal(lines); }}) {}

void TelemetryRecorder::loadSoon() {
    // At the loop's next turn: the recording starts with the application, whose start-up then goes
    // on (the first window, the bridge); read beside it, the decoding of a full history took turns
    // with the start-up at the one heap every thread allocates from, and held both back by a quarter.
    if (std::exchange(loadAsked_, true)) return;
    std::weak_ptr<TelemetryRecorder*> weak = self_;
    loop_.post([weak] {
        if (auto self = weak.lock()) (*self)->beginLoading();
    });
}

void TelemetryRecorder::beginLoading() {
    if (std::exchange(loadBegun_, true)) return;
    writer_.load([file = fileURL_] { return loadBuffer(file); },
                 [this](TelemetryBuffer history) { takeLoadedHistory(std::move(history)); });
}

void TelemetryRecorder::waitUntilLoaded() {
    beginLoading();
    writer_.finishLoading();
}

void TelemetryRecorder::takeLoadedHistory(TelemetryBuffer history) {
    fields_.buffer = std::move(history);
    loaded_ = true;
    // So a reading recorded before a relaunch is not recorded twice.
    std::vector<TelemetrySample> power = buffer().samplesFor(TelemetryMetric::batteryPower);
    if (!power.empty()) lastBatteryElectricalCapturedAt_ = power.back().capturedAt;
    for (TelemetrySample& sample : std::exchange(heldBack_, {})) append(std::move(sample));
    if (std::exchange(sampleWhenLoaded_, false)) {
        sample(loop_.clock().now());
    } else if (std::exchange(saveWhenLoaded_, false)) {
        save();
    }
}

TelemetryRecorder::~TelemetryRecorder() = default;

// ---- Recording ----

void TelemetryRecorder::start(BatteryMonitoring& battery, ThermalMonitoring& thermal, double interval) {
    if (recording_) return;
    batteryMonitor_ = &battery;
    thermalMonitor_ = &thermal;
    samplingInterval_ = std::isnan(interval) ? kMinimumSamplingInterval : std::max(interval, kMinimumSamplingInterval);
    sample(loop_.clock().now());
    recording_ = true;
    scheduleNextSampling();
}

void TelemetryRecorder::cancelRecording() {
    recording_ = false;
    pause_.invalidate();
}

// The pause is read afresh each round, so a new interval takes effect at the next one.
void TelemetryRecorder::scheduleNextSampling() {
    std::weak_ptr<TelemetryRecorder*> weak = self_;
    pause_ = loop_.scheduleTimer(Seconds(samplingInterval_), TimerRepeat::once, [weak] {
        auto self = weak.lock();
        if (!self || !(*self)->recording_) return;
        (*self)->sample((*self)->loop_.clock().now());
        (*self)->scheduleNextSampling();
    });
}

void TelemetryRecorder::sample(Date now) {
    if (batteryMonitor_ == nullptr || thermalMonitor_ == nullptr) return;
    // The electrical reading is judged against the stored history, so sampling waits for it.
    if (!loaded_) {
        sampleWhenLoaded_ = true;
        loadSoon();
        return;
    }
    const BatteryMonitoring& battery = *batteryMonitor_;
    const std::pair<TelemetryMetric, double> values[] = {
        {TelemetryMetric::batteryPercent, static_cast<double>(battery.batteryLevel())},
        {TelemetryMetric::isCharging, battery.isCharging() ? 1.0 : 0.0},
        {TelemetryMetric::thermalPressure, thermalPressureLevel(thermalMonitor_->currentState())},
        {TelemetryMetric::lowPowerMode, battery.isLowPowerModeEnabled() ? 1.0 : 0.0},
        {TelemetryMetric::powerSource, battery.isOnBattery() ? 1.0 : 0.0},
    };
    for (const auto& [metric, value] : values) {
        try {
            append(TelemetrySample::make({.id = UUID::random(),
                                          .metric = metric,
                                          .value = value,
                                          .capturedAt = now,
                                          .provenance = TelemetryProvenance::publicAPI,
                                          .confidence = 1.0}));
        } catch (const TelemetrySampleError&) {
            // Refused by validation: skipped, the others still go in.
        }
    }

    // A reading is recorded once, however often the pace samples.
    std::optional<BatteryElectricalReading> reading = battery.electricalReading();
    if (reading && reading->capturedAt != lastBatteryElectricalCapturedAt_) {
        try {
            for (TelemetrySample& electrical : reading->telemetrySamples()) append(std::move(electrical));
        } catch (const TelemetrySampleError&) {
        }
        lastBatteryElectricalCapturedAt_ = reading->capturedAt;
    }
    save();
}

void TelemetryRecorder::append(TelemetrySample sample) {
    if (!loaded_) {
        heldBack_.push_back(std::move(sample));
        loadSoon();
        return;
    }
    fields_.buffer.modify([&](TelemetryBuffer& buffer) { writer_.append(buffer.appendReportingChange(std::move(sample))); });
}

void TelemetryRecorder::appendSamples(const std::vector<TelemetrySample>& samples) {
    if (samples.empty()) return;
    for (const TelemetrySample& sample : samples) append(sample);
    save();
}

void TelemetryRecorder::appendSample(const TelemetrySample& sample) {
    append(sample);
    save();
}

// ---- Persistence ----

void TelemetryRecorder::write(std::span<const std::string_view> pieces) const {
    // The application folder is owner-only whoever creates it first.
    Files::createOwnerOnlyDirectories(fileURL_.parent_path());
    Files::writeAtomically(fileURL_, pieces);
    writtenDocument_.reset();
    Files::writeAtomically(journalURL(fileURL_), journalHeader(Crypto::sha256(pieces)));
    writtenDocument_ = documentIdentity(fileURL_);
}

std::optional<std::pair<dev_t, ino_t>> TelemetryRecorder::documentIdentity(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return std::pair(status.st_dev, status.st_ino);
}

void TelemetryRecorder::appendToJournal(std::string_view lines) const {
    // The journal only counts beside the document it follows: one removed or replaced since
    // has the next save write the history whole.
    if (!writtenDocument_ || documentIdentity(fileURL_) != writtenDocument_) {
        throw std::system_error(ENOENT, std::generic_category(), "the telemetry history was moved: " + fileURL_.string());
    }
    Files::createOwnerOnlyDirectories(fileURL_.parent_path());
    Files::appendToOwnerOnlyFile(journalURL(fileURL_), lines);
}

void TelemetryRecorder::save() {
    // A save before the stored history is in would write over it.
    if (!loaded_) {
        saveWhenLoaded_ = true;
        loadSoon();
        return;
    }
    // An outcome only runs while the writer, and so this recorder, is there.
    writer_.save([this](bool saved) {
        fields_.persistenceWarning = saved ? std::nullopt : std::optional<std::string>(localizedString(kSaveWarning));
    });
}

bool TelemetryRecorder::clearHistory() {
    waitUntilLoaded();
    TelemetryBuffer empty(buffer().limitPerMetric);
    if (!writer_.replaceAndWait(empty)) {
        fields_.persistenceWarning = localizedString(kClearWarning);
        return false;
    }
    fields_.buffer = std::move(empty);
    lastBatteryElectricalCapturedAt_ = std::nullopt;
    fields_.persistenceWarning = std::nullopt;
    return true;
}

std::optional<BatteryChargeEstimate> TelemetryRecorder::chargeEstimate() const {
    std::map<double, bool> charging;
    for (const TelemetrySample& sample : buffer().samplesFor(TelemetryMetric::isCharging)) {
        charging.insert_or_assign(sample.capturedAt.timeIntervalSinceReferenceDate, sample.value >= 0.5);
    }
    std::vector<BatteryChargeObservation> observations;
    for (const TelemetrySample& sample : buffer().samplesFor(TelemetryMetric::batteryPercent)) {
        auto found = charging.find(sample.capturedAt.timeIntervalSinceReferenceDate);
        if (found != charging.end()) observations.push_back({sample.capturedAt, sample.value, found->second});
    }
    try {
        return BatteryChargeEstimationPolicy::estimate(observations, 100);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zolvat

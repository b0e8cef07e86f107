#include "app/monitors/TelemetryRecorder.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "app/monitors/BatteryMonitoring.hpp"
#include "app/monitors/ThermalMonitoring.hpp"
#include "base/ByteText.hpp"
#include "base/Files.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/MemoryRelease.hpp"
#include "base/StandardLocations.hpp"
#include "core/records/TelemetryHistoryDocument.hpp"

namespace zolvat {

namespace {

TelemetryBuffer loadBuffer(const std::filesystem::path& fileURL) {
    std::size_t documentBytes = 0;
    TelemetryBuffer history(TelemetryBuffer::standardLimitPerMetric);
    try {
        Bytes bytes = Files::readStoredDocument(fileURL, TelemetryRecorder::kMaximumFileBytes);
        documentBytes = bytes.size();
        history = TelemetryHistoryDocument::decode(textView(bytes));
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

TelemetryRecorder::TelemetryRecorder(MainLoop& loop, std::optional<std::filesystem::path> fileURL)
    : loop_(loop),
      fileURL_(fileURL.value_or(defaultFileURL())),
      self_(std::make_shared<TelemetryRecorder*>(this)),
      writer_(loop, [this](std::span<const std::string_view> pieces) { write(pieces); }) {}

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

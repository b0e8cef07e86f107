#include "app/monitors/TelemetryRecorder.hpp"

#include <cmath>
#include <limits>
#include <map>

#include "app/monitors/BatteryMonitoring.hpp"
#include "app/monitors/ThermalMonitoring.hpp"
#include "base/ByteText.hpp"
#include "base/Files.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/StandardLocations.hpp"

namespace zolvat {

namespace {

TelemetryBuffer loadBuffer(const std::filesystem::path& fileURL) {
    try {
        Bytes bytes = Files::readStoredDocument(fileURL, TelemetryRecorder::kMaximumFileBytes);
        return decodeJSON<TelemetryBuffer>(textView(bytes));
    } catch (const std::exception&) {
        return TelemetryBuffer(TelemetryBuffer::standardLimitPerMetric);
    }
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
      fields_{Observable<TelemetryBuffer>(loadBuffer(fileURL_)), {}},
      self_(std::make_shared<TelemetryRecorder*>(this)),
      writer_(loop, buffer(), [this](const std::string& bytes) { write(bytes); }) {
    // So a reading recorded before a relaunch is not recorded twice.
    std::vector<TelemetrySample> power = buffer().samplesFor(TelemetryMetric::batteryPower);
    if (!power.empty()) lastBatteryElectricalCapturedAt_ = power.back().capturedAt;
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
    writer_.append(sample);
    fields_.buffer.modify([&](TelemetryBuffer& buffer) { buffer.append(std::move(sample)); });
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

void TelemetryRecorder::write(const std::string& bytes) const {
    // The application folder is owner-only whoever creates it first.
    Files::createOwnerOnlyDirectories(fileURL_.parent_path());
    Files::writeAtomically(fileURL_, bytes);
}

void TelemetryRecorder::save() {
    // An outcome only runs while the writer, and so this recorder, is there.
    writer_.save([this](bool saved) {
        fields_.persistenceWarning = saved ? std::nullopt : std::optional<std::string>(localizedString(kSaveWarning));
    });
}

bool TelemetryRecorder::clearHistory() {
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

#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "app/monitors/TelemetryRecording.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/records/TelemetryHistoryWriter.hpp"
#include "core/sensors/BatteryChargeEstimation.hpp"

namespace zolvat {

// The application's telemetry history: samples the battery and thermal monitors at a steady
// pace, takes the samples other services produce, keeps all of them in one bounded buffer and
// saves it after every sampling and every append, off the main loop (a save's warning follows
// once it has finished there): "telemetry-v1.json" is written whole at the first save of a run,
// hourly, once its journal "telemetry-v1.journal" passes a megabyte, and at the end; the saves
// between append the new samples to the journal, which the next start replays onto it. The stored history is read off the main loop too,
// so the application starts without waiting for it: until it is in, the buffer is empty, and
// what arrives meanwhile (the first sampling included) is held back and goes in after it, so the
// file is never written without it. Main thread; never throws.
class TelemetryRecorder final : public TelemetryRecording {
public:
    static constexpr double kMinimumSamplingInterval = 15;
    static constexpr const char* kFileName = "telemetry-v1.json";
    // Well above a full buffer (sixteen metrics, 2880 samples per series, a few channels); a
    // larger file is moved aside unread.
    static constexpr std::size_t kMaximumFileBytes = 64u << 20;
    // Well above the journal's fold bound; a larger journal is not replayed.
    static constexpr std::size_t kMaximumJournalBytes = 16u << 20;
    static constexpr const char* kSaveWarning = "Telemetry could not be saved. Live values remain available in memory.";
    static constexpr const char* kClearWarning = "Telemetry could not be cleared. The existing local archive was preserved.";

    // The observable state; only the recorder writes it.
    struct Fields {
        // Every append notifies.
        Observable<TelemetryBuffer> buffer{TelemetryBuffer(TelemetryBuffer::standardLimitPerMetric)};
        // The text of the last failed save or clear; none after a success.
        Observable<std::optional<std::string>> persistenceWarning;
    };

    // "Zolvat/telemetry-v1.json" under the Application Support folder, or under the temporary
    // folder when none is known.
    static std::filesystem::path defaultFileURL();
    // The journal of appends beside the document at `fileURL`.
    static std::filesystem::path journalURL(const std::filesystem::path& fileURL);
    // The history a start reads from `fileURL`: the document with its journal replayed.
    static TelemetryBuffer readStoredHistory(const std::filesystem::path& fileURL);

    // The history is read once it is needed, from the loop's turn after the recording starts or a
    // sample or a save arrives, or when it is waited for. A missing, unreadable or undecodable file
    // gives an empty one, silently, which the next save writes over. A file above
    // kMaximumFileBytes is first moved aside.
    explicit TelemetryRecorder(MainLoop& loop, std::optional<std::filesystem::path> fileURL = std::nullopt);
    ~TelemetryRecorder() override;
    TelemetryRecorder(const TelemetryRecorder&) = delete;
    TelemetryRecorder& operator=(const TelemetryRecorder&) = delete;

    Fields& fields() { return fields_; }
    const TelemetryBuffer& buffer() const override { return fields_.buffer; }
    const std::optional<std::string>& persistenceWarning() const override { return fields_.persistenceWarning; }
    const std::filesystem::path& fileURL() const { return fileURL_; }
    double samplingInterval() const override { return samplingInterval_; }
    // Taken at the next pause, as it is.
    void setSamplingInterval(double seconds) override { samplingInterval_ = seconds; }
    std::optional<Date> lastBatteryElectricalCapturedAt() const { return lastBatteryElectricalCapturedAt_; }
    bool isRecording() const { return recording_; }
    bool isLoaded() const { return loaded_; }
    // Blocks until the stored history is read and takes it in.
    void waitUntilLoaded();

    // Samples at once, then after every interval (at least 15 s). A second start while the
    // recording runs changes nothing, monitors and interval included. The monitors must outlive
    // the recording.
    void start(BatteryMonitoring& battery, ThermalMonitoring& thermal, double interval) override;
    void cancelRecording() override;
    // Nothing without monitors.
    void sample(Date now);
    // Appended as they are: they arrive validated. An empty list writes nothing.
    void appendSamples(const std::vector<TelemetrySample>& samples) override;
    void appendSample(const TelemetrySample& sample) override;
    void save() override;
    // Blocks until every save asked for so far has reached the file or failed.
    void waitUntilSaved() { writer_.waitUntilIdle(); }
    // Disk first: the history in memory is emptied only once the empty file is written.
    bool clearHistory() override;
    // From the recorded percent and charging samples of the same capture times; none when the
    // estimator refuses them.
    std::optional<BatteryChargeEstimate> chargeEstimate() const override;

private:
    // Has the stored history read from the loop's next turn, once.
    void loadSoon();
    // Starts reading the stored history, once.
    void beginLoading();
    void scheduleNextSampling();
    // On the main loop, once the stored history is read.
    void takeLoadedHistory(TelemetryBuffer history);
    void append(TelemetrySample sample);
    void write(std::span<const std::string_view> pieces) const;
    void appendToJournal(std::string_view lines) const;
    static std::optional<std::pair<dev_t, ino_t>> documentIdentity(const std::filesystem::path& path);

    MainLoop& loop_;
    std::filesystem::path fileURL_;
    // The document as last written whole, which the journal follows; on the writer's thread.
    mutable std::optional<std::pair<dev_t, ino_t>> writtenDocument_;
    Fields fields_;
    BatteryMonitoring* batteryMonitor_ = nullptr;
    ThermalMonitoring* thermalMonitor_ = nullptr;
    double samplingInterval_ = 30;
    std::optional<Date> lastBatteryElectricalCapturedAt_;
    bool recording_ = false;
    bool loadAsked_ = false;
    bool loadBegun_ = false;
    bool loaded_ = false;
    // What arrived before the stored history was in, to go in after it.
    std::vector<TelemetrySample> heldBack_;
    bool sampleWhenLoaded_ = false;
    bool saveWhenLoaded_ = false;
    Timer pause_;
    std::shared_ptr<TelemetryRecorder*> self_;
    // Last, so it finishes its saves while the rest is still there.
    TelemetryHistoryWriter writer_;
};

}  // namespace zolvat

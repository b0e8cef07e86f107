// "telemetry-v1.json" as the telemetry recorder reads it, and as its writer writes it again from
// the samples' held text: the history as read, and a history grown by appends that prune it,
// saved now and then on the way as the recorder saves. Every document written is the one the
// history's own encoding gives, and reads back as that history.
#include <span>

#include "base/MainLoop.hpp"
#include "core/records/TelemetryHistoryDocument.hpp"
#include "core/records/TelemetryHistoryWriter.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

namespace {

using namespace zolvat;

// One writer for the whole run, as the recorder keeps one; each history starts it again.
class HeldTextWriter {
public:
    HeldTextWriter()
        : writer_(loop_, [this](std::span<const std::string_view> pieces) {
              written_.clear();
              for (std::string_view piece : pieces) written_ += piece;
          }) {}

    TelemetryHistoryWriter& writer() { return writer_; }

    // Saves and waits: the document the file then holds, or none when the save failed.
    std::optional<std::string> save() {
        std::optional<bool> saved;
        writer_.save([&saved](bool outcome) { saved = outcome; });
        writer_.waitUntilIdle();
        loop_.runUntilIdle();
        ZOLVAT_FUZZ_CHECK(saved.has_value());
        if (!*saved) return std::nullopt;
        return written_;
    }

private:
    MainLoop loop_;
    std::string written_;
    TelemetryHistoryWriter writer_;
};

void checkWritten(const TelemetryBuffer& history, const std::optional<std::string>& written) {
    std::optional<std::string> encoded;
    try {
        encoded = TelemetryHistoryDocument::encode(history);
    } catch (const EncodingError&) {
    }
    ZOLVAT_FUZZ_CHECK(written == encoded);
    if (written) ZOLVAT_FUZZ_CHECK(TelemetryHistoryDocument::decode(*written) == history);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TelemetryBuffer history;
    try {
        history = TelemetryHistoryDocument::decode(fuzz::text(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    static HeldTextWriter held;
    held.writer().startFrom(history);
    checkWritten(history, held.save());

    // The same samples, the first half as a history to start from and the rest appended.
    std::vector<TelemetrySample> samples;
    for (const TelemetrySample& sample : history.samples) samples.push_back(sample);
    const std::size_t half = samples.size() / 2;
    TelemetryBuffer grown(history.limitPerMetric, std::vector<TelemetrySample>(samples.begin(), samples.begin() + half));
    held.writer().startFrom(grown);
    for (std::size_t index = half; index < samples.size(); ++index) {
        held.writer().append(grown.appendReportingChange(samples[index]));
        if (index % 3 == 0) checkWritten(grown, held.save());
    }
    checkWritten(grown, held.save());
    return 0;
}

#include "core/records/TelemetryHistoryWriter.hpp"

#include <utility>

namespace zolvat {

TelemetryHistoryWriter::TelemetryHistoryWriter(MainLoop& loop, TelemetryBuffer history,
                                               BackgroundDocumentWriter::Write write)
    : history_(std::make_shared<TelemetryBuffer>(std::move(history))), writer_(loop, "telemetry", std::move(write)) {}

void TelemetryHistoryWriter::append(TelemetrySample sample) { appended_.push_back(std::move(sample)); }

void TelemetryHistoryWriter::save(BackgroundDocumentWriter::Outcome outcome) {
    // The appends go in even when the write then fails, as they did on the main loop.
    writer_.save(
        [history = history_, appended = std::exchange(appended_, {})]() mutable {
            for (TelemetrySample& sample : appended) history->append(std::move(sample));
            appended.clear();
            return encodeJSON(*history);
        },
        std::move(outcome));
}

bool TelemetryHistoryWriter::replaceAndWait(const TelemetryBuffer& history) {
    if (!writer_.saveAndWait([&] { return encodeJSON(history); })) return false;
    // The writer is idle and only this thread asks it for saves: nothing else touches the copy.
    *history_ = history;
    appended_.clear();
    return true;
}

}  // namespace zolvat

#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/BackgroundDocumentWriter.hpp"
#include "core/records/TelemetryBuffer.hpp"

namespace zolvat {

// Reads and saves the telemetry history off the main loop. The history is held once, by the main
// loop; the writer's thread keeps only its view of the list, the shared samples in their order,
// and brings it up to date with the changes the main loop's appends made since the last save, so
// each save writes the history the main loop held when it asked. Main thread.
class TelemetryHistoryWriter {
public:
    // Reads the stored history on the writer's thread; returns the history to start from.
    using Read = std::function<TelemetryBuffer()>;
    // Runs on the main loop with the history that was read.
    using Loaded = std::function<void(TelemetryBuffer history)>;

    // `write` stores the encoded bytes.
    TelemetryHistoryWriter(MainLoop& loop, BackgroundDocumentWriter::Write write);

    // Reads the history off the main loop and hands it over on the loop, unless the writer is gone
    // by then or `finishLoading` took it first. The history starts there: appends follow it.
    void load(Read read, Loaded loaded);
    // Waits for a load asked for and hands its history over now, if the loop has not yet.
    void finishLoading();
    // Starts from `history` as it stands, for a history that was not loaded through `load`.
    void startFrom(const TelemetryBuffer& history);

    // The history's append did `change`.
    void append(TelemetryAppendChange change);
    // Saves the history with every change so far; see BackgroundDocumentWriter::save.
    void save(BackgroundDocumentWriter::Outcome outcome);
    // Writes `history` in place of the saved one, after every earlier save, and waits: true when
    // it is on disk, and only then is it the history later appends change.
    bool replaceAndWait(const TelemetryBuffer& history);
    void waitUntilIdle() { writer_.waitUntilIdle(); }
    std::size_t writeCount() const { return writer_.writeCount(); }

private:
    struct View;
    struct PendingLoad;

    // Touched only on the writer's thread, or by the main thread while the writer is idle.
    std::shared_ptr<View> view_;
    std::vector<TelemetryAppendChange> changes_;
    std::shared_ptr<PendingLoad> pendingLoad_;
    BackgroundDocumentWriter writer_;
};

}  // namespace zolvat

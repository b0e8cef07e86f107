#pragma once

#include <cstddef>
#include <list>
#include <memory>

#include "base/BackgroundDocumentWriter.hpp"
#include "core/records/TelemetryBuffer.hpp"

namespace zolvat {

// Saves the telemetry history off the main loop without copying it there: a full history is
// tens of thousands of samples. The writer's thread keeps its own copy and brings it up to date
// with the samples appended since the last save, in their order and through the same pruning,
// so each save writes the history the main loop held when it asked. Main thread.
class TelemetryHistoryWriter {
public:
    // `history` is the history as it stands; `write` stores the encoded bytes.
    TelemetryHistoryWriter(MainLoop& loop, TelemetryBuffer history, BackgroundDocumentWriter::Write write);

    // The history gained `sample`, appended to it as TelemetryBuffer::append does.
    void append(TelemetrySample sample);
    // Saves the history with every sample appended so far; see BackgroundDocumentWriter::save.
    void save(BackgroundDocumentWriter::Outcome outcome);
    // Writes `history` in place of the saved one, after every earlier save, and waits: true when
    // it is on disk, and only then is it the history later appends go to.
    bool replaceAndWait(const TelemetryBuffer& history);
    void waitUntilIdle() { writer_.waitUntilIdle(); }
    std::size_t writeCount() const { return writer_.writeCount(); }

private:
    // Touched only by the writer's saves, which run one at a time.
    std::shared_ptr<TelemetryBuffer> history_;
    // A list, so that an append on the main loop never grows a block of kilobytes: the first such
    // allocation after a large document was freed on that thread pays milliseconds of the
    // allocator's deferred work.
    std::list<TelemetrySample> appended_;
    BackgroundDocumentWriter writer_;
};

}  // namespace zolvat

#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/BackgroundDocumentWriter.hpp"
#include "core/records/TelemetryBuffer.hpp"

namespace zolvat {

// Reads and saves the telemetry history off the main loop. The samples are held once, by the main
// loop; the writer's thread keeps the history's document as its text, each sample's text once,
// and brings it up to date with the changes the main loop's appends made since the last save, so
// each save writes the history the main loop held when it asked and encodes only the samples
// appended since the one before.
//
// With a journal, a save that only appended writes just the appended samples' texts, one line
// each, to the journal beside the document; the document is written whole again (the journal
// folded into it) at the first save after a start, once the journal passes its bounds, and when
// the writer goes. Replaying the journal's samples onto the document, in order, gives the history
// (each append prunes as it did here), so a full history's save costs the bytes of its new samples
// instead of the whole document's. Main thread.
class TelemetryHistoryWriter {
public:
    // Reads the stored history on the writer's thread; returns the history to start from.
    using Read = std::function<TelemetryBuffer()>;
    // Runs on the main loop with the history that was read.
    using Loaded = std::function<void(TelemetryBuffer history)>;
    // Stores the document, whose bytes are `pieces` one after another; throws when it could not.
    using Write = std::function<void(std::span<const std::string_view> pieces)>;

    // A document with its journal of appends.
    struct JournaledStorage {
        // Replaces the document with `pieces` and starts its journal again, empty; throws when the
        // document could not be stored.
        Write writeDocument;
        // Appends whole lines to the journal of the document written last; throws when it could not.
        std::function<void(std::string_view lines)> appendToJournal;
        // A journal is folded into the document once it holds this many bytes, or once the
        // document was written whole this long ago.
        std::size_t foldAtJournalBytes = 1u << 20;
        double foldAfterSeconds = 3600;
    };

    TelemetryHistoryWriter(MainLoop& loop, Write write);
    TelemetryHistoryWriter(MainLoop& loop, JournaledStorage storage);
    // Folds a journal that holds appends into the document, with the changes not yet saved.
    ~TelemetryHistoryWriter();

    // Reads the history off the main loop and hands it over on the loop, unless the writer is gone
    // by then or `finishLoading` took it first. The history starts there: appends follow it.
    void load(Read read, Loaded loaded);
    // Waits for a load asked for and hands its history over now, if the loop has not yet.
    void finishLoading();
    // Starts from `history` as it stands, for a history that was not loaded through `load`.
    void startFrom(const TelemetryBuffer& history);

    // The history's append did `change`.
    void append(TelemetryAppendChange change);
    // Saves the history with every change so far; see BackgroundDocumentWriter::save. A history
    // the file already holds is not written again.
    void save(BackgroundDocumentWriter::Outcome outcome);
    // Writes `history` in place of the saved one, after every earlier save, and waits: true when
    // it is on disk, and only then is it the history later appends change.
    bool replaceAndWait(const TelemetryBuffer& history);
    void waitUntilIdle() { writer_.waitUntilIdle(); }
    std::size_t writeCount() const { return writer_.writeCount(); }

private:
    class Document;
    struct PendingLoad;

    // How a save may write.
    enum class SaveKind { appendsMayBeJournaled, whole };
    void save(SaveKind kind, BackgroundDocumentWriter::Outcome outcome);

    MainLoop& loop_;
    // Touched only on the writer's thread, or by the main thread while the writer is idle.
    std::shared_ptr<Document> document_;
    std::vector<TelemetryAppendChange> changes_;
    std::shared_ptr<PendingLoad> pendingLoad_;
    Write write_;
    std::optional<JournaledStorage> journal_;
    BackgroundDocumentWriter writer_;
};

}  // namespace zolvat

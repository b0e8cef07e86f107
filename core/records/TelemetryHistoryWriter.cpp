#include "core/records/TelemetryHistoryWriter.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/records/TelemetryHistoryDocument.hpp"

namespace zolvat {

// The history's document as the writer holds it: the text of each sample in the order of
// addition, back to back, each with the comma that goes before it in the document, so the document
// is the head, the text without its first comma, and the tail. A sample is found by its place in
// the order of addition, which only grows, so appends go at the end and a removal finds its
// sample by a binary search.
class TelemetryHistoryWriter::Document {
public:
    // Starts again from `history`, whose samples are encoded when the document is next brought up
    // to date: a history read at start is handed over before that.
    void reset(const TelemetryBuffer& history) {
        limitPerMetric_ = history.limitPerMetric;
        // The file may hold another history: the next write is whole.
        wholeNeeded_ = true;
        std::string().swap(journalLines_);
        journalBytes_ = 0;
        // A cleared history gives its memory back.
        decltype(entries_)().swap(entries_);
        std::string().swap(text_);
        refused_ = 0;
        written_ = false;
        unencoded_.clear();
        unencoded_.reserve(history.samples.size());
        for (auto sample = history.samples.begin(); sample != history.samples.end(); ++sample) {
            unencoded_.emplace_back(sample.addition(), sample.shared());
        }
    }

    void apply(const std::vector<TelemetryAppendChange>& changes) {
        encodeUnencoded();
        bool removed = false;
        for (const TelemetryAppendChange& change : changes) {
            encodeAtEnd(change.addition, *change.sample, Journal::append);
            for (std::uint64_t addition : change.removedAdditions) removed |= remove(addition);
        }
        if (!changes.empty()) written_ = false;
        if (removed) compact();
    }

    // Writes the document unless the file holds it already; returns whether it wrote. With a
    // journal, appends alone go to the journal while it is within its bounds (`now` on the
    // continuous clock); `kind` whole folds a journal that holds appends into the document.
    bool writeIfChanged(const Write& write, const JournaledStorage* journal, SaveKind kind, double now) {
        encodeUnencoded();
        if (kind == SaveKind::whole) {
            if (written_ && journalBytes_ == 0) return false;
        } else if (written_) {
            return false;
        }
        if (refused_ > 0) throw std::runtime_error("the telemetry history holds a sample its encoder refuses");
        if (journal && kind != SaveKind::whole && !wholeNeeded_ &&
            journalBytes_ + journalLines_.size() <= journal->foldAtJournalBytes &&
            now - wholeWrittenAt_ < journal->foldAfterSeconds) {
            try {
                if (!journalLines_.empty()) journal->appendToJournal(journalLines_);
                journalBytes_ += journalLines_.size();
                journalLines_.clear();
                written_ = true;
                return true;
            } catch (const std::exception&) {
                // The journal may end in part of a line now, or the document it follows is gone:
                // the history is written whole instead.
            }
        }
        const std::string head = TelemetryHistoryDocument::head(limitPerMetric_);
        std::string_view samples = text_;
        if (!samples.empty()) samples.remove_prefix(1);
        const std::string_view pieces[] = {head, samples, TelemetryHistoryDocument::tail};
        // Until it has succeeded, the document on disk may be this one with an older journal.
        wholeNeeded_ = true;
        (journal ? journal->writeDocument : write)(pieces);
        wholeNeeded_ = false;
        std::string().swap(journalLines_);
        journalBytes_ = 0;
        wholeWrittenAt_ = now;
        written_ = true;
        return true;
    }

private:
    struct Entry {
        std::uint64_t addition = 0;
        // The sample's text, its comma included; none for a sample the encoder refused.
        std::uint32_t bytes = 0;
        bool removed = false;
    };

    // Whether an encoded sample is an append the journal may take.
    enum class Journal { append, no };

    void encodeAtEnd(std::uint64_t addition, const TelemetrySample& sample, Journal journal) {
        const std::size_t before = text_.size();
        text_ += ',';
        try {
            TelemetryHistoryDocument::appendSample(text_, sample);
        } catch (const std::exception&) {
            // Kept in its place, so the document cannot be written while the sample is in it.
            text_.resize(before);
            ++refused_;
            entries_.push_back({addition, 0});
            // Missing from a replay, it would change what later appends prune.
            wholeNeeded_ = true;
            return;
        }
        entries_.push_back({addition, static_cast<std::uint32_t>(text_.size() - before)});
        if (journal == Journal::append) {
            journalLines_.append(text_, before + 1, text_.size() - before - 1);
            journalLines_ += '\n';
        }
    }

    void encodeUnencoded() {
        if (unencoded_.empty()) return;
        text_.reserve(text_.size() + unencoded_.size() * TelemetryHistoryDocument::bytesPerSample);
        entries_.reserve(entries_.size() + unencoded_.size());
        for (const auto& [addition, sample] : unencoded_) encodeAtEnd(addition, *sample, Journal::no);
        decltype(unencoded_)().swap(unencoded_);
    }

    // Marks the sample removed; false when it is not in the document.
    bool remove(std::uint64_t addition) {
        auto found = std::lower_bound(entries_.begin(), entries_.end(), addition,
                                      [](const Entry& entry, std::uint64_t wanted) { return entry.addition < wanted; });
        if (found == entries_.end() || found->addition != addition || found->removed) return false;
        found->removed = true;
        if (found->bytes == 0) --refused_;
        return true;
    }

    // Moves the texts that stay together, in their order, and forgets the removed ones.
    void compact() {
        std::size_t from = 0;
        std::size_t to = 0;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const Entry entry = entries_[i];
            if (!entry.removed) {
                if (from != to) std::memmove(text_.data() + to, text_.data() + from, entry.bytes);
                to += entry.bytes;
                entries_[kept++] = entry;
            }
            from += entry.bytes;
        }
        entries_.resize(kept);
        text_.resize(to);
    }

    std::int64_t limitPerMetric_ = TelemetryBuffer::standardLimitPerMetric;
    std::vector<Entry> entries_;
    std::string text_;
    // Entries the encoder refused.
    std::size_t refused_ = 0;
    std::vector<std::pair<std::uint64_t, TelemetrySampleList::SharedSample>> unencoded_;
    // Whether the file holds this document: it was written and nothing changed since.
    bool written_ = false;
    // Whether the next write must be whole: the file's document and journal may not be ours.
    bool wholeNeeded_ = true;
    // The lines of the samples appended since the last write, and how many bytes the journal got
    // since the document was last written whole, at `wholeWrittenAt_` on the continuous clock.
    std::string journalLines_;
    std::size_t journalBytes_ = 0;
    double wholeWrittenAt_ = 0;
};

// A history read on the writer's thread, waiting for the main loop to take it.
struct TelemetryHistoryWriter::PendingLoad {
    std::mutex lock;
    std::optional<TelemetryBuffer> history;
    TelemetryHistoryWriter::Loaded loaded;

    // On the main loop, once: hands the history over.
    void handOver() {
        std::optional<TelemetryBuffer> taken;
        {
            std::lock_guard guard(lock);
            taken.swap(history);
        }
        if (taken) loaded(std::move(*taken));
    }
};

TelemetryHistoryWriter::TelemetryHistoryWriter(MainLoop& loop, Write write)
    : loop_(loop), document_(std::make_shared<Document>()), write_(std::move(write)), writer_(loop, "telemetry", {}) {}

TelemetryHistoryWriter::TelemetryHistoryWriter(MainLoop& loop, JournaledStorage storage)
    : loop_(loop), document_(std::make_shared<Document>()), journal_(std::move(storage)), writer_(loop, "telemetry", {}) {}

TelemetryHistoryWriter::~TelemetryHistoryWriter() {
    if (!journal_) return;
    // A failure leaves the journal as it is, which the next start folds.
    (void)writer_.saveHeldAndWait([&] {
        document_->apply(std::exchange(changes_, {}));
        return document_->writeIfChanged(write_, &*journal_, SaveKind::whole, loop_.clock().continuousSeconds());
    });
}

void TelemetryHistoryWriter::load(Read read, Loaded loaded) {
    auto pending = std::make_shared<PendingLoad>();
    pending->loaded = std::move(loaded);
    pendingLoad_ = pending;
    std::weak_ptr<PendingLoad> handOver = pending;
    writer_.runInTurn(
        [document = document_, read = std::move(read), pending] {
            TelemetryBuffer history = read();
            document->reset(history);
            std::lock_guard guard(pending->lock);
            pending->history = std::move(history);
        },
        [handOver] {
            if (auto pending = handOver.lock()) pending->handOver();
        });
}

void TelemetryHistoryWriter::finishLoading() {
    if (!pendingLoad_) return;
    writer_.waitUntilIdle();
    std::shared_ptr<PendingLoad> pending = std::exchange(pendingLoad_, nullptr);
    pending->handOver();
}

void TelemetryHistoryWriter::startFrom(const TelemetryBuffer& history) {
    writer_.waitUntilIdle();
    document_->reset(history);
    changes_.clear();
}

void TelemetryHistoryWriter::append(TelemetryAppendChange change) { changes_.push_back(std::move(change)); }

void TelemetryHistoryWriter::save(BackgroundDocumentWriter::Outcome outcome) {
    save(SaveKind::appendsMayBeJournaled, std::move(outcome));
}

void TelemetryHistoryWriter::save(SaveKind kind, BackgroundDocumentWriter::Outcome outcome) {
    // The changes go in even when the write then fails, as they did on the main loop. `write_`
    // and `journal_` outlive the writer, which finishes its saves before it goes.
    const JournaledStorage* journal = journal_ ? &*journal_ : nullptr;
    writer_.saveHeld(
        [document = document_, changes = std::exchange(changes_, {}), write = &write_, journal, kind,
         now = loop_.clock().continuousSeconds()] {
            document->apply(changes);
            return document->writeIfChanged(*write, journal, kind, now);
        },
        std::move(outcome));
}

bool TelemetryHistoryWriter::replaceAndWait(const TelemetryBuffer& history) {
    auto replacement = std::make_shared<Document>();
    replacement->reset(history);
    const double now = loop_.clock().continuousSeconds();
    if (!writer_.saveHeldAndWait([&] {
            return replacement->writeIfChanged(write_, journal_ ? &*journal_ : nullptr, SaveKind::appendsMayBeJournaled, now);
        })) {
        return false;
    }
    // The writer is idle and only this thread asks it for saves: nothing else holds the document.
    document_ = std::move(replacement);
    changes_.clear();
    return true;
}

}  // namespace zolvat

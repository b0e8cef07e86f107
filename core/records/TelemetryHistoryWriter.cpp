#include "core/records/TelemetryHistoryWriter.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "core/records/TelemetryHistoryDocument.hpp"

namespace zolvat {

// The list as the writer sees it: each sample under its place in the order of addition, which only
// grows, so appends go at the end and a removal finds its sample by a binary search.
struct TelemetryHistoryWriter::View {
    std::int64_t limitPerMetric = TelemetryBuffer::standardLimitPerMetric;
    std::vector<std::pair<std::uint64_t, TelemetrySampleList::SharedSample>> samples;

    void reset(const TelemetryBuffer& history) {
        limitPerMetric = history.limitPerMetric;
        samples.clear();
        samples.reserve(history.samples.size());
        for (auto sample = history.samples.begin(); sample != history.samples.end(); ++sample) {
            samples.emplace_back(sample.addition(), sample.shared());
        }
    }

    void apply(std::vector<TelemetryAppendChange>& changes) {
        bool removed = false;
        for (TelemetryAppendChange& change : changes) {
            samples.emplace_back(change.addition, std::move(change.sample));
            for (std::uint64_t addition : change.removedAdditions) {
                auto found = std::lower_bound(samples.begin(), samples.end(), addition,
                                              [](const auto& entry, std::uint64_t wanted) { return entry.first < wanted; });
                if (found != samples.end() && found->first == addition) {
                    found->second.reset();
                    removed = true;
                }
            }
        }
        if (removed) std::erase_if(samples, [](const auto& entry) { return entry.second == nullptr; });
    }

    std::string encode() const {
        TelemetryHistoryDocument::Writer document(limitPerMetric, samples.size());
        for (const auto& [addition, sample] : samples) document.add(*sample);
        return document.finish();
    }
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

TelemetryHistoryWriter::TelemetryHistoryWriter(MainLoop& loop, BackgroundDocumentWriter::Write write)
    : view_(std::make_shared<View>()), writer_(loop, "telemetry", std::move(write)) {}

void TelemetryHistoryWriter::load(Read read, Loaded loaded) {
    auto pending = std::make_shared<PendingLoad>();
    pending->loaded = std::move(loaded);
    pendingLoad_ = pending;
    std::weak_ptr<PendingLoad> handOver = pending;
    writer_.runInTurn(
        [view = view_, read = std::move(read), pending] {
            TelemetryBuffer history = read();
            view->reset(history);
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
    view_->reset(history);
    changes_.clear();
}

void TelemetryHistoryWriter::append(TelemetryAppendChange change) { changes_.push_back(std::move(change)); }

void TelemetryHistoryWriter::save(BackgroundDocumentWriter::Outcome outcome) {
    // The changes go in even when the write then fails, as they did on the main loop.
    writer_.save(
        [view = view_, changes = std::exchange(changes_, {})]() mutable {
            view->apply(changes);
            changes.clear();
            return view->encode();
        },
        std::move(outcome));
}

bool TelemetryHistoryWriter::replaceAndWait(const TelemetryBuffer& history) {
    if (!writer_.saveAndWait([&] { return TelemetryHistoryDocument::encode(history); })) return false;
    // The writer is idle and only this thread asks it for saves: nothing else touches the view.
    view_->reset(history);
    changes_.clear();
    return true;
}

}  // namespace zolvat

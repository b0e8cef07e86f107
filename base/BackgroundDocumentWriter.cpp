/*
 * Runs document writes one after another on a background queue and reports each result on the main
 * loop. The saves that take an encoder wrap it in encodedWrite, which adds the digest check, and
 * then follow the same path as the held saves, where saveNow turns an exception into false and
 * counts real writes. Queued jobs and posted callbacks share ownership of State, so it can outlive
 * the writer, and its alive flag silences callbacks that come too late.
 */
#include "base/BackgroundDocumentWriter.hpp"

#include <atomic>
#include <exception>
#include <optional>

#include "base/Crypto.hpp"
#include "base/MemoryRelease.hpp"

namespace zolvat {

struct BackgroundDocumentWriter::State {
    Write write;
    // Touched by one save at a time: the queue runs them in turn and a waiting save runs only
    // once the queue is idle.
    std::optional<Bytes> lastWrittenDigest;
    // Atomic because the queue's thread raises it while writeCount() may read it from another.
    std::atomic<std::size_t> writeCount{0};
    // Cleared when the writer goes away, so late outcomes are dropped.
    std::atomic<bool> alive{true};
};

BackgroundDocumentWriter::BackgroundDocumentWriter(MainLoop& loop, std::string label, Write write)
    : loop_(loop), state_(std::make_shared<State>()), queue_(std::move(label)) {
    state_->write = std::move(write);
}

BackgroundDocumentWriter::~BackgroundDocumentWriter() {
    // Cleared before the shutdown, so that outcomes of the saves still finishing there are dropped
    // too.
    state_->alive = false;
    queue_.shutdown();
}

BackgroundDocumentWriter::WriteHeld BackgroundDocumentWriter::encodedWrite(const std::shared_ptr<State>& state,
                                                                          Encode encode) {
    return [state, encode = std::move(encode)] {
        std::size_t documentBytes = 0;
        bool wrote = false;
        // Held back instead of leaving at once, so that the memory release below also runs after a
        // failed save.
        std::exception_ptr failure;
        try {
            std::string bytes = encode();
            documentBytes = bytes.size();
            Bytes digest = Crypto::sha256(bytes);
            // The digest is empty before the first successful write, so that save is never
            // skipped.
            if (digest != state->lastWrittenDigest) {
                state->write(bytes);
                // Recorded only after the write returned: after a failed one the old digest stays,
                // and the same bytes are tried again next time.
                state->lastWrittenDigest = std::move(digest);
                wrote = true;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Once the bytes are gone.
        releaseFreedMemoryAfter(documentBytes);
        if (failure) std::rethrow_exception(failure);
        return wrote;
    };
}

bool BackgroundDocumentWriter::saveNow(State& state, const WriteHeld& write) {
    try {
        // A skipped write is a success too, but does not count.
        if (write()) ++state.writeCount;
        return true;
    } catch (...) {
        return false;
    }
}

void BackgroundDocumentWriter::save(Encode encode, Outcome outcome) {
    saveHeld(encodedWrite(state_, std::move(encode)), std::move(outcome));
}

bool BackgroundDocumentWriter::saveAndWait(const Encode& encode) { return saveHeldAndWait(encodedWrite(state_, encode)); }

void BackgroundDocumentWriter::saveHeld(WriteHeld write, Outcome outcome) {
    MainLoop* loop = &loop_;
    queue_.submit([state = state_, loop, write = std::move(write), outcome = std::move(outcome)] {
        bool saved = saveNow(*state, write);
        if (!outcome) return;
        loop->post([state, outcome, saved] {
            if (state->alive) outcome(saved);
        });
    });
}

bool BackgroundDocumentWriter::saveHeldAndWait(const WriteHeld& write) {
    // The save below runs on the calling thread, so the queue must be idle first: both touch
    // lastWrittenDigest, which has no lock.
    queue_.waitUntilIdle();
    return saveNow(*state_, write);
}

void BackgroundDocumentWriter::waitUntilIdle() { queue_.waitUntilIdle(); }

void BackgroundDocumentWriter::runInTurn(std::function<void()> job, std::function<void()> then) {
    MainLoop* loop = &loop_;
    queue_.submit([state = state_, loop, job = std::move(job), then = std::move(then)] {
        job();
        loop->post([state, then] {
            if (state->alive) then();
        });
    });
}

std::size_t BackgroundDocumentWriter::writeCount() const { return state_->writeCount; }

}  // namespace zolvat

#include "base/BackgroundDocumentWriter.hpp"

#include <atomic>
#include <optional>

#include "base/Crypto.hpp"
#include "base/MemoryRelease.hpp"

namespace zolvat {

struct BackgroundDocumentWriter::State {
    Write write;
    // Touched by one save at a time: the queue runs them in turn and a waiting save runs only
    // once the queue is idle.
    std::optional<Bytes> lastWrittenDigest;
    std::atomic<std::size_t> writeCount{0};
    // Cleared when the writer goes away, so late outcomes are dropped.
    std::atomic<bool> alive{true};
};

BackgroundDocumentWriter::BackgroundDocumentWriter(MainLoop& loop, std::string label, Write write)
    : loop_(loop), state_(std::make_shared<State>()), queue_(std::move(label)) {
    state_->write = std::move(write);
}

BackgroundDocumentWriter::~BackgroundDocumentWriter() {
    state_->alive = false;
    queue_.shutdown();
}

bool BackgroundDocumentWriter::saveNow(State& state, const Encode& encode) {
    bool saved = false;
    std::size_t documentBytes = 0;
    try {
        std::string bytes = encode();
        documentBytes = bytes.size();
        Bytes digest = Crypto::sha256(bytes);
        if (digest != state.lastWrittenDigest) {
            state.write(bytes);
            state.lastWrittenDigest = std::move(digest);
            ++state.writeCount;
        }
        saved = true;
    } catch (...) {
    }
    releaseFreedMemoryAfter(documentBytes);
    return saved;
}

void BackgroundDocumentWriter::save(Encode encode, Outcome outcome) {
    MainLoop* loop = &loop_;
    queue_.submit([state = state_, loop, encode = std::move(encode), outcome = std::move(outcome)] {
        bool saved = saveNow(*state, encode);
        if (!outcome) return;
        loop->post([state, outcome, saved] {
            if (state->alive) outcome(saved);
        });
    });
}

bool BackgroundDocumentWriter::saveAndWait(const Encode& encode) {
    queue_.waitUntilIdle();
    return saveNow(*state_, encode);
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

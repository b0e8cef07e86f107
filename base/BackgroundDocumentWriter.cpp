#include "base/BackgroundDocumentWriter.hpp"

#include <atomic>

namespace zolvat {

struct BackgroundDocumentWriter::State {
    Write write;
    // Touched by one save at a time: the queue runs them in turn and a waiting save runs only
    // once the queue is idle.
    std::string lastWritten;
    bool hasWritten = false;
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
    try {
        std::string bytes = encode();
        if (state.hasWritten && bytes == state.lastWritten) return true;
        state.write(bytes);
        state.lastWritten = std::move(bytes);
        state.hasWritten = true;
        ++state.writeCount;
        return true;
    } catch (...) {
        return false;
    }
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

std::size_t BackgroundDocumentWriter::writeCount() const { return state_->writeCount; }

}  // namespace zolvat

#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/MainLoop.hpp"
#include "base/SerialQueue.hpp"

namespace zolvat {

// Saves one document off the main loop: each save encodes and writes on the writer's own thread,
// in the order the saves were asked for, and a document whose bytes equal the last ones written
// (by their digest; the bytes are not kept) is not written again. A save that must be known to
// have happened waits for the earlier ones and then for itself. Saves asked for are finished
// before the writer goes away. After a large document the memory it took is given back to the
// system at once. A document that holds its own bytes and knows when they changed writes itself
// in turn with the saves (`saveHeld`), without being encoded again or digested.
class BackgroundDocumentWriter {
public:
    // Runs on the writer's thread; throws when the document cannot be encoded.
    using Encode = std::function<std::string()>;
    // Runs on the writer's thread (or the waiting caller's); throws when the bytes were not written.
    using Write = std::function<void(const std::string& bytes)>;
    // Runs on the main loop with whether the document is on disk.
    using Outcome = std::function<void(bool saved)>;
    // Runs on the writer's thread: writes the document unless the file already holds it, and
    // returns whether bytes reached the file; throws when they could not.
    using WriteHeld = std::function<bool()>;

    // `write` stores encoded bytes; a writer whose every document writes itself takes none.
    BackgroundDocumentWriter(MainLoop& loop, std::string label, Write write);
    ~BackgroundDocumentWriter();
    BackgroundDocumentWriter(const BackgroundDocumentWriter&) = delete;
    BackgroundDocumentWriter& operator=(const BackgroundDocumentWriter&) = delete;

    // Returns at once; `outcome` is posted to the main loop unless the writer is gone by then.
    void save(Encode encode, Outcome outcome);
    // Returns once the document is on disk (true) or has failed (false), after every earlier save.
    bool saveAndWait(const Encode& encode);
    // The same for a document that writes itself.
    void saveHeld(WriteHeld write, Outcome outcome);
    bool saveHeldAndWait(const WriteHeld& write);
    // Blocks until every save asked for so far has finished.
    void waitUntilIdle();
    // Runs `job` on the writer's thread in turn with the saves, then posts `then` to the main loop
    // unless the writer is gone by then. For the reading of the document the saves will replace.
    void runInTurn(std::function<void()> job, std::function<void()> then);

    // How many times bytes reached the file, for the write-volume figures.
    std::size_t writeCount() const;

private:
    struct State;
    // Encodes and writes unless the bytes equal the last ones written; returns whether it wrote.
    static WriteHeld encodedWrite(const std::shared_ptr<State>& state, Encode encode);
    // Runs one save; false when it threw.
    static bool saveNow(State& state, const WriteHeld& write);

    MainLoop& loop_;
    std::shared_ptr<State> state_;
    SerialQueue queue_;
};

}  // namespace zolvat

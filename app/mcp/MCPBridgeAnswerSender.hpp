#pragma once

#include <cstddef>
#include <memory>

#include "base/Bytes.hpp"
#include "base/Files.hpp"

namespace zolvat {

// The rest of bridge answers that their sockets did not take at once, sent by one thread that
// watches all of them together and closes each connection once its answer is out. A peer that does
// not read its answer so holds a descriptor but no thread, and a flood of such peers costs the
// server one thread however wide it is.
class MCPBridgeAnswerSender {
public:
    // Answers being sent at once. Beyond it the connection that has waited longest is closed with
    // its answer unfinished: its peer has stopped reading, and its own time-out tells it so.
    static constexpr std::size_t capacity = 256;

    // Starts the sender's thread; throws std::system_error when none can be had.
    MCPBridgeAnswerSender();
    // Closes the sender first.
    ~MCPBridgeAnswerSender();
    MCPBridgeAnswerSender(const MCPBridgeAnswerSender&) = delete;
    MCPBridgeAnswerSender& operator=(const MCPBridgeAnswerSender&) = delete;

    // Sends `frame` from byte `sent` on, then closes the connection, as it does when the peer has
    // gone. Any thread; never waits for the peer. After `close` the connection is closed at once.
    void send(Files::FileDescriptor connection, Bytes frame, std::size_t sent);
    // Takes no more answers, closes every connection whose answer is not out and returns once the
    // sender's thread has ended: a quitting application does not wait for peers that do not read.
    // Any thread; harmless twice.
    void close();

private:
    struct State;
    struct Pending;

    void run();

    std::unique_ptr<State> state_;
};

}  // namespace zolvat

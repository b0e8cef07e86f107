#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/Files.hpp"
#include "core/mcp/ZolvatMCPBridgeMessages.hpp"

namespace zolvat {

// Bridge connections whose peer has been proven and whose request has not arrived yet. The tool
// opens its next call's connection ahead of the call, and the agent may then think for seconds:
// such connections are watched together by one thread, so that a waiting connection holds a
// descriptor but no thread of the server, and a burst of agents is not held up by their tools'
// idle connections. Each request is read as its bytes arrive, until the connection's deadline.
class MCPBridgeRequestWaitingRoom {
public:
    // Connections waiting at once. Beyond it the one that has waited longest is closed unanswered:
    // that is a connection a tool opened ahead of a call, which the tool replaces once it finds it
    // closed, since a tool sends its request as soon as it has opened a connection for a call.
    static constexpr std::size_t capacity = 256;

    // Called on the room's thread with a connection and the request it delivered.
    using RequestArrived = std::function<void(Files::FileDescriptor, ZolvatMCPBridgeRequest)>;

    // Starts the room's thread; throws std::system_error when none can be had.
    explicit MCPBridgeRequestWaitingRoom(RequestArrived requestArrived);
    // Closes the room first.
    ~MCPBridgeRequestWaitingRoom();
    MCPBridgeRequestWaitingRoom(const MCPBridgeRequestWaitingRoom&) = delete;
    MCPBridgeRequestWaitingRoom& operator=(const MCPBridgeRequestWaitingRoom&) = delete;

    // The connection waits for its request until the deadline, then is closed unanswered, as is
    // one whose frame is malformed or whose peer hangs up. Any thread; after `close` the
    // connection is closed at once.
    void enter(Files::FileDescriptor connection, std::chrono::steady_clock::time_point deadline);
    // Takes no more connections, delivers the requests that have already arrived whole, closes
    // every other waiting connection unanswered and returns once the room's thread has ended,
    // whatever the deadlines: a quitting application must not wait for agents that are thinking.
    // Any thread but the room's; harmless twice.
    void close();

private:
    struct State;
    class Waiting;

    void run();

    std::unique_ptr<State> state_;
};

}  // namespace zolvat

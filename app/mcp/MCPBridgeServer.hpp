#pragma once

// The application's end of the MCP bridge: it listens on the bridge socket, accepts only the
// application's own embedded command-line tool, admits one request per connection and lets the
// controller answer it on the main thread, which then closes the connection. Connections are
// checked side by side, each on a thread of its own, and each is given a fixed time to deliver its
// request, so a peer that stalls holds up no other caller. A connection whose request has not
// arrived once its peer is proven (a tool opens its next call's connection ahead of the call) waits
// for it without a thread, so a burst of agents is not held up by their tools' idle connections.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "app/mcp/MCPBridgeServing.hpp"
#include "base/Bytes.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/mcp/ZolvatMCPBridgeAdmission.hpp"
#include "core/mcp/ZolvatMCPBridgeMessages.hpp"

namespace zolvat {

class Clock;
class MainLoop;
class ZolvatMCPUnixListener;
namespace platform {
class CodeIdentityService;
}

// The server's identity and the replay state of its admission; one per server object, so the
// replay memory outlives a stop and start. Each client instance (one tool process, one session of
// an agent) has a replay memory of its own, whose flood refusal ends only that client's calls. The
// memory of all clients together is bounded too; once it is full, the requests refused are those of
// the agent that holds the most, past its share (an agent: the process that started the tool, past any
// wrapper started for the session, so that an agent starting session after session is charged for
// all of them), so that one agent flooding leaves the others answered. A request is refused as a replay when any client's memory holds its
// identifier or nonce.
class MCPBridgeHealthResponder {
public:
    struct AdmissionResult {
        std::variant<ZolvatMCPBridgeAdmittedOperation::Read, ZolvatMCPBridgeAdmittedOperation::Mutation,
                     ZolvatMCPBridgeAdmittedOperation::Health, ZolvatMCPBridgeResult::Refused>
            value;
        bool operator==(const AdmissionResult&) const = default;
    };

    // Requests remembered across all clients at once before the agents are held to their shares:
    // the bound divided among the agents that hold requests. Only the agent holding the most gives
    // way, so that whatever the agents are taken to be, the light are never refused to spare the
    // heavy, and the refused agent is told that it holds the most. Whatever the agents do, the memory
    // then holds at most twice the bound: past it, the agent holding the most has its oldest
    // request forgotten to make room for one within its share.
    static constexpr std::size_t maximumRememberedRequests = 16 * ZolvatMCPBridgeAdmission::replayMemoryCapacity;
    // An agent holding fewer requests than one client may is never held to a smaller share: a
    // steady agent is answered however many agents a flood appears to be.
    static constexpr std::size_t agentRequestFloor = ZolvatMCPBridgeAdmission::replayMemoryCapacity;

    MCPBridgeHealthResponder() : serverInstanceID_(UUID::random()) {}

    const UUID& serverInstanceID() const { return serverInstanceID_; }
    // Any thread; admissions are serialised. `agent` names who is charged for the request (empty:
    // the client alone). A request that fails admission is refused as invalid; one refused for load
    // as `callLimitReached` (its client's own bound) or `busy` (its agent holds the most, past its
    // share).
    AdmissionResult admit(const ZolvatMCPBridgeRequest& request, const std::string& agent, Date now);
    // Whether the client's agent is already fixed (by an earlier request still remembered), so that
    // `admit` needs none: telling the agent reads /proc, which only a client's first request needs.
    bool knowsAgentOf(const UUID& clientInstanceID);

private:
    struct ClientMemory {
        ZolvatMCPBridgeAdmission admission;
        std::int64_t lastAdmittedMilliseconds = 0;
        // Fixed by the client's first request.
        std::string agent;
    };

    // Forgets what has expired; why `request` may not be remembered besides what the clients
    // remember, if it may not.
    std::optional<ZolvatMCPBridgeRefusal> refusalBeforeAdmission(const ZolvatMCPBridgeRequest& request,
                                                                 const std::string& agent,
                                                                 std::int64_t nowMilliseconds);

    // Forgets the oldest request remembered for the agent, before its time.
    void forgetOldestRequestOf(const std::string& agent);

    std::mutex lock_;
    const UUID serverInstanceID_;
    std::unordered_map<UUID, ClientMemory> clients_;
};

struct MCPBridgeServerEnvironment {
    // The provider runs on this loop; it must outlive the server.
    MainLoop& mainLoop;
    // Read on the server's threads, so it must be safe to read from there (the system clock is).
    const Clock& clock;
    const platform::CodeIdentityService& codeIdentity;
    // The only peer the server answers: "zolvat-mcp" in the bundle's "Contents/Resources".
    std::filesystem::path expectedToolExecutable;
    // The user's Application Support folder; none: the platform's.
    std::optional<std::filesystem::path> applicationSupportDirectory;
};

class MCPBridgeServer final : public MCPBridgeServing {
public:
    static constexpr const char* toolSigningIdentifier = "com.mervadon.zolvat.mcp";
    // From accepting a connection to its request's last byte, peer checks included. The tool
    // proves the application before it sends, which for a large build on a busy machine takes
    // seconds, so it gets the admission's whole clock window.
    static constexpr std::chrono::milliseconds requestTimeLimit{ZolvatMCPBridgeClock::windowMilliseconds};
    // Connections in service at once (being checked, or answered by the main thread); the next waits
    // in the listen queue until one ends. A connection waiting for its request is not in service,
    // nor is one whose answer its peer is slow to read: at most MCPBridgeRequestWaitingRoom::capacity
    // and MCPBridgeAnswerSender::capacity of them wait besides, each kind watched by one thread.
    static constexpr std::size_t maximumConnectionsInService = 16;

    // "Contents/Resources/zolvat-mcp" of the application bundle.
    static std::filesystem::path embeddedToolExecutable(const std::filesystem::path& mainBundle);

    MCPBridgeServer(MCPBridgeToolProvider toolProvider, MCPBridgeServerEnvironment environment);
    // Stops the server first.
    ~MCPBridgeServer();
    MCPBridgeServer(const MCPBridgeServer&) = delete;
    MCPBridgeServer& operator=(const MCPBridgeServer&) = delete;

    // True when the server listens afterwards (also when it already did); false when the socket
    // folder cannot be prepared or the listener cannot be opened. Any thread.
    bool start() override;
    std::string startFailure() const override;
    // Cancels the accept loop, closes the listener (which removes the socket file) and waits for
    // the loop and every connection in service to end: a request that has arrived is answered,
    // a connection whose request has not arrived is closed unanswered at once, and so is the rest
    // of an answer that its peer does not read. A provider call still queued for the main thread is
    // then answered `refused(unavailable)` instead. Any thread but the accept loop's; harmless when
    // stopped.
    void stop() override;

    const UUID& serverInstanceID() const { return responder_.serverInstanceID(); }

private:
    struct AcceptTask;
    class ServedConnection;

    // The body of each of the server's threads: accept, serve what was accepted.
    void serveConnections(std::shared_ptr<ZolvatMCPUnixListener> listener, std::shared_ptr<AcceptTask> task);
    void handleConnection(ServedConnection connection, std::chrono::steady_clock::time_point requestDeadline,
                          const std::shared_ptr<AcceptTask>& task);
    // Admits the request and answers it: health and refusals at once, reads and mutations on the
    // main thread.
    void answer(ServedConnection connection, ZolvatMCPBridgeRequest request, const std::shared_ptr<AcceptTask>& task);
    // Hands the call and its connection to the main thread, which answers and closes it; stop()
    // answers `refused(unavailable)` instead when the server stops before the call has begun.
    void answerOnMainThread(ZolvatMCPBridgeAdmittedOperation operation, ZolvatMCPBridgeRequest request,
                            ServedConnection connection, const std::shared_ptr<AcceptTask>& task);

    mutable std::mutex lock_;
    MCPBridgeHealthResponder responder_;
    std::string startFailure_;
    // Shared with the main-thread tasks, which may outlive the server in the loop's queue.
    std::shared_ptr<const MCPBridgeToolProvider> toolProvider_;
    MCPBridgeServerEnvironment environment_;
    std::shared_ptr<ZolvatMCPUnixListener> listener_;
    std::shared_ptr<AcceptTask> task_;
};

}  // namespace zolvat

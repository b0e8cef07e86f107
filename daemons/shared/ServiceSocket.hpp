#pragma once

// The daemons' end of the service channel: a listener that admits only the peer program it was told of.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/helper/PrivilegedPeerRequirementFactory.hpp"
#include "core/helper/ServiceSocket.hpp"
#include "core/mcp/ZolvatMCPUnixListener.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat {

// Creates the daemons' socket folder when missing and lets every user traverse it: the
// application, running as its user, reaches the hardware helper's socket inside. Throws
// std::filesystem::filesystem_error.
void prepareServiceSocketFolder(const std::filesystem::path& folder);

class ServiceListener {
public:
    // Answers one message; none ends the session without an answer.
    using Handler = std::function<std::optional<std::string>(const std::string& message)>;
    // Throws to refuse the peer of a new session.
    using PeerCheck = std::function<void(int descriptor)>;

    // Sessions served at once; a connection beyond them is closed unread, so nobody can hold
    // the service's threads (or its peer checks' reads) without bound.
    static constexpr std::size_t defaultMaximumSessions = 16;

    // Binds and listens at once (throws ZolvatMCPUnixSocketEndpointError) with the socket file's
    // mode; a session whose peer `peerCheck` refuses is closed unread. A service that other users'
    // programs reach opens its file to them and admits each peer by `peerCheck` alone.
    ServiceListener(const std::filesystem::path& socketPath, mode_t socketMode, PeerCheck peerCheck, Handler handler,
                    std::size_t maximumSessions = defaultMaximumSessions);

    // Admits a peer whose running code meets `requirement`, judged for this process, signed as
    // `currentExecutable`.
    static PeerCheck requirementCheck(const platform::CodeIdentityService& codeIdentity,
                                      XPCPeerRequirement requirement, std::filesystem::path currentExecutable);
    ~ServiceListener();  // closes and waits for the sessions
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;

    // Accepts sessions until closed, each on its own thread.
    void run();
    void close();

    // Session threads not yet joined: those running, and at most the ones that ended since the
    // last session began.
    std::size_t heldThreadCount();

private:
    void serve(int descriptor);

    ZolvatMCPUnixListener listener_;
    PeerCheck peerCheck_;
    Handler handler_;
    std::size_t maximumSessions_;
    std::mutex lock_;
    std::set<int> sessions_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> endedSessions_;  // whose threads are yet to be joined
    bool closed_ = false;
};

}  // namespace zolvat

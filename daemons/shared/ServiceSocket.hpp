#pragma once

// The daemons' end of the service channel: a listener that admits only the peer program it was told of.

#include <chrono>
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
#include "daemons/shared/PeerRefusalPenalty.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat {

// Creates the daemons' socket folder when missing and lets every user traverse it: the
// application, running as its user, reaches the hardware helper's socket inside. Throws
// std::filesystem::filesystem_error.
void prepareServiceSocketFolder(const std::filesystem::path& folder);

// Lets `user` connect to the socket at `socket` besides its owner, and nobody else: an access list
// gives the two of them reading and writing and the group and all others nothing. Throws
// std::system_error where the file system keeps no access lists.
void grantServiceSocket(const std::filesystem::path& socket, uid_t user);

// The bundle whose "Contents/Resources" holds `daemonExecutable`: the daemons' peers (the
// application, the hardware helper) run from it.
std::filesystem::path daemonBundle(const std::filesystem::path& daemonExecutable);

// Refuses (PrivilegedServicePeerError) a peer that fails `passesCheapChecks` or whose process
// shows code put into it besides its own (may map code from `peerCodeFolders` besides the
// system's libraries), before `verifyCode` hashes anything; then refuses unless the socket's peer
// is still the process that was examined.
void checkUntamperedPeer(const platform::CodeIdentityService& codeIdentity, int descriptor,
                         const std::vector<std::filesystem::path>& peerCodeFolders,
                         const std::function<bool(const platform::PeerAuditToken&)>& passesCheapChecks,
                         const std::function<void()>& verifyCode);

class ServiceListener {
public:
    // Answers one message; none ends the session without an answer.
    using Handler = std::function<std::optional<std::string>(const std::string& message)>;
    // Throws to refuse the peer of a new session.
    using PeerCheck = std::function<void(int descriptor)>;
    // What a new connection's peer claims to be: each claim is slowed apart from the others when
    // its refusals mount, and only the one running the client's verified code may take the last
    // free sessions, kept for it. It must cost little, since it runs for every connection before
    // the penalty and before its thread.
    using ReservedSessionCheck = std::function<PeerRefusalPenalty::Claim(int descriptor)>;

    // Sessions served at once; a connection beyond them is closed unread, so nobody can hold
    // the service's threads (or its peer checks' reads) without bound.
    static constexpr std::size_t defaultMaximumSessions = 16;
    // An admitted session that sends nothing this long is closed while half the sessions or more
    // are taken, so that silent sessions cannot hold the service; otherwise it gets the socket's
    // own read time-out, as a client checking a freshly changed service may hash it for a while.
    static constexpr std::chrono::milliseconds firstRequestTimeLimit{500};
    // The last free sessions, kept for the service's verified client when it has one: a few, as
    // the application may have a request or two in flight beside a health check, while an
    // altered copy of it, which passes every cheap check, may hold the others hashing its file.
    static constexpr std::size_t sessionsKeptForTheClient = 4;
    // Connections the kernel holds for the listener beyond those it serves: a few sessions' worth,
    // so that a client waits behind at most that many of a flood the listener is slowing.
    static constexpr int connectionQueueLength = 64;

    // Binds and listens at once (throws ZolvatMCPUnixSocketEndpointError) with the socket file's
    // mode; a session whose peer `peerCheck` refuses is closed unread, and a user whose peers keep
    // being refused is slowed (PeerRefusalPenalty). A service that another user's programs reach
    // grants its file to that user alone (grantServiceSocket) and admits each peer by `peerCheck`.
    // With `reservedSessionCheck`, the last free sessions go only to a peer it claims runs the
    // client's verified code.
    ServiceListener(const std::filesystem::path& socketPath, mode_t socketMode, PeerCheck peerCheck, Handler handler,
                    std::size_t maximumSessions = defaultMaximumSessions,
                    ReservedSessionCheck reservedSessionCheck = {});

    // Admits an untampered peer (checkUntamperedPeer) whose running code meets `requirement`,
    // judged for this process, signed as `currentExecutable`.
    static PeerCheck requirementCheck(const platform::CodeIdentityService& codeIdentity,
                                      XPCPeerRequirement requirement, std::filesystem::path currentExecutable,
                                      std::vector<std::filesystem::path> peerCodeFolders);
    ~ServiceListener();  // closes and waits for the sessions
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;

    // Accepts sessions until closed, each on its own thread.
    void run();
    void close();

    const std::filesystem::path& socketPath() const { return listener_.socketURL(); }

    // Session threads not yet joined: those running, and at most the ones that ended since the
    // last session began.
    std::size_t heldThreadCount();

private:
    void serve(int descriptor, PeerRefusalPenalty::Peer peer);
    bool isCrowded();

    ZolvatMCPUnixListener listener_;
    PeerCheck peerCheck_;
    Handler handler_;
    std::size_t maximumSessions_;
    ReservedSessionCheck reservedSessionCheck_;
    PeerRefusalPenalty refusals_;
    std::mutex lock_;
    std::set<int> sessions_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> endedSessions_;  // whose threads are yet to be joined
    bool closed_ = false;
};

}  // namespace zolvat

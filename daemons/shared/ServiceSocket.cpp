/*
 * Runs a daemon's listening socket and the sessions on it, and holds the helpers that set up its
 * folder, access and peer checks. run() accepts on the caller's thread, slows peers refused too
 * often, applies the session limits, and gives each remaining connection a thread in serve(). That
 * thread checks the peer, then reads messages and writes the handler's answers until one side
 * ends. The open descriptors, the threads and the closed mark share one lock, and close() uses
 * them to wake everything so that the destructor can join.
 */
#include "daemons/shared/ServiceSocket.hpp"

#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/helper/PrivilegedServiceSession.hpp"
#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"

namespace zolvat {

namespace {

// The connecting process's user as the kernel recorded it at connect; none when it cannot say.
std::optional<uid_t> peerUser(int descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return credentials.uid;
}

bool isReadableWithin(int descriptor, std::chrono::milliseconds limit) {
    pollfd entry{descriptor, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    // Zero alone means the time ran out. A hang-up or a poll error counts as readable, so that the
    // read that follows meets the end or the error itself.
    return ready != 0;
}

}  // namespace

void prepareServiceSocketFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // Set explicitly because the mode of a new folder depends on the process's umask, and an
    // existing folder may have another. Others can reach the sockets but not add or remove any.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
}

ServiceListener::ServiceListener(const std::filesystem::path& socketPath, mode_t socketMode, PeerCheck peerCheck,
                                 Handler handler, std::size_t maximumSessions,
                                 ReservedSessionCheck reservedSessionCheck)
    : listener_(socketPath, socketMode, connectionQueueLength),
      peerCheck_(std::move(peerCheck)),
      handler_(std::move(handler)),
      maximumSessions_(maximumSessions),
      reservedSessionCheck_(std::move(reservedSessionCheck)) {}

void grantServiceSocket(const std::filesystem::path& socket, uid_t user) {
    constexpr std::uint16_t readWrite = 06;
    // Entries that name no particular user or group carry this in place of an id.
    constexpr std::uint32_t noIdentifier = ACL_UNDEFINED_ID;
    // In the order the kernel requires: by tag, then by identifier. The mask is what the group
    // bits of the file's mode show.
    const std::array<posix_acl_xattr_entry, 5> entries{{
        {htole16(ACL_USER_OBJ), htole16(readWrite), htole32(noIdentifier)},
        {htole16(ACL_USER), htole16(readWrite), htole32(user)},
        {htole16(ACL_GROUP_OBJ), 0, htole32(noIdentifier)},
        {htole16(ACL_MASK), htole16(readWrite), htole32(noIdentifier)},
        {htole16(ACL_OTHER), 0, htole32(noIdentifier)},
    }};
    const posix_acl_xattr_header header{htole32(POSIX_ACL_XATTR_VERSION)};
    // The attribute's value is the header followed directly by the entries: 4 + 5 * 8 = 44 bytes,
    // each field little-endian whatever the host.
    std::array<char, sizeof header + sizeof entries> value{};
    std::memcpy(value.data(), &header, sizeof header);
    std::memcpy(value.data() + sizeof header, entries.data(), sizeof entries);
    // The l form acts on the path itself and does not follow a symbolic link there.
    if (::lsetxattr(socket.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "granting " + socket.string() + " to user " + std::to_string(user));
    }
}

std::filesystem::path daemonBundle(const std::filesystem::path& daemonExecutable) {
    // Drops the file name and two folders: "/opt/bundle/x/y/daemon" gives "/opt/bundle".
    return daemonExecutable.parent_path().parent_path().parent_path();
}

// Runs from cheap to costly: the peer's token, the caller's quick checks, the look at its process,
// and last the code verification. Each failure found here becomes PrivilegedServicePeerError,
// while what `verifyCode` throws passes through unchanged.
void checkUntamperedPeer(const platform::CodeIdentityService& codeIdentity, int descriptor,
                         const std::vector<std::filesystem::path>& peerCodeFolders,
                         const std::function<bool(const platform::PeerAuditToken&)>& passesCheapChecks,
                         const std::function<void()>& verifyCode) {
    platform::PeerAuditToken peer;
    try {
        peer = codeIdentity.peerAuditToken(descriptor);
    } catch (const platform::CodeIdentityError&) {
        throw PrivilegedServicePeerError();
    }
    // The process is examined only when the cheap checks pass, so a peer failing those costs
    // little.
    if (!passesCheapChecks(peer) ||
        codeIdentity.peerProcessFinding(peer, peerCodeFolders) != platform::PeerProcessFinding::intact) {
        throw PrivilegedServicePeerError();
    }
    verifyCode();
    // The pid cannot name another process while the examined one lives, so the same start time
    // now shows that the code verified is that process's.
    try {
        if (codeIdentity.peerAuditToken(descriptor) == peer) return;
    } catch (const platform::CodeIdentityError&) {
    }
    throw PrivilegedServicePeerError();
}

ServiceListener::PeerCheck ServiceListener::requirementCheck(const platform::CodeIdentityService& codeIdentity,
                                                             XPCPeerRequirement requirement,
                                                             std::filesystem::path currentExecutable,
                                                             std::vector<std::filesystem::path> peerCodeFolders) {
    // The identity service is captured by reference and must outlive the listener that holds this
    // check; the rest is moved in.
    return [&codeIdentity, requirement = std::move(requirement), currentExecutable = std::move(currentExecutable),
            peerCodeFolders = std::move(peerCodeFolders)](int descriptor) {
        // This check has no quick test of its own, so every peer goes on to the process
        // examination.
        checkUntamperedPeer(
            codeIdentity, descriptor, peerCodeFolders, [](const platform::PeerAuditToken&) { return true; },
            [&] { checkPrivilegedServicePeer(codeIdentity, descriptor, requirement, currentExecutable); });
    };
}

// Closing first shuts the sessions' sockets down, which lets their threads come to an end. run()
// must have returned by now, since it uses the same members.
ServiceListener::~ServiceListener() {
    close();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(lock_);
        // The threads are moved out and joined without the lock, because serve() needs it for its
        // last steps.
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

void ServiceListener::run() {
    for (;;) {
        int descriptor = -1;
        try {
            descriptor = listener_.accept();
        } catch (const std::exception&) {
            std::lock_guard lock(lock_);
            // close() sets the mark before it closes the listening socket, so an accept that fails
            // because of it finds the mark here and ends the loop.
            if (closed_) return;
            continue;  // a failed accept of one session does not end the service
        }
        // Before anything that costs: a user refused again and again is slowed here.
        const std::optional<uid_t> user = peerUser(descriptor);
        // Refusals are counted by user, so a connection whose user is unknown cannot be counted
        // and is dropped.
        if (!user) {
            ::close(descriptor);
            continue;
        }
        // The service's own client is told from the rest of its user's programs by the same cheap
        // checks, so that their refusals never slow it.
        const auto claim =
            reservedSessionCheck_ ? reservedSessionCheck_(descriptor) : PeerRefusalPenalty::Claim::anyProgram;
        const PeerRefusalPenalty::Peer peer{*user, claim};
        // When it says no, the penalty has already taken the descriptor; closing it here as well
        // could hit another file with the same number.
        if (!refusals_.admits(peer, descriptor)) continue;
        if (reservedSessionCheck_ && claim != PeerRefusalPenalty::Claim::verifiedClient) {
            bool amongTheLast;
            {
                std::lock_guard lock(lock_);
                // With 8 sessions allowed and 1 kept, a peer that is not the verified client is
                // turned away once 7 are open. Only this loop adds sessions, so the count can only
                // fall before the lock is taken again below.
                amongTheLast = sessions_.size() + sessionsKeptForTheClient >= maximumSessions_;
            }
            if (amongTheLast) {
                ::close(descriptor);
                continue;
            }
        }
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(lock_);
            // close() may have come since the accept. A session added now would have missed its
            // shutdown of the open sockets, and the destructor could be left waiting for it.
            if (closed_) {
                ::close(descriptor);
                return;
            }
            // The full limit holds for the verified client too.
            if (sessions_.size() >= maximumSessions_) {
                ::close(descriptor);
                continue;
            }
            // A long-lived service answers many short sessions: their threads are joined as they
            // end, not kept until the service closes.
            for (const auto& id : endedSessions_) {
                auto found = std::find_if(threads_.begin(), threads_.end(),
                                          [&id](const std::thread& thread) { return thread.get_id() == id; });
                if (found == threads_.end()) continue;
                // Only moved aside here; the joins wait until the lock is released.
                ended.push_back(std::move(*found));
                threads_.erase(found);
            }
            endedSessions_.clear();
            // The descriptor and its thread are recorded under one lock. A session that ends at
            // once must wait for it in serve(), so it cannot remove its entry before the entry
            // exists.
            sessions_.insert(descriptor);
            threads_.emplace_back([this, descriptor, peer] { serve(descriptor, peer); });
        }
        for (auto& thread : ended) thread.join();
    }
}

std::size_t ServiceListener::heldThreadCount() {
    std::lock_guard lock(lock_);
    // Includes threads that have ended but are not yet joined; run() collects those when it starts
    // the next session.
    return threads_.size();
}

void ServiceListener::close() {
    {
        std::lock_guard lock(lock_);
        closed_ = true;
        // Shut down, not closed: this wakes a thread blocked on the socket, while serve() still
        // owns the descriptor and closes it.
        for (int descriptor : sessions_) ::shutdown(descriptor, SHUT_RDWR);
    }
    listener_.close();
}

bool ServiceListener::isCrowded() {
    std::lock_guard lock(lock_);
    // Crowded from half the limit up: with 5 allowed, 3 open give 6 >= 5, while 2 give 4.
    return sessions_.size() * 2 >= maximumSessions_;
}

void ServiceListener::serve(int descriptor, PeerRefusalPenalty::Peer peer) {
    try {
        try {
            peerCheck_(descriptor);
        } catch (...) {
            // Only a failed peer check costs the peer part of its allowance; a broken frame or a
            // silent session later on does not.
            refusals_.recordRefusal(peer);
            throw;
        }
        // Silent while others wait for a session: ended well before the socket's own time-out.
        if (!isReadableWithin(descriptor, firstRequestTimeLimit) && isCrowded()) {
            throw std::runtime_error("no request in time");
        }
        // Ends when the peer sends no further message or when the handler gives no answer; the
        // handler is called from several session threads at once.
        while (auto message = ServiceSocket::readMessage(descriptor)) {
            auto answer = handler_(*message);
            if (!answer) break;
            ServiceSocket::writeMessage(descriptor, *answer);
        }
    } catch (const std::exception&) {
        // A refused peer, a broken frame or a time-out ends only this session.
    }
    std::lock_guard lock(lock_);
    // Removed and closed under one lock: once closed, the number can be given to a new connection,
    // and close() must not find the old entry and shut that one down.
    sessions_.erase(descriptor);
    ::close(descriptor);
    // A thread cannot join itself, so it leaves its id for run() to find; the destructor joins
    // those not collected by then.
    endedSessions_.push_back(std::this_thread::get_id());
}

}  // namespace zolvat

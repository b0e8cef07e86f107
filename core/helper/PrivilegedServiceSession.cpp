/*
 * Carries one request to a privileged service over a Unix socket and hands back either its reply
 * or the exception that stopped it. Sending starts a worker thread that connects, checks the peer,
 * writes the message and reads the answer; the check comes before the write, so a refused peer
 * never receives the message. Cancelling may happen on another thread, so one lock guards the
 * flag, the worker handle and the published descriptor.
 */
#include "core/helper/PrivilegedServiceSession.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/helper/ServiceSocket.hpp"
#include "core/mcp/ZolvatMCPUnixConnector.hpp"
#include "core/mcp/ZolvatMCPUnixSocketEndpoint.hpp"

namespace zolvat {

namespace {

// Longer than any caller waits: the caller's own deadline decides, this only frees the thread.
constexpr timeval replyTimeout{6, 0};

// Good for a single request: worker_ stays joinable after its exchange has ended, so a second send
// throws, and after cancel the flag refuses it.
class UnixSession final : public PrivilegedServiceSession {
public:
    UnixSession(std::filesystem::path socket, XPCPeerRequirement requirement,
                const platform::CodeIdentityService& codeIdentity, std::filesystem::path currentExecutable)
        : socket_(std::move(socket)),
          requirement_(std::move(requirement)),
          codeIdentity_(codeIdentity),
          currentExecutable_(std::move(currentExecutable)) {}

    // Waiting for the worker here keeps it from using members that are already destroyed.
    ~UnixSession() override { cancel("Session released"); }

    void send(std::string message, ReplyHandler reply) override {
        std::lock_guard lock(lock_);
        if (cancelled_) throw std::logic_error("the session is cancelled");
        if (worker_.joinable()) throw std::logic_error("the session carries one request");
        // Started under the lock, so cancel sees either no worker or a complete handle. Message
        // and handler move into the thread and live as long as it does.
        worker_ = std::thread([this, message = std::move(message), reply = std::move(reply)] {
            // The handler runs on the worker thread without the lock held, so it may itself cancel
            // or release the session.
            reply(exchange(message));
        });
    }

    void cancel(std::string_view) override {
        std::thread worker;
        {
            std::lock_guard lock(lock_);
            cancelled_ = true;
            // Shutting down wakes a worker blocked on the socket. Closing here instead would let
            // the system give the number to another file while the worker still uses it.
            if (descriptor_ >= 0) ::shutdown(descriptor_, SHUT_RDWR);
            // Taken out under the lock but joined outside it: the worker needs the same lock to
            // release its descriptor, so joining while holding it would deadlock.
            worker.swap(worker_);
        }
        // A thread cannot join itself, which would be the case when the reply handler cancels the
        // session.
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
        // Still joinable only on the worker's own thread. Destroying a joinable handle would end
        // the program, and detaching works because the exchange is over before the handler runs.
        if (worker.joinable()) worker.detach();
    }

private:
    // Failures come back as an exception pointer inside the reply, since an exception leaving the
    // thread's function would end the program.
    PrivilegedServiceReply exchange(const std::string& message) {
        int descriptor = -1;
        try {
            try {
                descriptor = ZolvatMCPUnixConnector::connect(socket_);
            } catch (const ZolvatMCPUnixSocketEndpointError& error) {
                // Only a failed connect carries an error number worth explaining to the user;
                // other endpoint errors keep their type.
                if (error.kind() != ZolvatMCPUnixSocketEndpointError::Case::connectFailed) throw;
                throw PrivilegedServiceConnectionError(socket_, error.errorNumber());
            }
            {
                // The flag is tested and the descriptor published in one hold of the lock, so a
                // cancel during connect is seen by the test and a later one finds a socket to shut
                // down.
                std::lock_guard lock(lock_);
                if (cancelled_) {
                    ::close(descriptor);
                    throw std::runtime_error("the session is cancelled");
                }
                descriptor_ = descriptor;
            }
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &replyTimeout, sizeof replyTimeout);
            checkPeer(descriptor);
            ServiceSocket::writeMessage(descriptor, message);
            auto answer = ServiceSocket::readMessage(descriptor);
            // Sets the local descriptor to -1, so the throw below does not release it again in the
            // handler.
            release(descriptor);
            if (!answer) throw std::runtime_error("the service closed the session without a reply");
            return std::move(*answer);
        } catch (...) {
            if (descriptor >= 0) release(descriptor);
            return std::current_exception();
        }
    }

    void checkPeer(int descriptor) const {
        checkPrivilegedServicePeer(codeIdentity_, descriptor, requirement_, currentExecutable_, socket_);
    }

    // The descriptor is withdrawn and closed in one hold of the lock, so cancel cannot shut down a
    // number that has since been given to another file.
    void release(int& descriptor) {
        std::lock_guard lock(lock_);
        if (descriptor_ == descriptor) descriptor_ = -1;
        ::close(descriptor);
        descriptor = -1;
    }

    std::filesystem::path socket_;
    XPCPeerRequirement requirement_;
    // Held by reference, so the service has to outlive the session.
    const platform::CodeIdentityService& codeIdentity_;
    std::filesystem::path currentExecutable_;
    std::mutex lock_;
    std::thread worker_;
    // The connected socket while cancel may shut it down, otherwise -1.
    int descriptor_ = -1;
    // Set once and never cleared.
    bool cancelled_ = false;
};

std::string connectionFailureText(const std::filesystem::path& socket, int errorNumber) {
    switch (errorNumber) {
        case ENOENT: return "The service is not running: its socket " + socket.string() + " does not exist.";
        case ECONNREFUSED: return "The service is not running: nothing listens on its socket " + socket.string() + ".";
        case EACCES:
        case EPERM: return "This user may not connect to the service's socket " + socket.string() + ".";
        default:
            return "The service's socket " + socket.string() + " could not be reached: " + std::strerror(errorNumber) + ".";
    }
}

}  // namespace

PrivilegedServiceConnectionError::PrivilegedServiceConnectionError(const std::filesystem::path& socket, int errorNumber)
    : Error(connectionFailureText(socket, errorNumber)), errorNumber_(errorNumber) {}

void checkPrivilegedServicePeer(const platform::CodeIdentityService& codeIdentity, int descriptor,
                                const XPCPeerRequirement& requirement, const std::filesystem::path& currentExecutable,
                                const std::optional<std::filesystem::path>& socketPath) {
    // Every failure to name the peer or its code refuses it.
    bool satisfied = false;
    try {
        // The token is read once and used for both lookups below, so they speak of the same
        // process.
        const auto token = codeIdentity.peerAuditToken(descriptor);
        const auto peer = [&] {
            try {
                return codeIdentity.liveCodeSigningInformation(token);
            } catch (const platform::CodeIdentityError& error) {
                // The user's application cannot look into the root helper's process.
                if (error.kind() != platform::CodeIdentityError::Case::codeUnavailable || token.userID != 0 ||
                    !socketPath || requirement.executable.empty()) {
                    // Rethrown into the outer handler, where it counts as a refusal.
                    throw;
                }
                // Identifies a root service by its socket path and the pinned executable; the
                // result still has to pass the same comparison as a live peer.
                return codeIdentity.rootServiceCodeSigningInformation(token, {*socketPath, requirement.executable});
            }
        }();
        // The team to match is read from the running program's own file, so failing to read that
        // refuses the peer too.
        satisfied = requirement.isSatisfiedBy(peer, codeIdentity.staticCodeSigningInformation(currentExecutable));
    } catch (const platform::CodeIdentityError&) {
    }
    if (!satisfied) throw PrivilegedServicePeerError();
}

std::shared_ptr<PrivilegedServiceSession> UnixPrivilegedServiceConnector::open(
    std::string_view serviceName, const XPCPeerRequirement& requirement) {
    // Nothing is connected yet: a service that is not running shows in the reply after send, not
    // here.
    return std::make_shared<UnixSession>(ServiceSocket::path(socketFolder_, std::string(serviceName)), requirement,
                                         codeIdentity_, currentExecutable_);
}

}  // namespace zolvat

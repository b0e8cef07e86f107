/*
 * Opens a connection to another daemon's socket, checks who is at the other end, and carries one
 * message and its reply. The opener reads this program's own signing information, connects, checks
 * the peer, and only then wraps the descriptor in a session. From then on the session owns the
 * descriptor: send() writes and starts a reader thread, and cancel() wakes and joins that thread
 * before closing.
 */
#include "daemons/shared/PrivilegedSession.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>

#include "core/mcp/ZolvatMCPUnixConnector.hpp"
#include "daemons/shared/ServiceSocket.hpp"

namespace zolvat {
namespace {

// One connected, checked socket; its reply is read on a thread of its own.
class SocketPrivilegedSession final : public PrivilegedSession {
public:
    explicit SocketPrivilegedSession(int descriptor) : descriptor_(descriptor) {}
    ~SocketPrivilegedSession() override { cancel({}); }

    void send(const std::string& message, ReplyHandler handler) override {
        std::lock_guard lock(lock_);
        // A session carries one message: the reader stays joinable after its reply, so a second
        // send throws, as does a send after cancel().
        if (descriptor_ < 0 || reader_.joinable()) throw PrivilegedPeerCheckError();
        // Written before the thread exists, so a failed write throws without the handler ever
        // being called.
        ServiceSocket::writeMessage(descriptor_, message);
        // The reader has its own copy of the descriptor and never takes the lock, so cancel() can
        // join it. The handler runs on this thread and must not cancel or destroy its session, as
        // a thread cannot join itself.
        reader_ = std::thread([descriptor = descriptor_, handler = std::move(handler)] {
            std::optional<std::string> reply;
            try {
                reply = ServiceSocket::readMessage(descriptor);
            } catch (const std::exception&) {
            }
            handler(std::move(reply));
        });
    }

    void cancel(const std::string&) override {
        std::thread reader;
        int descriptor;
        {
            std::lock_guard lock(lock_);
            // Taking the descriptor out under the lock lets one caller do the closing; a later
            // cancel(), such as the destructor's, finds -1 and returns.
            descriptor = std::exchange(descriptor_, -1);
            reader.swap(reader_);
        }
        if (descriptor < 0) return;
        ::shutdown(descriptor, SHUT_RDWR);  // wakes the reader
        // Joined before the close: a closed number may be given to another file while the reader
        // still uses it.
        if (reader.joinable()) reader.join();
        ::close(descriptor);
    }

private:
    std::mutex lock_;
    int descriptor_;
    std::thread reader_;
};

}  // namespace

void checkPrivilegedPeer(const platform::CodeIdentityService& codeIdentity, int descriptor,
                         const XPCPeerRequirement& requirement, const platform::CodeSigningInformation& currentProcess) {
    platform::CodeSigningInformation peer;
    try {
        peer = codeIdentity.liveCodeSigningInformation(codeIdentity.peerAuditToken(descriptor));
    } catch (const platform::CodeIdentityError&) {
        // A peer that cannot be identified is reported just like one that does not meet the
        // requirement.
        throw PrivilegedPeerCheckError();
    }
    // A peer without certificates is refused before the requirement is even asked.
    if (peer.certificates.empty() || !requirement.isSatisfiedBy(peer, currentProcess)) throw PrivilegedPeerCheckError();
}

PrivilegedSessionOpener socketPrivilegedSessionOpener(std::filesystem::path socketFolder,
                                                      const platform::CodeIdentityService& codeIdentity,
                                                      std::filesystem::path currentExecutable) {
    // The identity service is held by reference, so it must outlive the opener; the folder and the
    // executable's path are the opener's own copies.
    return [socketFolder = std::move(socketFolder), &codeIdentity, currentExecutable = std::move(currentExecutable)](
               const std::string& serviceName,
               const XPCPeerRequirement& requirement) -> std::unique_ptr<PrivilegedSession> {
        // The team this process was signed with, as the requirement asks of the peer.
        const auto currentProcess = codeIdentity.staticCodeSigningInformation(currentExecutable);
        // Nothing owns this descriptor until the session is made, so a failed check has to close
        // it before passing the error on.
        const int descriptor = ZolvatMCPUnixConnector::connect(ServiceSocket::path(socketFolder, serviceName));
        try {
            checkPrivilegedPeer(codeIdentity, descriptor, requirement, currentProcess);
        } catch (...) {
            ::close(descriptor);
            throw;
        }
        return std::make_unique<SocketPrivilegedSession>(descriptor);
    };
}

}  // namespace zolvat

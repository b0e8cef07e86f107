#include "core/mcp/ZolvatMCPUnixListener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zolvat {

namespace {

using EndpointCase = ZolvatMCPUnixSocketEndpointError::Case;

[[noreturn]] void failListener(EndpointCase kind) { throw ZolvatMCPUnixSocketEndpointError(kind); }

bool isOwnSingleLinkSocket(const struct stat& status) {
    return S_ISSOCK(status.st_mode) && status.st_nlink == 1 && status.st_uid == ::geteuid();
}

// A socket file left by a crashed server of this user is removed; anything else at the path, or
// a server that still answers there, is left alone.
void replaceStaleBridgeEndpoint(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        failListener(EndpointCase::endpointSubstituted);
    }
    if (!isOwnSingleLinkSocket(status)) failListener(EndpointCase::endpointSubstituted);

    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        ZolvatMCPUnixSocketAddress address;
        try {
            address = ZolvatMCPUnixSocketAddress::make(path);
        } catch (...) {
            ::close(probe);
            throw;
        }
        int connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address.address), address.length);
        ::close(probe);
        if (connected == 0) failListener(EndpointCase::endpointAlreadyActive);
    }
    if (::unlink(path.c_str()) != 0) failListener(EndpointCase::endpointSubstituted);
}

}  // namespace

ZolvatMCPUnixListener::ZolvatMCPUnixListener(std::filesystem::path socketURL, mode_t socketMode, int queueLength)
    : socketURL_(std::move(socketURL)) {
    socketMode &= 0777;
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) failListener(EndpointCase::createFailed);
    try {
        configureBridgeDescriptor(descriptor);
        replaceStaleBridgeEndpoint(socketURL_);
        ZolvatMCPUnixSocketAddress address = ZolvatMCPUnixSocketAddress::make(socketURL_);
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
            failListener(EndpointCase::bindFailed);
        }
        // From here a failure leaves the bound file behind; the next listener replaces it.
        if (::chmod(socketURL_.c_str(), socketMode) != 0) failListener(EndpointCase::permissionsFailed);
        struct stat status {};
        if (::lstat(socketURL_.c_str(), &status) != 0 || !isOwnSingleLinkSocket(status) ||
            (status.st_mode & 0777) != socketMode) {
            failListener(EndpointCase::endpointSubstituted);
        }
        if (::listen(descriptor, queueLength) != 0) failListener(EndpointCase::listenFailed);
        socketDevice_ = status.st_dev;
        socketInode_ = status.st_ino;
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    descriptor_ = descriptor;
}

ZolvatMCPUnixListener::~ZolvatMCPUnixListener() {
    close();
    ::close(descriptor_);
}

int ZolvatMCPUnixListener::accept() {
    for (;;) {
        const int listening = descriptor_;
        {
            std::lock_guard guard(lock_);
            if (isClosed_) failListener(EndpointCase::acceptFailed);
        }
        // The listening socket carries the bridge's 2-second receive time-out, which bounds a blocked
        // accept too: waiting for a caller in poll first keeps an idle listener from waking its thread
        // every 2 seconds. Closing hangs the socket up, which ends the wait.
        pollfd caller{listening, POLLIN, 0};
        if (::poll(&caller, 1, -1) < 0) {
            if (errno == EINTR) continue;
            failListener(EndpointCase::acceptFailed);
        }
        int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR) continue;
            failListener(EndpointCase::acceptFailed);
        }
        try {
            configureBridgeDescriptor(connection);
        } catch (...) {
            ::close(connection);
            throw;
        }
        return connection;
    }
}

void ZolvatMCPUnixListener::close() {
    std::lock_guard guard(lock_);
    if (std::exchange(isClosed_, true)) return;
    // Only while the bound socket is open does it hold its file's inode, so only then can no newer
    // file at the path carry the same device and inode: the file is removed before the socket is
    // closed, and never by a later call. A newer listener cannot have replaced a file whose
    // listener still answers.
    struct stat status {};
    if (::lstat(socketURL_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_dev == socketDevice_ &&
        status.st_ino == socketInode_) {
        ::unlink(socketURL_.c_str());
    }
    // Shutting down wakes an accept() blocked in another thread, and one that comes after finds the
    // socket hung up. The descriptor itself stays open until the listener goes: an accept on its
    // way into its wait holds the number, which once closed the next descriptor opened on any
    // thread could take, and that wait would then be on a file that may never become readable.
    ::shutdown(descriptor_, SHUT_RDWR);
}

}  // namespace zolvat

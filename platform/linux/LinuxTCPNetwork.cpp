/*
 * Opens, accepts and serves TCP connections with blocking sockets, and reports progress through
 * handlers. A connection connects, sends and reports its states on writer_ and receives on
 * reader_, so a waiting receive holds up no send; each task holds a shared reference to it. The
 * listener binds in its constructor, then start() runs a thread that polls and hands accepted
 * connections to the new-connection handler. Cancelling sets a flag and wakes what waits: by
 * shutdown() for a connection, by an eventfd for the listener.
 */
#include "platform/linux/LinuxTCPNetwork.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zolvat::platform {

namespace {

std::string describeErrno(int code) { return std::system_category().message(code); }

const char* const kCancelledDescription = "The operation was cancelled.";

// Tries the resolved addresses in turn and returns the first connected socket, or -1. If an IPv6
// address refuses and the IPv4 one after it answers, the IPv4 socket is returned and the text left
// in failure means nothing.
int connectTo(const std::string& host, std::uint16_t port, std::string& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &results);
    if (status != 0) {
        failure = ::gai_strerror(status);
        return -1;
    }
    int descriptor = -1;
    for (addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        descriptor = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (descriptor < 0) continue;
        if (::connect(descriptor, entry->ai_addr, entry->ai_addrlen) == 0) break;
        // Taken before close(), which may change errno.
        failure = describeErrno(errno);
        ::close(descriptor);
        descriptor = -1;
    }
    ::freeaddrinfo(results);
    return descriptor;
}

}  // namespace

// ---- Connection ----

LinuxTCPConnection::LinuxTCPConnection(int descriptor, std::string host, std::uint16_t port)
    : descriptor_(descriptor), host_(std::move(host)), port_(port) {}

std::shared_ptr<LinuxTCPConnection> LinuxTCPConnection::connecting(std::string host, std::uint16_t port) {
    return std::shared_ptr<LinuxTCPConnection>(new LinuxTCPConnection(-1, std::move(host), port));
}

// Already connected, so start() skips connecting and only reports preparing and ready; host and
// port stay unused.
std::shared_ptr<LinuxTCPConnection> LinuxTCPConnection::accepted(int descriptor) {
    return std::shared_ptr<LinuxTCPConnection>(new LinuxTCPConnection(descriptor, {}, 0));
}

LinuxTCPConnection::~LinuxTCPConnection() {
    reader_.shutdown();
    writer_.shutdown();
    // Tasks hold references, so no send or receive is using the descriptor by now. cancel() leaves
    // it open, or its number could be given to another file while a recv() still waits on it.
    if (descriptor_ >= 0) ::close(descriptor_);
}

void LinuxTCPConnection::setStateUpdateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

void LinuxTCPConnection::report(NetworkConnectionState state) {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Called from a copy outside the lock, since a handler may call cancel() or set another
        // handler, and both take mutex_.
        handler = stateHandler_;
    }
    if (handler) handler(state);
}

void LinuxTCPConnection::start() {
    writer_.submit([self = shared_from_this()] {
        self->report({NetworkConnectionStateKind::preparing, {}});
        if (self->descriptor_ < 0 && !self->cancelled_) {
            std::string failure;
            int descriptor = connectTo(self->host_, self->port_, failure);
            if (descriptor < 0) {
                self->report({NetworkConnectionStateKind::failed, failure});
                return;
            }
            // cancel() sets cancelled_ before it takes this lock. Either it finds the descriptor
            // stored and shuts it down itself, or it came earlier, found -1, and the check here
            // does so.
            std::lock_guard lock(self->mutex_);
            self->descriptor_ = descriptor;
            if (self->cancelled_) ::shutdown(descriptor, SHUT_RDWR);
        }
        if (!self->cancelled_) self->report({NetworkConnectionStateKind::ready, {}});
    });
}

void LinuxTCPConnection::send(Bytes data, SendCompletion completion) {
    writer_.submit([self = shared_from_this(), data = std::move(data), completion = std::move(completion)] {
        std::size_t sent = 0;
        // The kernel may take only part: of 10,000 bytes with 6,000 taken, the next round sends
        // 4,000 from offset 6,000. Empty data completes without error at once, even after a
        // cancel.
        while (sent < data.size()) {
            if (self->cancelled_ || self->descriptor_ < 0) {
                completion(std::string(kCancelledDescription));
                return;
            }
            // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which ends the
            // process by default.
            ssize_t written = ::send(self->descriptor_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (written < 0) {
                if (errno == EINTR) continue;
                completion(describeErrno(errno));
                return;
            }
            sent += static_cast<std::size_t>(written);
        }
        completion(std::nullopt);
    });
}

// One successful recv() per call gives what has arrived, up to maximumLength; the first length is
// ignored. Call it once the connection is ready: before a descriptor is stored it completes as
// cancelled.
void LinuxTCPConnection::receive(std::size_t, std::size_t maximumLength, ReceiveCompletion completion) {
    reader_.submit([self = shared_from_this(), maximumLength, completion = std::move(completion)] {
        int descriptor = -1;
        {
            std::lock_guard lock(self->mutex_);
            descriptor = self->descriptor_;
        }
        if (self->cancelled_ || descriptor < 0) {
            completion({}, false, std::string(kCancelledDescription));
            return;
        }
        Bytes buffer(maximumLength);
        ssize_t received = -1;
        do {
            received = ::recv(descriptor, buffer.data(), buffer.size(), 0);
        } while (received < 0 && errno == EINTR);
        // Tested first, because shutdown() makes recv() return 0, which would otherwise pass for
        // the peer's end of stream.
        if (self->cancelled_) {
            completion({}, false, std::string(kCancelledDescription));
        } else if (received < 0) {
            completion({}, false, describeErrno(errno));
        } else {
            buffer.resize(static_cast<std::size_t>(received));
            completion(std::move(buffer), received == 0, std::nullopt);
        }
    });
}

void LinuxTCPConnection::cancel() {
    if (cancelled_.exchange(true)) return;
    {
        std::lock_guard lock(mutex_);
        if (descriptor_ >= 0) ::shutdown(descriptor_, SHUT_RDWR);
    }
    writer_.submit([self = shared_from_this()] { self->report({NetworkConnectionStateKind::cancelled, {}}); });
}

// ---- Listener ----

LinuxTCPListener::LinuxTCPListener(NetworkServiceAdvertisement advertisement, std::string bindAddress,
                                   std::unique_ptr<ServiceAdvertiser> advertiser)
    : advertisement_(std::move(advertisement)), bindAddress_(std::move(bindAddress)), advertiser_(std::move(advertiser)) {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET6, bindAddress_.c_str(), &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        length = sizeof *ipv6;
        descriptor_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor_ >= 0) {
            // One socket for both families: IPv4 peers arrive as mapped addresses.
            int no = 0;
            ::setsockopt(descriptor_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        } else if (errno == EAFNOSUPPORT && IN6_IS_ADDR_UNSPECIFIED(&ipv6->sin6_addr)) {
            // Without IPv6 in the kernel, the address :: falls back to any IPv4 address. A
            // particular IPv6 address has no such counterpart and fails below.
            address = {};
            ipv4->sin_family = AF_INET;
            ipv4->sin_addr.s_addr = htonl(INADDR_ANY);
            length = sizeof *ipv4;
            descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        }
    } else if (::inet_pton(AF_INET, bindAddress_.c_str(), &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        length = sizeof *ipv4;
        descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    } else {
        throw std::system_error(EINVAL, std::system_category(), "listener address");
    }
    if (descriptor_ < 0) throw std::system_error(errno, std::system_category(), "socket");
    int one = 1;
    ::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port in address is still 0, so the kernel picks a free one, and getsockname() writes it
    // back for port_.
    if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(descriptor_, 8) != 0 ||
        ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        int code = errno;
        ::close(descriptor_);
        throw std::system_error(code, std::system_category(), "listener");
    }
    port_ = ntohs(address.ss_family == AF_INET6 ? ipv6->sin6_port : ipv4->sin_port);
    wakeDescriptor_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeDescriptor_ < 0) {
        int code = errno;
        ::close(descriptor_);
        throw std::system_error(code, std::system_category(), "eventfd");
    }
}

LinuxTCPListener::~LinuxTCPListener() {
    cancel();
    if (acceptor_.joinable()) {
        if (acceptor_.get_id() == std::this_thread::get_id()) {
            acceptor_.detach();
        } else {
            // Returns because cancel() has woken the loop; the descriptors are closed only after
            // it has stopped using them.
            acceptor_.join();
        }
    }
    ::close(descriptor_);
    ::close(wakeDescriptor_);
}

void LinuxTCPListener::setNewConnectionHandler(NewConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    newConnectionHandler_ = std::move(handler);
}

void LinuxTCPListener::setStateUpdateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

void LinuxTCPListener::setAdvertisementUpdateHandler(AdvertisementHandler handler) {
    if (advertiser_) advertiser_->setUpdateHandler(std::move(handler));
}

void LinuxTCPListener::start() {
    if (acceptor_.joinable() || cancelled_) return;
    // The port is known since the constructor, which already listens: a peer that answers the
    // announcement at once waits in the queue until the thread accepts it.
    if (advertiser_) advertiser_->advertise(advertisement_, *port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

void LinuxTCPListener::cancel() {
    if (cancelled_.exchange(true)) return;
    if (advertiser_) advertiser_->withdraw();
    // Nothing reads the counter back, so the eventfd stays readable and even a poll() begun later
    // returns at once.
    std::uint64_t one = 1;
    (void)::write(wakeDescriptor_, &one, sizeof one);
}

std::optional<std::uint16_t> LinuxTCPListener::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

void LinuxTCPListener::acceptLoop() {
    auto report = [this](NetworkListenerState state) {
        StateHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = stateHandler_;
        }
        if (handler) handler(state);
    };
    report({NetworkListenerStateKind::ready, {}});
    while (!cancelled_) {
        pollfd descriptors[2] = {{descriptor_, POLLIN, 0}, {wakeDescriptor_, POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            report({NetworkListenerStateKind::failed, describeErrno(errno)});
            return;
        }
        if (cancelled_) break;
        if (!(descriptors[0].revents & POLLIN)) continue;
        int accepted = ::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) continue;
        // Small messages go out at once instead of being held to be joined with later ones.
        int one = 1;
        ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        NewConnectionHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = newConnectionHandler_;
        }
        auto connection = LinuxTCPConnection::accepted(accepted);
        if (handler) {
            // The loop drops its reference after this round and does not start the connection: the
            // handler has to keep and start it.
            handler(connection);
        } else {
            connection->cancel();
        }
    }
    // Not reached after a failed poll(), so the loop ends as either failed or cancelled, not both.
    report({NetworkListenerStateKind::cancelled, {}});
}

std::unique_ptr<NetworkListener> LinuxTCPListenerFactory::makeTCPListener(const NetworkServiceAdvertisement& advertisement) {
    // An empty makeAdvertiser_ gives a listener that accepts connections but is not announced.
    return std::make_unique<LinuxTCPListener>(advertisement, bindAddress_,
                                              makeAdvertiser_ ? makeAdvertiser_() : nullptr);
}

}  // namespace zolvat::platform

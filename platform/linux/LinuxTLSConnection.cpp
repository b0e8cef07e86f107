/*
 * Runs a TLS client connection over a non-blocking socket, with one worker thread that resolves,
 * connects, shakes hands and then serves queued sends and receives. Callers only append to queues
 * under the mutex and write to an eventfd; the worker polls that eventfd together with the socket,
 * so a new request or a cancel interrupts its waits in poll. Cancelling sets a flag, answers the
 * waiting receives and reports the cancelled state itself, while the worker notices the flag,
 * throws its way out to its top function and tries the remaining sends once. The destructor joins
 * the worker before it frees the session and the descriptors.
 */
#include "platform/linux/LinuxTLSConnection.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zolvat::platform {

namespace {

struct PendingSend {
    Bytes content;
    NetworkConnection::SendCompletion completion;
};

struct PendingReceive {
    // At least 1, since receive() raises a zero.
    std::size_t maximumBytes;
    NetworkConnection::ReceiveCompletion completion;
};

// Thrown on the worker to unwind from any depth to run(). It derives from std::exception, so run()
// has to catch it before the general handler, or a cancel would be treated as a failed set-up.
class Cancelled : public std::exception {};

// A failure of the connection's set-up, with what kind it was.
class SetupFailure : public std::runtime_error {
public:
    SetupFailure(NetworkConnectionFailure kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}
    NetworkConnectionFailure kind() const { return kind_; }

private:
    NetworkConnectionFailure kind_;
};

// Called with a result other than X509_V_OK. Wrong names and dates get kinds of their own; every
// other result, such as an unknown issuer, counts as untrusted.
NetworkConnectionFailure certificateFailure(long verification) {
    switch (verification) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_EMAIL_MISMATCH: return NetworkConnectionFailure::certificateMismatch;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID: return NetworkConnectionFailure::certificateExpired;
        default: return NetworkConnectionFailure::certificateUntrusted;
    }
}

NetworkConnectionFailure connectFailure(int error) {
    return error == ECONNREFUSED ? NetworkConnectionFailure::connectionRefused : NetworkConnectionFailure::unreachable;
}

constexpr const char* kCancelled = "The operation was cancelled.";

// Gives the oldest error of this thread's OpenSSL queue, or the fallback when the queue is empty.
std::string openSSLReason(const char* fallback) {
    unsigned long code = ERR_get_error();
    // SSL_get_error also consults this queue, so a leftover entry could make a later "want read"
    // look like a failure.
    ERR_clear_error();
    if (code == 0) return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool isAddressLiteral(int family, const std::string& text) {
    // Sized for IPv6, which also leaves room for the four bytes of an IPv4 address.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(family, text.c_str(), buffer) == 1;
}

// A host as a caller gives it (a broker's settings, say), split into what name resolution is given
// and what the server's certificate must name. An IPv6 literal may come in brackets, as in a URL, and with a
// zone ("%eth0"): resolution takes it without the brackets, zone included, so that a link-local
// address goes out through the right interface; the certificate names the address alone.
struct PeerHost {
    std::string resolvable;
    std::string certifiedName;
    bool isAddress = false;
};

// "[fe80::1%eth0]" gives "fe80::1%eth0" to resolve and "fe80::1" to certify. A DNS name and IPv4
// text pass unchanged, the latter marked as an address; brackets around anything but IPv6 stay in
// place.
PeerHost peerHost(const std::string& host) {
    bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    std::string inside = bracketed ? host.substr(1, host.size() - 2) : host;
    std::string address = inside.substr(0, inside.find('%'));
    if (isAddressLiteral(AF_INET6, address)) return {inside, address, true};
    return {host, host, isAddressLiteral(AF_INET, host)};
}

class LinuxTLSConnection final : public NetworkConnection {
public:
    LinuxTLSConnection(const std::string& host, std::uint16_t port, TLSProtocolVersion minimumVersion,
                       std::optional<std::filesystem::path> trustAnchors)
        : host_(peerHost(host)), port_(port), minimumVersion_(minimumVersion), trustAnchors_(std::move(trustAnchors)) {
        // Non-blocking, so that neither a wake-up nor the read that clears it can stall its
        // thread.
        wakeFD_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFD_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }

    // The handler goes first, so cancel() reports to nobody, though waiting receives are still
    // answered. The join must precede closeSession(), because the worker uses the session until it
    // ends. A thread cannot join itself, so this must not run on the worker.
    ~LinuxTLSConnection() override {
        setStateUpdateHandler(nullptr);
        cancel();
        if (worker_.joinable()) worker_.join();
        closeSession();
        ::close(wakeFD_);
    }

    void setStateUpdateHandler(StateHandler handler) override {
        std::lock_guard lock(mutex_);
        stateHandler_ = std::move(handler);
    }

    void start() override {
        std::lock_guard lock(mutex_);
        // A second start, or one after a cancel, does nothing.
        if (started_ || cancelled_) return;
        started_ = true;
        worker_ = std::thread([this] { run(); });
    }

    // The worker serves receives oldest first, one successful read for each, so a completion may
    // get fewer bytes than the maximum. After a cancel the completion is called at once on the
    // caller's thread.
    void receive(std::size_t, std::size_t maximumLength, ReceiveCompletion completion) override {
        {
            std::lock_guard lock(mutex_);
            // Testing the flag and queueing under one lock means nothing can enter a queue after
            // cancel() has emptied it.
            if (!cancelled_) {
                receives_.push_back({maximumLength == 0 ? 1 : maximumLength, std::move(completion)});
                wake();
                return;
            }
        }
        if (completion) completion({}, false, std::string(kCancelled));
    }

    void send(Bytes content, SendCompletion completion) override {
        {
            std::lock_guard lock(mutex_);
            if (!cancelled_) {
                sends_.push_back({std::move(content), std::move(completion)});
                wake();
                return;
            }
        }
        if (completion) completion(std::string(kCancelled));
    }

    // Only the first call acts. The completions and the handler run after the lock is released, so
    // they may call back into the connection.
    void cancel() override {
        std::deque<PendingReceive> receives;
        StateHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            cancelled_ = true;
            wake();
            receives.swap(receives_);
            // What was sent just before the cancel (a farewell packet) still goes out when it can.
            farewell_ = std::move(sends_);
            // A moved-from deque has no specified content, so it is emptied explicitly.
            sends_.clear();
            handler = stateHandler_;
        }
        for (auto& pending : receives) {
            if (pending.completion) pending.completion({}, false, std::string(kCancelled));
        }
        if (handler) handler({NetworkConnectionStateKind::cancelled, {}});
    }

private:
    // Adds to the eventfd's counter: several wake-ups before the worker looks merge into one,
    // which is enough because it then examines the whole queues.
    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFD_, &one, sizeof one);
    }

    // Reports from the worker stop once the connection is cancelled, which reports for itself.
    void report(NetworkConnectionStateKind kind, std::string description = {},
                NetworkConnectionFailure failure = NetworkConnectionFailure::unknown) {
        StateHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            handler = stateHandler_;
        }
        // Called without the lock, so the handler may use the connection.
        if (handler) handler({kind, std::move(description), failure});
    }

    // Waits until the socket is ready for `events` (no events: only a wake-up counts) or the
    // connection is woken; throws Cancelled.
    void waitFor(short events) {
        // poll skips an entry whose descriptor is negative, which leaves just the eventfd when no
        // events are asked for.
        pollfd fds[2] = {{events == 0 ? -1 : socket_, events, 0}, {wakeFD_, POLLIN, 0}};
        while (true) {
            {
                std::lock_guard lock(mutex_);
                // Checked before each poll. A cancel that comes right after the check has already
                // made the eventfd readable, so the poll returns at once.
                if (cancelled_) throw Cancelled();
            }
            int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] auto read = ::read(wakeFD_, &count, sizeof count);
                return;  // the caller looks again at what changed
            }
            if (ready > 0) return;
        }
    }

    // For a TLS call that must wait for the socket: waits and answers true; false for a failure.
    bool waitToRetry(int sslError) {
        // True means "try the call again", not "the socket is ready": a wake-up ends the wait too,
        // and the repeated call then asks to wait once more.
        if (sslError == SSL_ERROR_WANT_READ) {
            waitFor(POLLIN);
        } else if (sslError == SSL_ERROR_WANT_WRITE) {
            waitFor(POLLOUT);
        } else {
            return false;
        }
        return true;
    }

    // Tries the resolved addresses in order and leaves the first that connects in socket_; if none
    // does, the last failure is thrown. Name resolution does not watch the eventfd, so a cancel
    // during it takes effect afterwards.
    void connectSocket() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        int status = ::getaddrinfo(host_.resolvable.c_str(), std::to_string(port_).c_str(), &hints, &found);
        if (status != 0) {
            throw SetupFailure(NetworkConnectionFailure::hostNotFound,
                               std::string("Name resolution failed: ") + gai_strerror(status));
        }
        std::string lastError = "No address to connect to.";
        NetworkConnectionFailure lastFailure = NetworkConnectionFailure::unreachable;
        for (addrinfo* address = found; address; address = address->ai_next) {
            int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
            if (fd < 0) continue;
            // Set before the wait, because waitFor() polls socket_, and because closeSession()
            // then closes it if a cancel unwinds from here.
            socket_ = fd;
            if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0 || errno == EINPROGRESS) {
                try {
                    while (true) {
                        waitFor(POLLOUT);
                        // waitFor() also returns when a send or receive is queued, so the socket
                        // itself is asked, without waiting, whether the attempt has ended.
                        pollfd probe{fd, POLLOUT, 0};
                        if (::poll(&probe, 1, 0) > 0) break;
                    }
                } catch (...) {
                    ::freeaddrinfo(found);
                    throw;
                }
                // Writable only says that the attempt is over; SO_ERROR says how it went.
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == 0) {
                    ::freeaddrinfo(found);
                    return;
                }
                lastError = std::strerror(error);
                lastFailure = connectFailure(error);
            } else {
                lastError = std::strerror(errno);
                lastFailure = connectFailure(errno);
            }
            ::close(fd);
            // Keeps closeSession() from closing the same descriptor again.
            socket_ = -1;
        }
        ::freeaddrinfo(found);
        throw SetupFailure(lastFailure, "Connection failed: " + lastError);
    }

    void handshake() {
        context_ = SSL_CTX_new(TLS_client_method());
        if (!context_) throw std::runtime_error(openSSLReason("TLS context unavailable."));
        // The enumerator's number goes to OpenSSL as it is, so it must be one of OpenSSL's
        // protocol version numbers.
        SSL_CTX_set_min_proto_version(context_, static_cast<int>(minimumVersion_));
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        // A peer closing without a TLS close notification ends the stream like any other close.
        SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
        if (SSL_CTX_set_default_verify_paths(context_) != 1) throw std::runtime_error(openSSLReason("No trust store."));
        // Adds to the store that the line above filled, so the system's authorities remain
        // accepted.
        if (trustAnchors_ && SSL_CTX_load_verify_locations(context_, trustAnchors_->c_str(), nullptr) != 1) {
            throw std::runtime_error(openSSLReason("Trust anchors unreadable."));
        }
        session_ = SSL_new(context_);
        if (!session_) throw std::runtime_error(openSSLReason("TLS session unavailable."));
        SSL_set_fd(session_, socket_);
        const char* name = host_.certifiedName.c_str();
        // An address is matched against the certificate's IP entries and sends no server name,
        // since that extension carries host names only.
        if (host_.isAddress) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session_), name);
        } else {
            SSL_set_tlsext_host_name(session_, name);
            SSL_set1_host(session_, name);
        }
        while (true) {
            int result = SSL_connect(session_);
            if (result == 1) return;
            if (!waitToRetry(SSL_get_error(session_, result))) {
                // Tells a refused certificate from other handshake failures, which leave this
                // result at X509_V_OK.
                long verification = SSL_get_verify_result(session_);
                if (verification != X509_V_OK) {
                    throw SetupFailure(certificateFailure(verification), std::string("Certificate refused: ") +
                                                                             X509_verify_cert_error_string(verification));
                }
                throw SetupFailure(NetworkConnectionFailure::handshakeFailed, openSSLReason("TLS handshake failed."));
            }
        }
    }

    // Sends everything; returns an error text or none.
    std::optional<std::string> write(const Bytes& content) {
        std::size_t offset = 0;
        while (offset < content.size()) {
            std::size_t written = 0;
            // After a wait the offset is unchanged, so the call repeats with the same pointer and
            // length, as OpenSSL requires. Empty content never gets here and counts as sent.
            int result = SSL_write_ex(session_, content.data() + offset, content.size() - offset, &written);
            if (result == 1) {
                offset += written;
                continue;
            }
            if (!waitToRetry(SSL_get_error(session_, result))) return openSSLReason("The data could not be sent.");
        }
        return std::nullopt;
    }

    // One attempt to serve the oldest receive; true when it completed.
    bool tryReceive(const PendingReceive& pending, bool& waitForSocket) {
        Bytes buffer(pending.maximumBytes);
        std::size_t count = 0;
        int result = SSL_read_ex(session_, buffer.data(), buffer.size(), &count);
        bool isComplete = false;
        std::optional<std::string> failure;
        if (result == 1) {
            buffer.resize(count);
        } else {
            buffer.clear();
            int error = SSL_get_error(session_, result);
            // The receive stays at the head of the queue for the next attempt.
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                waitForSocket = true;
                return false;
            }
            if (error == SSL_ERROR_ZERO_RETURN) {
                isComplete = true;
            } else {
                failure = openSSLReason("The data could not be received.");
            }
        }
        {
            std::lock_guard lock(mutex_);
            // cancel() has then already answered this receive and emptied the queue; going on
            // would answer it twice.
            if (cancelled_) throw Cancelled();
            receives_.pop_front();
        }
        if (pending.completion) pending.completion(std::move(buffer), isComplete, std::move(failure));
        return true;
    }

    // Ends only by throwing Cancelled. Sends go before receives, and a receive is copied rather
    // than taken, so that cancel() can still find and answer it.
    void serve() {
        while (true) {
            std::deque<PendingSend> sends;
            std::optional<PendingReceive> receive;
            {
                std::lock_guard lock(mutex_);
                if (cancelled_) throw Cancelled();
                sends.swap(sends_);
                if (!receives_.empty()) receive = receives_.front();
            }
            for (auto& pending : sends) {
                auto error = write(pending.content);
                {
                    std::lock_guard lock(mutex_);
                    if (cancelled_) throw Cancelled();
                }
                if (pending.completion) pending.completion(error);
            }
            // Completions may have queued more work, so the queues are looked at again before any
            // wait.
            if (!sends.empty()) continue;
            bool waitForSocket = false;
            // Reading comes before waiting: bytes OpenSSL has already decrypted do not make the
            // socket readable.
            if (receive && tryReceive(*receive, waitForSocket)) continue;
            if (receive && waitForSocket) {
                waitFor(POLLIN);
            } else {
                // No receive is queued, so arriving data stays unread until one is.
                waitFor(0);
            }
        }
    }

    void run() {
        report(NetworkConnectionStateKind::preparing);
        try {
            connectSocket();
            handshake();
        } catch (const Cancelled&) {
            // No report, since cancel() makes its own.
            return;
        } catch (const SetupFailure& error) {
            report(NetworkConnectionStateKind::failed, error.what(), error.kind());
            return;
        } catch (const std::exception& error) {
            report(NetworkConnectionStateKind::failed, error.what());
            return;
        }
        report(NetworkConnectionStateKind::ready);
        try {
            serve();
        } catch (const Cancelled&) {
            sendFarewell();
        }
    }

    // One attempt, without waiting: the connection is going away.
    void sendFarewell() {
        std::deque<PendingSend> farewell;
        {
            std::lock_guard lock(mutex_);
            farewell.swap(farewell_);
        }
        for (const auto& pending : farewell) {
            std::size_t written = 0;
            // Stops at the first packet that does not go out, so that no later one overtakes it.
            if (SSL_write_ex(session_, pending.content.data(), pending.content.size(), &written) != 1) break;
        }
        ERR_clear_error();
    }

    // Run after the join. SSL_set_fd leaves the descriptor with its caller, so it is closed here.
    void closeSession() {
        if (session_) SSL_free(session_);
        if (context_) SSL_CTX_free(context_);
        if (socket_ >= 0) ::close(socket_);
        session_ = nullptr;
        context_ = nullptr;
        socket_ = -1;
    }

    const PeerHost host_;
    const std::uint16_t port_;
    const TLSProtocolVersion minimumVersion_;
    const std::optional<std::filesystem::path> trustAnchors_;

    // Guards the members from started_ to cancelled_.
    std::mutex mutex_;
    bool started_ = false;
    StateHandler stateHandler_;
    std::deque<PendingSend> sends_;
    std::deque<PendingReceive> receives_;
    std::deque<PendingSend> farewell_;
    bool cancelled_ = false;

    // The worker's alone while it runs.
    int wakeFD_ = -1;
    int socket_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* session_ = nullptr;
    std::thread worker_;
};

}  // namespace

std::unique_ptr<NetworkConnection> LinuxTLSConnectionFactory::makeTLSConnection(const std::string& host,
                                                                                std::uint16_t port,
                                                                                TLSProtocolVersion minimumVersion) {
    // Refused here, before any descriptor or thread exists. The connection returned stays idle
    // until started.
    if (port == 0) throw std::invalid_argument("Port 0 cannot be connected to.");
    return std::make_unique<LinuxTLSConnection>(host, port, minimumVersion, additionalTrustAnchors_);
}

}  // namespace zolvat::platform

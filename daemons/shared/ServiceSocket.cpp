#include "daemons/shared/ServiceSocket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "core/mcp/ZolvatMCPUnixPeerAuthenticator.hpp"
#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"

namespace zolvat {
namespace {

using ConnectionError = ZolvatMCPUnixSocketConnectionError;

}  // namespace

std::filesystem::path ServiceSocket::standardFolder() { return "/run/zolvat"; }

std::filesystem::path ServiceSocket::path(const std::filesystem::path& folder, const std::string& serviceName) {
    return folder / serviceName;
}

void ServiceSocket::writeMessage(int descriptor, const std::string& body) {
    if (body.size() > maximumMessageSize) throw ConnectionError(ConnectionError::Case::writeFailed);
    const auto size = static_cast<std::uint32_t>(body.size());
    const std::array<std::uint8_t, 4> header = {static_cast<std::uint8_t>(size >> 24),
                                                static_cast<std::uint8_t>(size >> 16),
                                                static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    ZolvatMCPUnixSocketConnection::writeAll(descriptor, header.data(), header.size());
    ZolvatMCPUnixSocketConnection::writeAll(descriptor, reinterpret_cast<const std::uint8_t*>(body.data()),
                                            body.size());
}

std::optional<std::string> ServiceSocket::readMessage(int descriptor) {
    Bytes header;
    try {
        header = ZolvatMCPUnixSocketConnection::readExactly(descriptor, 4);
    } catch (const ConnectionError& error) {
        if (error.kind() == ConnectionError::Case::unexpectedEndOfStream) return std::nullopt;
        throw;
    }
    const std::uint32_t size = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                               (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    if (size > maximumMessageSize) throw ConnectionError(ConnectionError::Case::readFailed);
    const Bytes body = ZolvatMCPUnixSocketConnection::readExactly(descriptor, size);
    return std::string(body.begin(), body.end());
}

ServiceListener::ServiceListener(const std::filesystem::path& socketPath,
                                 const platform::CodeIdentityService& codeIdentity,
                                 std::filesystem::path peerExecutable, std::string peerIdentifier, Handler handler)
    : listener_(socketPath),
      codeIdentity_(codeIdentity),
      peerExecutable_(std::move(peerExecutable)),
      peerIdentifier_(std::move(peerIdentifier)),
      handler_(std::move(handler)) {}

ServiceListener::~ServiceListener() {
    close();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(lock_);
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
            if (closed_) return;
            continue;  // a failed accept of one session does not end the service
        }
        std::lock_guard lock(lock_);
        if (closed_) {
            ::close(descriptor);
            return;
        }
        sessions_.insert(descriptor);
        threads_.emplace_back([this, descriptor] { serve(descriptor); });
    }
}

void ServiceListener::close() {
    {
        std::lock_guard lock(lock_);
        closed_ = true;
        for (int descriptor : sessions_) ::shutdown(descriptor, SHUT_RDWR);
    }
    listener_.close();
}

void ServiceListener::serve(int descriptor) {
    try {
        ZolvatMCPUnixPeerAuthenticator(codeIdentity_).authenticate(descriptor, peerExecutable_, peerIdentifier_);
        while (auto message = ServiceSocket::readMessage(descriptor)) {
            auto answer = handler_(*message);
            if (!answer) break;
            ServiceSocket::writeMessage(descriptor, *answer);
        }
    } catch (const std::exception&) {
        // A refused peer, a broken frame or a time-out ends only this session.
    }
    std::lock_guard lock(lock_);
    sessions_.erase(descriptor);
    ::close(descriptor);
}

}  // namespace zolvat

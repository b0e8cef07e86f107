#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace zolvat {

namespace {
using Case = ZolvatMCPUnixSocketConnectionError::Case;
}

std::string_view toString(ZolvatMCPUnixSocketConnectionError::Case kind) {
    switch (kind) {
        case Case::invalidDescriptor: return "invalidDescriptor";
        case Case::readFailed: return "readFailed";
        case Case::writeFailed: return "writeFailed";
        case Case::unexpectedEndOfStream: return "unexpectedEndOfStream";
    }
    return "unknown";
}

ZolvatMCPUnixSocketConnectionError::ZolvatMCPUnixSocketConnectionError(Case kind)
    : Error("ZolvatMCPUnixSocketConnectionError." + std::string(toString(kind))), kind_(kind) {}

Bytes ZolvatMCPUnixSocketConnection::readExactly(int descriptor, std::size_t count) {
    if (count < 1) return {};
    Bytes bytes(count);
    std::size_t received = 0;
    while (received < count) {
        ssize_t result = ::recv(descriptor, bytes.data() + received, count - received, 0);
        if (result == 0) throw ZolvatMCPUnixSocketConnectionError(Case::unexpectedEndOfStream);
        if (result < 0) {
            if (errno == EINTR) continue;
            throw ZolvatMCPUnixSocketConnectionError(Case::readFailed);
        }
        received += static_cast<std::size_t>(result);
    }
    return bytes;
}

void ZolvatMCPUnixSocketConnection::writeAll(int descriptor, const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t result = ::send(descriptor, data + sent, size - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) throw ZolvatMCPUnixSocketConnectionError(Case::writeFailed);
        sent += static_cast<std::size_t>(result);
    }
}

}  // namespace zolvat

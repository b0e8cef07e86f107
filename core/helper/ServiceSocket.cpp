/*
 * Sends and receives length-prefixed messages over a socket descriptor, leaving the byte transfer
 * to ZolvatMCPUnixSocketConnection. Both directions hold the body to the same size limit, and the
 * descriptor stays the caller's to open and close.
 */
#include "core/helper/ServiceSocket.hpp"

#include <array>
#include <cstdint>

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
    // Checked first, so the narrowing to 32 bits below loses nothing and no header goes out for a
    // refused body.
    if (body.size() > maximumMessageSize) throw ConnectionError(ConnectionError::Case::writeFailed);
    const auto size = static_cast<std::uint32_t>(body.size());
    // Most significant byte first: a body of 300 bytes gets the header 0, 0, 1, 44.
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
    // The length is the peer's word, so it is checked before that many bytes are asked for;
    // exactly 65536 passes.
    if (size > maximumMessageSize) throw ConnectionError(ConnectionError::Case::readFailed);
    // Outside the try, so a stream that ends inside the body throws instead of reading as no
    // message.
    const Bytes body = ZolvatMCPUnixSocketConnection::readExactly(descriptor, size);
    return std::string(body.begin(), body.end());
}

}  // namespace zolvat

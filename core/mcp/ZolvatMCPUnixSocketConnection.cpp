#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "core/mcp/ZolvatMCPBridgeWireCodec.hpp"

namespace zolvat {

namespace {

using Case = ZolvatMCPUnixSocketConnectionError::Case;

Bytes readFrameBody(int descriptor) {
    if (descriptor < 0) throw ZolvatMCPUnixSocketConnectionError(Case::invalidDescriptor);
    Bytes prefix = ZolvatMCPUnixSocketConnection::readExactly(descriptor, ZolvatMCPBridgeWireCodec::lengthPrefixSize);
    std::uint32_t length = ZolvatMCPBridgeWireCodec::decodeLengthPrefix(prefix);
    return ZolvatMCPUnixSocketConnection::readExactly(descriptor, length);
}

void writeFrame(const Bytes& body, int descriptor) {
    if (descriptor < 0) throw ZolvatMCPUnixSocketConnectionError(Case::invalidDescriptor);
    Bytes prefix = ZolvatMCPBridgeWireCodec::encodeLengthPrefix(static_cast<std::int64_t>(body.size()));
    ZolvatMCPUnixSocketConnection::writeAll(descriptor, prefix.data(), prefix.size());
    ZolvatMCPUnixSocketConnection::writeAll(descriptor, body.data(), body.size());
}

}  // namespace

ZolvatMCPBridgeRequest ZolvatMCPUnixSocketConnection::readRequest(int descriptor) {
    return ZolvatMCPBridgeWireCodec::decodeRequest(readFrameBody(descriptor));
}

ZolvatMCPBridgeResponse ZolvatMCPUnixSocketConnection::readResponse(int descriptor) {
    return ZolvatMCPBridgeWireCodec::decodeResponse(readFrameBody(descriptor));
}

void ZolvatMCPUnixSocketConnection::writeRequest(const ZolvatMCPBridgeRequest& request, int descriptor) {
    writeFrame(ZolvatMCPBridgeWireCodec::encodeFrame(request), descriptor);
}

void ZolvatMCPUnixSocketConnection::writeResponse(const ZolvatMCPBridgeResponse& response, int descriptor) {
    writeFrame(ZolvatMCPBridgeWireCodec::encodeFrame(response), descriptor);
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

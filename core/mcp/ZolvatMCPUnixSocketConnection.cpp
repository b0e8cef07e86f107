/*
 * Moves length-prefixed bridge messages over a connected socket. A read takes the prefix, decodes
 * it, takes that many body bytes and hands them to the bridge codec; a write encodes the message
 * first, joins prefix and body in one buffer and sends until nothing is left. Both directions rest
 * on readExactly and writeAll, which absorb partial transfers and interrupted calls. Nothing is
 * remembered between calls, so after an error part-way through a frame there is no known boundary
 * to resume from.
 */
#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "core/mcp/ZolvatMCPBridgeWireCodec.hpp"

namespace zolvat {

namespace {

using ConnectionCase = ZolvatMCPUnixSocketConnectionError::Case;

Bytes readFrameBody(int descriptor, ZolvatMCPUnixSocketConnection::Deadline deadline = std::nullopt) {
    if (descriptor < 0) throw ZolvatMCPUnixSocketConnectionError(ConnectionCase::invalidDescriptor);
    // The deadline is a point in time, not a duration, so time spent on the prefix is gone for the
    // body. For a 300-byte body the first read takes 4 bytes and the second 300.
    Bytes prefix =
        ZolvatMCPUnixSocketConnection::readExactly(descriptor, ZolvatMCPBridgeWireCodec::lengthPrefixSize, deadline);
    std::uint32_t length = ZolvatMCPBridgeWireCodec::decodeLengthPrefix(prefix);
    return ZolvatMCPUnixSocketConnection::readExactly(descriptor, length, deadline);
}

// Waits until the descriptor has something to read or the deadline passes (false).
bool readableBefore(int descriptor, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounded up so that 0.4 ms left becomes a 1 ms wait; rounded down it would be 0 and end
        // the wait early. An interrupted poll comes back here and the time left is computed
        // afresh.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{descriptor, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // recv reports the descriptor's own failure
    }
}

// encodeFrame gives the body alone. The prefix is added here for writeFrame and responseFrame
// alike, so a frame sent in parts has the same bytes as one sent whole.
Bytes framed(const Bytes& body) {
    Bytes frame = ZolvatMCPBridgeWireCodec::encodeLengthPrefix(static_cast<std::int64_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

void writeFrame(const Bytes& body, int descriptor) {
    if (descriptor < 0) throw ZolvatMCPUnixSocketConnectionError(ConnectionCase::invalidDescriptor);
    // One send for prefix and body: the reader then wakes once for the whole frame.
    Bytes frame = framed(body);
    ZolvatMCPUnixSocketConnection::writeAll(descriptor, frame.data(), frame.size());
}

}  // namespace

ZolvatMCPBridgeRequest ZolvatMCPUnixSocketConnection::readRequest(int descriptor, Deadline deadline) {
    return ZolvatMCPBridgeWireCodec::decodeRequest(readFrameBody(descriptor, deadline));
}

ZolvatMCPBridgeResponse ZolvatMCPUnixSocketConnection::readResponse(int descriptor, Deadline deadline) {
    return ZolvatMCPBridgeWireCodec::decodeResponse(readFrameBody(descriptor, deadline));
}

void ZolvatMCPUnixSocketConnection::writeRequest(const ZolvatMCPBridgeRequest& request, int descriptor) {
    writeFrame(ZolvatMCPBridgeWireCodec::encodeFrame(request), descriptor);
}

void ZolvatMCPUnixSocketConnection::writeResponse(const ZolvatMCPBridgeResponse& response, int descriptor) {
    writeFrame(ZolvatMCPBridgeWireCodec::encodeFrame(response), descriptor);
}

Bytes ZolvatMCPUnixSocketConnection::responseFrame(const ZolvatMCPBridgeResponse& response) {
    return framed(ZolvatMCPBridgeWireCodec::encodeFrame(response));
}

Bytes ZolvatMCPUnixSocketConnection::readExactly(int descriptor, std::size_t count, Deadline deadline) {
    if (count < 1) return {};
    Bytes bytes(count);
    std::size_t received = 0;
    while (received < count) {
        std::uint8_t* into = bytes.data() + received;
        ssize_t result;
        if (deadline) {
            // What has arrived is taken at once; only an empty socket is waited for.
            if (std::chrono::steady_clock::now() >= *deadline) throw ZolvatMCPUnixSocketConnectionError(ConnectionCase::readFailed);
            result = ::recv(descriptor, into, count - received, MSG_DONTWAIT);
            if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!readableBefore(descriptor, *deadline)) throw ZolvatMCPUnixSocketConnectionError(ConnectionCase::readFailed);
                result = ::recv(descriptor, into, count - received, 0);
            }
        } else {
            result = ::recv(descriptor, into, count - received, 0);
        }
        if (result == 0) throw ZolvatMCPUnixSocketConnectionError(ConnectionCase::unexpectedEndOfStream);
        if (result < 0) {
            // Nothing was received, so the same request is repeated and any deadline checked
            // again.
            if (errno == EINTR) continue;
            throw ZolvatMCPUnixSocketConnectionError(ConnectionCase::readFailed);
        }
        // A stream may deliver less than was asked: if 60 of 100 bytes arrive, the next pass asks
        // for 40 at offset 60.
        received += static_cast<std::size_t>(result);
    }
    return bytes;
}

void ZolvatMCPUnixSocketConnection::writeAll(int descriptor, const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t result = ::send(descriptor, data + sent, size - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) continue;
        // A send time-out ends here too. Part of the data may already have gone out, so the call
        // cannot simply be repeated.
        if (result <= 0) throw ZolvatMCPUnixSocketConnectionError(ConnectionCase::writeFailed);
        sent += static_cast<std::size_t>(result);
    }
}

}  // namespace zolvat

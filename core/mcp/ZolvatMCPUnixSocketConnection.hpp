#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/Error.hpp"
#include "core/mcp/ZolvatMCPBridgeMessages.hpp"

namespace zolvat {

class ZolvatMCPUnixSocketConnectionError : public Error {
public:
    enum class Case { invalidDescriptor, readFailed, writeFailed, unexpectedEndOfStream };

    explicit ZolvatMCPUnixSocketConnectionError(Case kind);
    Case kind() const { return kind_; }
    bool operator==(const ZolvatMCPUnixSocketConnectionError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

std::string_view toString(ZolvatMCPUnixSocketConnectionError::Case kind);

// Blocking transfer of bridge frames on a connected descriptor, bounded in time by the
// descriptor's 2-second time-outs and in size by the frame limit.
struct ZolvatMCPUnixSocketConnection {
    // One frame: the 4-byte length (checked before the body is read), then the strictly decoded
    // body. Throw ZolvatMCPUnixSocketConnectionError or ZolvatMCPBridgeWireError.
    static ZolvatMCPBridgeRequest readRequest(int descriptor);
    static ZolvatMCPBridgeResponse readResponse(int descriptor);
    // One frame of the key-sorted body. Throw ZolvatMCPUnixSocketConnectionError or
    // ZolvatMCPBridgeWireError. None of the four closes the descriptor.
    static void writeRequest(const ZolvatMCPBridgeRequest& request, int descriptor);
    static void writeResponse(const ZolvatMCPBridgeResponse& response, int descriptor);

    // Exactly `count` bytes (none for 0). Throws `unexpectedEndOfStream` when the peer closes
    // first and `readFailed` for any other failure, the receive time-out included.
    static Bytes readExactly(int descriptor, std::size_t count);
    // Every byte, without raising SIGPIPE when the peer has gone. Throws `writeFailed`.
    static void writeAll(int descriptor, const std::uint8_t* data, std::size_t size);
};

}  // namespace zolvat

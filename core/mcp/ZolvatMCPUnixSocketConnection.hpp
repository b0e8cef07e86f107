#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "core/mcp/ZolvatMCPBridgeMessages.hpp"

namespace zolvat {

class ZolvatMCPUnixSocketConnectionError : public CaseError<ZolvatMCPUnixSocketConnectionError> {
public:
    ZOLVAT_ERROR_CASES(invalidDescriptor, readFailed, writeFailed, unexpectedEndOfStream)
    static constexpr std::string_view textPrefix = "ZolvatMCPUnixSocketConnectionError.";
    using CaseError::CaseError;
};

// Blocking transfer of bridge frames on a connected descriptor, bounded in time by the
// descriptor's 2-second time-outs and in size by the frame limit. A reader may also set a deadline
// for the whole frame, so that a peer sending a byte now and then cannot hold it for longer.
struct ZolvatMCPUnixSocketConnection {
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    // One frame: the 4-byte length (checked before the body is read), then the strictly decoded
    // body. Throw ZolvatMCPUnixSocketConnectionError or ZolvatMCPBridgeWireError.
    static ZolvatMCPBridgeRequest readRequest(int descriptor, Deadline deadline = std::nullopt);
    static ZolvatMCPBridgeResponse readResponse(int descriptor, Deadline deadline = std::nullopt);
    // One frame of the key-sorted body. Throw ZolvatMCPUnixSocketConnectionError or
    // ZolvatMCPBridgeWireError. None of the four closes the descriptor.
    static void writeRequest(const ZolvatMCPBridgeRequest& request, int descriptor);
    static void writeResponse(const ZolvatMCPBridgeResponse& response, int descriptor);
    // The whole frame writeResponse sends (length prefix, then body), for a writer that sends it
    // in parts. Throws ZolvatMCPBridgeWireError.
    static Bytes responseFrame(const ZolvatMCPBridgeResponse& response);

    // Exactly `count` bytes (none for 0). Throws `unexpectedEndOfStream` when the peer closes
    // first and `readFailed` for any other failure, the receive time-out and deadline included.
    static Bytes readExactly(int descriptor, std::size_t count, Deadline deadline = std::nullopt);
    // Every byte, without raising SIGPIPE when the peer has gone. Throws `writeFailed`.
    static void writeAll(int descriptor, const std::uint8_t* data, std::size_t size);
};

}  // namespace zolvat

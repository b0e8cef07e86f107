#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "core/mcp/ZolvatMCPBridgeMessages.hpp"

namespace zolvat {

class ZolvatMCPBridgeWireError : public CaseError<ZolvatMCPBridgeWireError> {
public:
    ZOLVAT_ERROR_CASES(
        oversized,
        malformed,
        duplicateJSONKey,
        maximumJSONDepthExceeded,
        unexpectedFields,
        nonCanonicalShape)
    static constexpr std::string_view textPrefix = "ZolvatMCPBridgeWireError.";
    using CaseError::CaseError;
};

// Bridge frames: a 4-byte big-endian body length of 1...65,536, then one JSON message. Decoding
// is strict about shape, so a body that decodes has exactly one reading.
//
// Numbers travel in one normal form, the platform's: a `number` with an integral value is written
// without a fraction (2.0 as "2") and so reads back as an `integer`; every other value reads back
// as it was written. Hence a body this codec wrote re-encodes to the same bytes once decoded, and
// a message comes back equal once its integral numbers are integers. A body in another form
// ("2.0", "2.50", "1E2") decodes to the value it spells and re-encodes to the normal form.
namespace ZolvatMCPBridgeWireCodec {

inline constexpr std::size_t maximumBodyLength = 65536;
inline constexpr std::size_t maximumJSONDepth = 16;
inline constexpr std::size_t lengthPrefixSize = 4;

// The compact, key-sorted body; oversized when it exceeds the limit. The JSON writer's errors
// pass through.
Bytes encodeFrame(const ZolvatMCPBridgeRequest& request);
Bytes encodeFrame(const ZolvatMCPBridgeResponse& response);

// Throw ZolvatMCPBridgeWireError; the general JSON reader's own error passes through.
ZolvatMCPBridgeRequest decodeRequest(const Bytes& body);
ZolvatMCPBridgeResponse decodeResponse(const Bytes& body);

Bytes encodeLengthPrefix(std::int64_t length);
std::uint32_t decodeLengthPrefix(const Bytes& prefix);

}  // namespace ZolvatMCPBridgeWireCodec

}  // namespace zolvat

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/Coding.hpp"
#include "core/mcp/ZolvatMCPJSONValue.hpp"
#include "core/mcp/ZolvatMCPTool.hpp"
#include "core/mcp/ZolvatMCPWireError.hpp"

namespace zolvat {

// A JSON-RPC request identifier. The integer 1 and the string "1" are different identifiers.
struct ZolvatMCPRequestID {
    std::variant<std::int64_t, std::string> value;

    static ZolvatMCPRequestID integer(std::int64_t number) { return {number}; }
    static ZolvatMCPRequestID string(std::string text) { return {std::move(text)}; }

    // A bare JSON number or string.
    ZolvatMCPJSONValue jsonValue() const;

    bool operator==(const ZolvatMCPRequestID&) const = default;
};

// Read on its own: an integer, else a string of 1 to 128 UTF-8 bytes (ZolvatMCPWireError
// invalidRequestID); anything else is the decoder's type error.
ZOLVAT_DECLARE_CODING(ZolvatMCPRequestID)

// What the client said of itself in "initialize".
struct ZolvatMCPClientIdentity {
    std::string name;
    std::string version;

    bool operator==(const ZolvatMCPClientIdentity&) const = default;
};

ZOLVAT_DECLARE_CODING(ZolvatMCPClientIdentity)

// One decoded JSON-RPC message.
struct ZolvatMCPInboundMessage {
    struct Initialize {
        ZolvatMCPRequestID id;
        ZolvatMCPClientIdentity client;
        bool operator==(const Initialize&) const = default;
    };
    struct ToolsList {
        ZolvatMCPRequestID id;
        bool operator==(const ToolsList&) const = default;
    };
    struct ToolsCall {
        ZolvatMCPRequestID id;
        ZolvatMCPTool tool;
        ZolvatMCPJSONValue::Object arguments;
        bool operator==(const ToolsCall&) const = default;
    };
    struct Initialized {
        bool operator==(const Initialized&) const = default;
    };
    // The protocol's liveness check, answered in every state.
    struct Ping {
        ZolvatMCPRequestID id;
        bool operator==(const Ping&) const = default;
    };

    std::variant<Initialize, ToolsList, ToolsCall, Initialized, Ping> value;

    // The identifier of a request; nothing for the notification.
    std::optional<ZolvatMCPRequestID> requestID() const;

    bool operator==(const ZolvatMCPInboundMessage&) const = default;
};

// Newline-delimited JSON-RPC 2.0 lines in, typed messages out; and the compact writer that
// replies, payload texts and request digests share.
namespace ZolvatMCPWireCodec {

inline constexpr std::string_view protocolVersion = "2025-11-25";

// Throws ZolvatMCPWireError.
ZolvatMCPInboundMessage decodeInbound(std::string_view line);
// The request identifier of a line that decodeInbound refused, when the line is within the bound
// and opens a JSON object whose one top-level "id" is a valid request identifier, whatever the
// rest of the line holds: a refusal names the request it answers whenever its id can be read.
std::optional<ZolvatMCPRequestID> readableRequestID(std::string_view line);
// Whether a line that decodeInbound refused is a notification all the same: within the bound, it
// opens a JSON object with a top-level "method" and no "id". JSON-RPC answers no notification.
bool isNotification(std::string_view line);

// No whitespace, object members in ascending key order at every level, "/" unescaped, other
// text as UTF-8. Throws JSONError for a number that is not finite.
std::string encodeJSONValue(const ZolvatMCPJSONValue& value);

}  // namespace ZolvatMCPWireCodec

}  // namespace zolvat

template <>
struct std::hash<zolvat::ZolvatMCPRequestID> {
    std::size_t operator()(const zolvat::ZolvatMCPRequestID& id) const noexcept {
        return std::hash<std::variant<std::int64_t, std::string>>()(id.value);
    }
};

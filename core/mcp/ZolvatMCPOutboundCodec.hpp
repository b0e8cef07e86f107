#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/mcp/ZolvatMCPToolCatalog.hpp"
#include "core/mcp/ZolvatMCPWireCodec.hpp"

namespace zolvat {

// One reply of the MCP server.
struct ZolvatMCPOutboundMessage {
    struct InitializeResult {
        ZolvatMCPRequestID id;
        bool operator==(const InitializeResult&) const = default;
    };
    struct ToolsListResult {
        ZolvatMCPRequestID id;
        std::vector<ZolvatMCPToolDescriptor> tools;
        bool operator==(const ToolsListResult&) const = default;
    };
    struct ToolResult {
        ZolvatMCPRequestID id;
        std::string text;
        bool isError = false;
        bool operator==(const ToolResult&) const = default;
    };
    struct Error {
        std::optional<ZolvatMCPRequestID> id;  // written as null when absent
        std::int64_t code = 0;
        std::string message;
        bool operator==(const Error&) const = default;
    };

    // The answer to a ping: an empty result.
    struct PingResult {
        ZolvatMCPRequestID id;
        bool operator==(const PingResult&) const = default;
    };

    std::variant<InitializeResult, ToolsListResult, ToolResult, Error, PingResult> value;

    bool operator==(const ZolvatMCPOutboundMessage&) const = default;
};

namespace ZolvatMCPOutboundCodec {

// Tool result texts and error messages are cut to whole characters (extended grapheme clusters).
inline constexpr std::size_t maximumToolTextCharacters = 8192;
inline constexpr std::size_t maximumErrorMessageCharacters = 256;

// One reply line: the compact, key-sorted JSON document and a line feed. Throws the writer's error.
std::string encode(const ZolvatMCPOutboundMessage& message);

}  // namespace ZolvatMCPOutboundCodec

}  // namespace zolvat

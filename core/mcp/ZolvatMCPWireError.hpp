#pragma once

#include <string_view>

#include "base/Error.hpp"

namespace zolvat {

// Why one line of MCP input was refused.
class ZolvatMCPWireError : public Error {
public:
    enum class Case {
        emptyFrame,
        frameTooLarge,
        invalidUTF8,
        malformedJSON,
        duplicateJSONKey,
        maximumJSONDepthExceeded,
        batchMessagesUnavailable,
        invalidJSONRPCVersion,
        invalidRequestID,
        unexpectedFields,
        unsupportedMethod,
        invalidParameters,
        unsupportedProtocolVersion,
        unknownTool,
    };

    explicit ZolvatMCPWireError(Case kind);
    Case kind() const { return kind_; }
    bool operator==(const ZolvatMCPWireError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

std::string_view toString(ZolvatMCPWireError::Case kind);

}  // namespace zolvat

/*
 * Gives the refusal of an MCP line a fixed set of named cases, so that a caller of decodeInbound
 * can tell, say, a line that is too large from one whose request identifier is invalid.
 */
#pragma once

#include <string_view>

#include "base/CaseError.hpp"

namespace zolvat {

// Why one line of MCP input was refused.
class ZolvatMCPWireError : public CaseError<ZolvatMCPWireError> {
public:
    ZOLVAT_ERROR_CASES(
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
        unknownTool)
    static constexpr std::string_view textPrefix = "ZolvatMCPWireError.";
    using CaseError::CaseError;
};

}  // namespace zolvat

#include "core/mcp/ZolvatMCPWireError.hpp"

#include <string>

namespace zolvat {

std::string_view toString(ZolvatMCPWireError::Case kind) {
    using Case = ZolvatMCPWireError::Case;
    switch (kind) {
        case Case::emptyFrame: return "emptyFrame";
        case Case::frameTooLarge: return "frameTooLarge";
        case Case::invalidUTF8: return "invalidUTF8";
        case Case::malformedJSON: return "malformedJSON";
        case Case::duplicateJSONKey: return "duplicateJSONKey";
        case Case::maximumJSONDepthExceeded: return "maximumJSONDepthExceeded";
        case Case::batchMessagesUnavailable: return "batchMessagesUnavailable";
        case Case::invalidJSONRPCVersion: return "invalidJSONRPCVersion";
        case Case::invalidRequestID: return "invalidRequestID";
        case Case::unexpectedFields: return "unexpectedFields";
        case Case::unsupportedMethod: return "unsupportedMethod";
        case Case::invalidParameters: return "invalidParameters";
        case Case::unsupportedProtocolVersion: return "unsupportedProtocolVersion";
        case Case::unknownTool: return "unknownTool";
    }
    return "unknown";
}

ZolvatMCPWireError::ZolvatMCPWireError(Case kind)
    : Error("ZolvatMCPWireError." + std::string(toString(kind))), kind_(kind) {}

}  // namespace zolvat

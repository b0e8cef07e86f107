#pragma once

#include <cstdint>

#include "base/UUID.hpp"
#include "core/mcp/ZolvatMCPBridgeAdmission.hpp"
#include "core/mcp/ZolvatMCPBridgeMessages.hpp"

namespace zolvat {

namespace ZolvatMCPBridgeResponseValidator {

// The response's result when it answers exactly `request`, comes from the expected server
// instance and was made within 5,000 ms of now; a refusal is a valid result. Throws
// ZolvatMCPBridgeAdmissionError (unsupportedProtocolVersion, invalidIdentity, staleRequest).
ZolvatMCPBridgeResult validate(const ZolvatMCPBridgeResponse& response, const ZolvatMCPBridgeRequest& request,
                               const UUID& expectedServerInstanceID, std::int64_t nowMilliseconds);

}  // namespace ZolvatMCPBridgeResponseValidator

}  // namespace zolvat

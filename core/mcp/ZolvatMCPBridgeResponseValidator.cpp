/*
 * Decides whether a response may be taken as the answer to a given request: version first, then
 * identity, then age. The first check that fails picks the error, and the result is handed on
 * unread.
 */
#include "core/mcp/ZolvatMCPBridgeResponseValidator.hpp"

namespace zolvat {

namespace ZolvatMCPBridgeResponseValidator {

ZolvatMCPBridgeResult validate(const ZolvatMCPBridgeResponse& response, const ZolvatMCPBridgeRequest& request,
                               const UUID& expectedServerInstanceID, std::int64_t nowMilliseconds) {
    using Case = ZolvatMCPBridgeAdmissionError::Case;
    if (response.protocolVersion != request.protocolVersion) {
        throw ZolvatMCPBridgeAdmissionError(Case::unsupportedProtocolVersion);
    }
    if (response.requestID != request.requestID || response.clientInstanceID != request.clientInstanceID ||
        response.nonce != request.nonce || response.serverInstanceID != expectedServerInstanceID) {
        throw ZolvatMCPBridgeAdmissionError(Case::invalidIdentity);
    }
    std::int64_t difference = 0;
    // The response's time is outside data, so a difference that overflows counts as stale. The
    // window is inclusive both ways: at 5,000 ms, differences of 5,000 and -5,000 pass and 5,001
    // does not.
    if (__builtin_sub_overflow(nowMilliseconds, response.respondedAtMilliseconds, &difference) ||
        difference > ZolvatMCPBridgeClock::windowMilliseconds || difference < -ZolvatMCPBridgeClock::windowMilliseconds) {
        throw ZolvatMCPBridgeAdmissionError(Case::staleRequest);
    }
    return response.result;
}

}  // namespace ZolvatMCPBridgeResponseValidator

}  // namespace zolvat

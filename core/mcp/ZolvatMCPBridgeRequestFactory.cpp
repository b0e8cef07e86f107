/*
 * Builds bridge requests whose identifier and nonce are drawn anew on each call, which lets a
 * response be matched to the one request it answers.
 */
#include "core/mcp/ZolvatMCPBridgeRequestFactory.hpp"

#include <array>

#include "base/Bytes.hpp"
#include "base/Crypto.hpp"

namespace zolvat {

namespace ZolvatMCPBridgeRequestFactory {

ZolvatMCPBridgeRequest makeRequest(const UUID& clientInstanceID, Date now, ZolvatMCPBridgeOperation operation,
                                   const RandomSource& random) {
    std::array<std::uint8_t, 32> nonce{};
    UUID requestID;
    try {
        if (random) {
            random(nonce.data(), nonce.size());
        } else {
            Crypto::fillRandom(nonce.data(), nonce.size());
        }
        requestID = UUID::random();
    } catch (...) {
        // Whatever the source or generator throws leaves as this one case, so a failure never
        // yields a request with a zero or half-filled nonce.
        throw ZolvatMCPBridgeRequestFactoryError(ZolvatMCPBridgeRequestFactoryError::Case::secureRandomUnavailable);
    }
    return {ZolvatMCPBridgeProtocol::protocolVersion,
            requestID,
            clientInstanceID,
            hexEncoded(nonce.data(), nonce.size()),
            ZolvatMCPBridgeProtocol::milliseconds(now),
            std::move(operation)};
}

}  // namespace ZolvatMCPBridgeRequestFactory

}  // namespace zolvat

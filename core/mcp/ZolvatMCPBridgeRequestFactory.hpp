#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/mcp/ZolvatMCPBridgeMessages.hpp"

namespace zolvat {

class ZolvatMCPBridgeRequestFactoryError : public CaseError<ZolvatMCPBridgeRequestFactoryError> {
public:
    ZOLVAT_ERROR_CASES(secureRandomUnavailable)
    static constexpr std::string_view textPrefix = "ZolvatMCPBridgeRequestFactoryError.";
    using CaseError::CaseError;
};

namespace ZolvatMCPBridgeRequestFactory {

// Fills the buffer from a secure random source; throws when it cannot.
using RandomSource = std::function<void(std::uint8_t*, std::size_t)>;

// A fresh request: random identifier, 64-hex-digit nonce from 32 random bytes, the issue time in
// rounded milliseconds. Throws ZolvatMCPBridgeRequestFactoryError when no random bytes are to be had.
// Without a source the system's secure generator is used.
ZolvatMCPBridgeRequest makeRequest(const UUID& clientInstanceID, Date now, ZolvatMCPBridgeOperation operation,
                                   const RandomSource& random = {});

}  // namespace ZolvatMCPBridgeRequestFactory

}  // namespace zolvat

#pragma once

#include <string_view>

#include "base/CaseError.hpp"

namespace zolvat {

// The refusals of the companion cryptography. Malformed keys, signatures and sealed boxes are
// not mapped here: they fail with the cryptographic library's own errors.
class ZolvatCompanionCryptoError : public CaseError<ZolvatCompanionCryptoError> {
public:
    ZOLVAT_ERROR_CASES(
        invalidKey,
        invalidSignature,
        invalidHandshake,
        invalidLease,
        invalidPacket,
        wrongSession,
        wrongAudience,
        expired,
        capabilityDenied)
    static constexpr std::string_view textPrefix = "ZolvatCompanionCryptoError.";
    using CaseError::CaseError;
};

}  // namespace zolvat

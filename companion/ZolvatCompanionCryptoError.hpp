#pragma once

#include <string_view>

#include "base/Error.hpp"

namespace zolvat {

// The refusals of the companion cryptography. Malformed keys, signatures and sealed boxes are
// not mapped here: they fail with the cryptographic library's own errors.
class ZolvatCompanionCryptoError : public Error {
public:
    enum class Case {
        invalidKey,
        invalidSignature,
        invalidHandshake,
        invalidLease,
        invalidPacket,
        wrongSession,
        wrongAudience,
        expired,
        capabilityDenied,
    };

    explicit ZolvatCompanionCryptoError(Case kind);
    Case kind() const { return kind_; }
    bool operator==(const ZolvatCompanionCryptoError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

std::string_view toString(ZolvatCompanionCryptoError::Case kind);

}  // namespace zolvat

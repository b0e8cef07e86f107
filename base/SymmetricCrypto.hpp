#pragma once

// Symmetric keys, HKDF with SHA-256 and the ChaCha20-Poly1305 AEAD, over OpenSSL.

#include <cstddef>

#include "base/Bytes.hpp"
#include "base/Crypto.hpp"

namespace zolvat {

// The refusals of the symmetric primitives, named as callers test for them.
class SymmetricCryptoError : public CryptoError {
public:
    enum class Case { incorrectKeySize, incorrectParameterSize, authenticationFailure };

    explicit SymmetricCryptoError(Case kind);
    Case kind() const { return kind_; }

private:
    Case kind_;
};

class SymmetricKey {
public:
    explicit SymmetricKey(Bytes data) : data_(std::move(data)) {}
    static SymmetricKey random(std::size_t byteCount);

    const Bytes& data() const { return data_; }
    std::size_t bitCount() const { return data_.size() * 8; }
    bool operator==(const SymmetricKey&) const = default;

private:
    Bytes data_;
};

namespace Crypto {

// RFC 5869 extract-and-expand with SHA-256; an empty salt stands for the hash-length zero salt.
SymmetricKey hkdfSHA256(const Bytes& inputKeyMaterial, const Bytes& salt, const Bytes& info, std::size_t outputByteCount);

}  // namespace Crypto

namespace ChaChaPoly {

inline constexpr std::size_t nonceByteCount = 12;
inline constexpr std::size_t tagByteCount = 16;

// The combined form: nonce, ciphertext (as long as the plaintext), tag. A 256-bit key is
// required (incorrectKeySize otherwise); `seal` draws a fresh random nonce.
Bytes seal(const Bytes& plaintext, const SymmetricKey& key, const Bytes& authenticatedData);
Bytes seal(const Bytes& plaintext, const SymmetricKey& key, const Bytes& nonce, const Bytes& authenticatedData);
// incorrectParameterSize for fewer than 28 bytes; authenticationFailure when the tag does not
// verify over the nonce, ciphertext and authenticated data.
Bytes open(const Bytes& combined, const SymmetricKey& key, const Bytes& authenticatedData);

}  // namespace ChaChaPoly

}  // namespace zolvat

#pragma once

// P-256 ECDSA signing keys (SHA-256 digests). Keys travel in their DER forms: the public key as
// an X.509 SubjectPublicKeyInfo, the private key as PKCS#8; signatures are DER ECDSA values.

#include "base/Bytes.hpp"
#include "base/Crypto.hpp"

namespace zolvat {

class P256SigningPublicKey {
public:
    // Throws CryptoError unless the bytes are a P-256 public key.
    static P256SigningPublicKey fromDERRepresentation(const Bytes& der);

    const Bytes& derRepresentation() const { return der_; }
    // False for any signature that does not verify, malformed ones included.
    bool isValidSignature(const Bytes& signature, const Bytes& data) const;

    bool operator==(const P256SigningPublicKey&) const = default;

private:
    friend class P256SigningPrivateKey;
    explicit P256SigningPublicKey(Bytes der) : der_(std::move(der)) {}
    Bytes der_;
};

class P256SigningPrivateKey {
public:
    // A fresh key from the system's secure random source.
    static P256SigningPrivateKey generate();
    // Throws CryptoError unless the bytes are a P-256 private key.
    static P256SigningPrivateKey fromDERRepresentation(const Bytes& der);

    const Bytes& derRepresentation() const { return der_; }
    P256SigningPublicKey publicKey() const;
    Bytes signature(const Bytes& data) const;

private:
    explicit P256SigningPrivateKey(Bytes der) : der_(std::move(der)) {}
    Bytes der_;
};

}  // namespace zolvat

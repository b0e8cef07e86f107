#pragma once

// P-256 ECDSA signing keys (SHA-256 digests) and P-256 key-agreement (ECDH) keys. Keys travel in
// their DER forms: the public key as an X.509 SubjectPublicKeyInfo, the private key as PKCS#8;
// public keys also in their ANSI X9.63 form (the uncompressed point, 65 bytes). Signatures are
// DER ECDSA values.

#include <memory>

#include "base/Bytes.hpp"
#include "base/Crypto.hpp"

struct evp_pkey_st;

namespace zolvat {

// A DER ECDSA signature that has been read: an ASN.1 SEQUENCE of two positive INTEGERs, nothing after.
class P256ECDSASignature {
public:
    // Throws CryptoError for anything else.
    static P256ECDSASignature fromDERRepresentation(const Bytes& der);
    const Bytes& derRepresentation() const { return der_; }
    bool operator==(const P256ECDSASignature&) const = default;

private:
    explicit P256ECDSASignature(Bytes der) : der_(std::move(der)) {}
    Bytes der_;
};

class P256SigningPublicKey {
public:
    // Throws CryptoError unless the bytes are a P-256 public key.
    static P256SigningPublicKey fromDERRepresentation(const Bytes& der);
    // Throws CryptoError unless the bytes are an uncompressed point on the curve (0x04, X, Y).
    static P256SigningPublicKey fromX963Representation(const Bytes& x963);

    const Bytes& derRepresentation() const { return der_; }
    Bytes x963Representation() const;
    // False for any signature that does not verify, malformed ones included.
    bool isValidSignature(const Bytes& signature, const Bytes& data) const;
    bool isValidSignature(const P256ECDSASignature& signature, const Bytes& data) const {
        return isValidSignature(signature.derRepresentation(), data);
    }

    bool operator==(const P256SigningPublicKey& other) const { return der_ == other.der_; }

private:
    friend class P256SigningPrivateKey;
    P256SigningPublicKey(Bytes der, std::shared_ptr<evp_pkey_st> key) : der_(std::move(der)), key_(std::move(key)) {}
    Bytes der_;
    // Read once: reading a key costs the library many times what checking a signature does.
    // Never changed after reading, so copies and threads may share it.
    std::shared_ptr<evp_pkey_st> key_;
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

class P256KeyAgreementPublicKey {
public:
    // Throws CryptoError unless the bytes are an uncompressed point on the curve (0x04, X, Y).
    static P256KeyAgreementPublicKey fromX963Representation(const Bytes& x963);

    const Bytes& x963Representation() const { return x963_; }
    bool operator==(const P256KeyAgreementPublicKey&) const = default;

private:
    friend class P256KeyAgreementPrivateKey;
    explicit P256KeyAgreementPublicKey(Bytes x963) : x963_(std::move(x963)) {}
    Bytes x963_;
};

class P256KeyAgreementPrivateKey {
public:
    static P256KeyAgreementPrivateKey generate();
    // Throws CryptoError unless the bytes are a P-256 private key (PKCS#8).
    static P256KeyAgreementPrivateKey fromDERRepresentation(const Bytes& der);

    const Bytes& derRepresentation() const { return der_; }
    P256KeyAgreementPublicKey publicKey() const;
    // The ECDH shared secret: the X coordinate of the shared point, 32 bytes. Feed it to a KDF.
    Bytes sharedSecretFromKeyAgreement(const P256KeyAgreementPublicKey& peer) const;

private:
    explicit P256KeyAgreementPrivateKey(Bytes der) : der_(std::move(der)) {}
    Bytes der_;
};

}  // namespace zolvat

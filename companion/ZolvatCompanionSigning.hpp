#pragma once

// The signed-record rule: a record signs the canonical JSON of its `Unsigned` form alone, and
// the receiver checks the signature over its own rebuild of those bytes.

#include <functional>

#include "base/Bytes.hpp"
#include "base/P256.hpp"

namespace zolvat {

// Takes the bytes to sign and returns a DER ECDSA P-256 (SHA-256) signature, or throws; what it
// throws reaches the caller unchanged.
using ZolvatCompanionSigner = std::function<Bytes(const Bytes&)>;

// A signer over an in-memory key; it keeps its own copy of the key.
ZolvatCompanionSigner makeZolvatCompanionSigner(const P256SigningPrivateKey& key);

// Steps after a record's own checks: reads the X9.63 key, then the DER signature (either failing
// with the library's CryptoError), then rebuilds the signed bytes and checks the signature over
// them (ZolvatCompanionCryptoError.invalidSignature when it does not verify).
void verifyZolvatCompanionSignature(const Bytes& signerX963PublicKey, const Bytes& signatureDER,
                                     const std::function<Bytes()>& signedBytes);
// The same with a key already read.
void verifyZolvatCompanionSignature(const P256SigningPublicKey& signerPublicKey, const Bytes& signatureDER,
                                     const std::function<Bytes()>& signedBytes);

}  // namespace zolvat

/*
 * Wraps a private key as a signing callback and checks signatures over rebuilt bytes. The overload
 * taking raw key bytes parses them and passes on to the other, so both share one check.
 */
#include "companion/ZolvatCompanionSigning.hpp"

#include "companion/ZolvatCompanionCryptoError.hpp"

namespace zolvat {

ZolvatCompanionSigner makeZolvatCompanionSigner(const P256SigningPrivateKey& key) {
    return [key](const Bytes& bytes) { return key.signature(bytes); };
}

void verifyZolvatCompanionSignature(const Bytes& signerX963PublicKey, const Bytes& signatureDER,
                                     const std::function<Bytes()>& signedBytes) {
    verifyZolvatCompanionSignature(P256SigningPublicKey::fromX963Representation(signerX963PublicKey), signatureDER,
                                   signedBytes);
}

void verifyZolvatCompanionSignature(const P256SigningPublicKey& signerPublicKey, const Bytes& signatureDER,
                                     const std::function<Bytes()>& signedBytes) {
    auto signature = P256ECDSASignature::fromDERRepresentation(signatureDER);
    // The callback runs only here, once key and signature have parsed, and anything it throws
    // reaches the caller unchanged.
    if (!signerPublicKey.isValidSignature(signature, signedBytes())) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::invalidSignature);
    }
}

}  // namespace zolvat

#include "companion/ZolvatCompanionSigning.hpp"

#include "companion/ZolvatCompanionCryptoError.hpp"

namespace zolvat {

ZolvatCompanionSigner makeZolvatCompanionSigner(const P256SigningPrivateKey& key) {
    return [key](const Bytes& bytes) { return key.signature(bytes); };
}

void verifyZolvatCompanionSignature(const Bytes& signerX963PublicKey, const Bytes& signatureDER,
                                     const std::function<Bytes()>& signedBytes) {
    auto publicKey = P256SigningPublicKey::fromX963Representation(signerX963PublicKey);
    auto signature = P256ECDSASignature::fromDERRepresentation(signatureDER);
    if (!publicKey.isValidSignature(signature, signedBytes())) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::invalidSignature);
    }
}

}  // namespace zolvat

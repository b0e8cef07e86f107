/*
 * Performs P-256 signing and key agreement on private keys that travel as DER bytes. Nothing is
 * kept between calls: the caller stores the bytes a make method returns and passes them back, and
 * each later call parses them again.
 */
#include "platform/SecureEnclave.hpp"

#include "base/P256.hpp"

namespace zolvat::platform {

Bytes SoftwareSecureEnclave::makeSigningKey() const { return P256SigningPrivateKey::generate().derRepresentation(); }

Bytes SoftwareSecureEnclave::makeKeyAgreementKey() const {
    return P256KeyAgreementPrivateKey::generate().derRepresentation();
}

Bytes SoftwareSecureEnclave::signingPublicKey(const Bytes& signingKey) const {
    return P256SigningPrivateKey::fromDERRepresentation(signingKey).publicKey().x963Representation();
}

Bytes SoftwareSecureEnclave::keyAgreementPublicKey(const Bytes& keyAgreementKey) const {
    return P256KeyAgreementPrivateKey::fromDERRepresentation(keyAgreementKey).publicKey().x963Representation();
}

Bytes SoftwareSecureEnclave::sign(const Bytes& signingKey, const Bytes& data) const {
    return P256SigningPrivateKey::fromDERRepresentation(signingKey).signature(data);
}

Bytes SoftwareSecureEnclave::agree(const Bytes& keyAgreementKey, const Bytes& peerPublicKey) const {
    // The peer's key is read in the X9.63 form that keyAgreementPublicKey returns, so one side's
    // output can be the other's input.
    return P256KeyAgreementPrivateKey::fromDERRepresentation(keyAgreementKey)
        .sharedSecretFromKeyAgreement(P256KeyAgreementPublicKey::fromX963Representation(peerPublicKey));
}

}  // namespace zolvat::platform

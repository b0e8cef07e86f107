/*
 * Turns one side's ephemeral private key and the two hellos into the session's symmetric key. The
 * agreement supplies the secret, and a hash over both hellos supplies the salt, so a difference in
 * any encoded hello field leads the two ends to different keys. Signatures and times are not
 * looked at here; that is the work of ZolvatCompanionSessionHello::verify.
 */
#include "companion/ZolvatCompanionSessionKey.hpp"

#include "base/Crypto.hpp"
#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"

namespace zolvat::ZolvatCompanionSessionKey {

namespace {

// Fixed texts that both ends of the link hold identically.
constexpr std::string_view kSessionSaltLabel = "zolvat.session.v2";
constexpr std::string_view kAEADKeyInfoLabel = "zolvat.chachapoly.key.v2";
// Both labels feed the derivation, so an accidental edit that changes a length fails the build
// instead of the handshake.
static_assert(kSessionSaltLabel.size() == 17);
static_assert(kAEADKeyInfoLabel.size() == 24);

}  // namespace

SymmetricKey derive(const P256KeyAgreementPrivateKey& localEphemeralPrivateKey, const ZolvatCompanionSessionHello& localHello,
                    const ZolvatCompanionSessionHello& remoteHello) {
    if (localHello.sessionID != remoteHello.sessionID || localHello.senderDeviceID != remoteHello.audienceDeviceID ||
        localHello.audienceDeviceID != remoteHello.senderDeviceID) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::invalidHandshake);
    }
    auto remoteKey = P256KeyAgreementPublicKey::fromX963Representation(remoteHello.ephemeralPublicKey);
    Bytes sharedSecret = localEphemeralPrivateKey.sharedSecretFromKeyAgreement(remoteKey);

    // Both sides order the hellos by the sender's upper-case identifier text; a tie keeps local first.
    const ZolvatCompanionSessionHello* first = &localHello;
    const ZolvatCompanionSessionHello* second = &remoteHello;
    // Local and remote swap roles between the two ends, so the order must rest on something both
    // see alike. A sender starting with "1" sorts before one starting with "A" on either device.
    if (remoteHello.senderDeviceID.uuidString() < localHello.senderDeviceID.uuidString()) std::swap(first, second);

    Bytes transcript = bytesFromString(kSessionSaltLabel);
    for (const auto* hello : {first, second}) {
        Bytes encoded = ZolvatCompanionCanonicalJSON::encode(*hello);
        transcript.insert(transcript.end(), encoded.begin(), encoded.end());
    }
    Bytes salt = Crypto::sha256(transcript);
    SymmetricKey key = Crypto::hkdfSHA256(sharedSecret, salt, bytesFromString(kAEADKeyInfoLabel), 32);
    return key;
}

}  // namespace zolvat::ZolvatCompanionSessionKey

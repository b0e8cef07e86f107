/*
 * Builds, signs, checks and codes the hello that each side sends to open a session. Signing and
 * checking both go through signedBytes, so the sender and the receiver work over the same
 * canonical JSON, which leaves out the signature. Decoding only fills the fields; a received hello
 * proves nothing until verify has returned without throwing.
 */
#include "companion/ZolvatCompanionSessionHello.hpp"

#include "base/P256.hpp"
#include "base/RecordCoding.hpp"
#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {

namespace {

using Hello = ZolvatCompanionSessionHello;

// The full record, signature included: this is the form that is sent and that the session key
// derivation hashes.
const auto kHelloFields = recordFields<Hello>(
    field("protocolVersion", &Hello::protocolVersion), field("sessionID", &Hello::sessionID),
    field("senderDeviceID", &Hello::senderDeviceID), field("audienceDeviceID", &Hello::audienceDeviceID),
    field("ephemeralPublicKey", &Hello::ephemeralPublicKey), field("issuedAtMilliseconds", &Hello::issuedAtMilliseconds),
    field("signature", &Hello::signature));

// The signed part, which is the full table without the signature. A field added to the full table
// but not here, to Unsigned and to signedBytes would travel without being covered by the
// signature.
const auto kUnsignedHelloFields = recordFields<Hello::Unsigned>(
    field("protocolVersion", &Hello::Unsigned::protocolVersion), field("sessionID", &Hello::Unsigned::sessionID),
    field("senderDeviceID", &Hello::Unsigned::senderDeviceID), field("audienceDeviceID", &Hello::Unsigned::audienceDeviceID),
    field("ephemeralPublicKey", &Hello::Unsigned::ephemeralPublicKey),
    field("issuedAtMilliseconds", &Hello::Unsigned::issuedAtMilliseconds));

}  // namespace

Bytes ZolvatCompanionSessionHello::signedBytes(UUID sessionID, UUID senderDeviceID, UUID audienceDeviceID,
                                               const Bytes& ephemeralPublicKey, std::int64_t issuedAtMilliseconds) {
    // The protocol's version constant goes in, not a member. verify can still use this for its
    // rebuild because it has already refused a hello whose own version differs.
    return ZolvatCompanionCanonicalJSON::encode(Unsigned{ZolvatCompanionProtocol::version, sessionID, senderDeviceID,
                                                         audienceDeviceID, ephemeralPublicKey, issuedAtMilliseconds});
}

ZolvatCompanionSessionHello ZolvatCompanionSessionHello::make(UUID sessionID, UUID senderDeviceID, UUID audienceDeviceID,
                                                              Bytes ephemeralPublicKey, std::int64_t issuedAtMilliseconds,
                                                              const ZolvatCompanionSigner& signer) {
    // Called only for its exception: the parsed key is dropped, and a malformed key stops the
    // hello before the signer is asked for anything.
    P256KeyAgreementPublicKey::fromX963Representation(ephemeralPublicKey);
    // Signing has to come before the return statement, which moves the key bytes out of
    // ephemeralPublicKey.
    Bytes signature = signer(signedBytes(sessionID, senderDeviceID, audienceDeviceID, ephemeralPublicKey, issuedAtMilliseconds));
    return {ZolvatCompanionProtocol::version, sessionID, senderDeviceID, audienceDeviceID, std::move(ephemeralPublicKey),
            issuedAtMilliseconds, std::move(signature)};
}

void ZolvatCompanionSessionHello::verify(UUID expectedSenderDeviceID, UUID expectedAudienceDeviceID,
                                         const Bytes& senderSigningPublicKey, std::int64_t nowMilliseconds) const {
    // The time test works in both directions. With now at 100,000, an issue time from 70,000 to
    // 130,000 passes, while 69,999 and 130,001 are refused. The limit is this struct's own
    // constant, so changing the one in ZolvatCompanionProtocol does not move it.
    if (protocolVersion != ZolvatCompanionProtocol::version || senderDeviceID != expectedSenderDeviceID ||
        audienceDeviceID != expectedAudienceDeviceID ||
        !ZolvatCompanionProtocol::isWithinDistance(nowMilliseconds, issuedAtMilliseconds, maximumClockSkewMilliseconds)) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::invalidHandshake);
    }
    // Passed as a callback so that the JSON is rebuilt only after the key and the signature have
    // been parsed.
    verifyZolvatCompanionSignature(senderSigningPublicKey, signature, [&] {
        return signedBytes(sessionID, senderDeviceID, audienceDeviceID, ephemeralPublicKey, issuedAtMilliseconds);
    });
}

void Coding<ZolvatCompanionSessionHello>::encode(Encoder& encoder, const ZolvatCompanionSessionHello& value) {
    kHelloFields.encode(encoder, value);
}

ZolvatCompanionSessionHello Coding<ZolvatCompanionSessionHello>::decode(const Decoder& decoder) {
    return kHelloFields.decode(decoder);
}

void Coding<ZolvatCompanionSessionHello::Unsigned>::encode(Encoder& encoder, const ZolvatCompanionSessionHello::Unsigned& value) {
    kUnsignedHelloFields.encode(encoder, value);
}

ZolvatCompanionSessionHello::Unsigned Coding<ZolvatCompanionSessionHello::Unsigned>::decode(const Decoder& decoder) {
    return kUnsignedHelloFields.decode(decoder);
}

}  // namespace zolvat

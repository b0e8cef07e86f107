/*
 * Makes and checks the data two devices exchange to pair. The two offers are hashed into one
 * transcript, the Mac's first; the six-digit string is derived from that hash, and a confirmation
 * is a signature over a form that contains it. Both devices therefore reach the same digits, and
 * accept each other's confirmation, only when they hashed the same offers in the same order.
 * Decoding runs none of these checks, so validate or verify has to follow it.
 */
#include "companion/ZolvatCompanionPairing.hpp"

#include <cstdio>

#include "base/Crypto.hpp"
#include "base/P256.hpp"
#include "base/RecordCoding.hpp"
#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {

namespace {

// Both devices open the transcript with these 17 bytes.
constexpr std::string_view kPairingTranscriptLabel = "zolvat.pairing.v2";
// A string_view leaves out the closing zero, so these 17 bytes are what is hashed. Another label
// would change the transcript, and a device that kept the old one would no longer agree.
static_assert(kPairingTranscriptLabel.size() == 17);

[[noreturn]] void handshakeFailure() {
    throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::invalidHandshake);
}

// Shared by make and validate. The version is not tested here, because make sets it itself. The
// order decides which error is seen: name or nonce, then the signing key, then the agreement key.
void checkOfferContents(const ZolvatCompanionPairingOffer& offer) {
    if (!isValidCompanionText(offer.deviceName, ZolvatCompanionPairingOffer::maximumDeviceNameBytes) ||
        offer.nonce.size() != ZolvatCompanionPairingOffer::nonceByteCount) {
        throw ZolvatCompanionModelError(ZolvatCompanionModelError::Case::invalidIdentity);
    }
    P256SigningPublicKey::fromX963Representation(offer.signingPublicKey);
    P256KeyAgreementPublicKey::fromX963Representation(offer.agreementPublicKey);
}

// This table also shapes the transcript, which hashes the offers in their coded form. Adding or
// renaming a field changes the hash, so both devices need the same table.
const auto kOfferFields = recordFields<ZolvatCompanionPairingOffer>(
    field("protocolVersion", &ZolvatCompanionPairingOffer::protocolVersion),
    field("deviceID", &ZolvatCompanionPairingOffer::deviceID), field("deviceName", &ZolvatCompanionPairingOffer::deviceName),
    field("platform", &ZolvatCompanionPairingOffer::platform),
    field("signingPublicKey", &ZolvatCompanionPairingOffer::signingPublicKey),
    field("agreementPublicKey", &ZolvatCompanionPairingOffer::agreementPublicKey),
    field("nonce", &ZolvatCompanionPairingOffer::nonce));

using Confirmation = ZolvatCompanionPairingConfirmation;

const auto kConfirmationFields = recordFields<Confirmation>(
    field("protocolVersion", &Confirmation::protocolVersion), field("deviceID", &Confirmation::deviceID),
    field("transcriptSHA256", &Confirmation::transcriptSHA256),
    field("confirmedAtMilliseconds", &Confirmation::confirmedAtMilliseconds), field("signature", &Confirmation::signature));

// The confirmation's fields without the signature, which cannot cover itself. These are the fields
// that get signed, so a field added to the confirmation is unprotected until it is listed here
// too.
const auto kUnsignedConfirmationFields = recordFields<Confirmation::Unsigned>(
    field("protocolVersion", &Confirmation::Unsigned::protocolVersion), field("deviceID", &Confirmation::Unsigned::deviceID),
    field("transcriptSHA256", &Confirmation::Unsigned::transcriptSHA256),
    field("confirmedAtMilliseconds", &Confirmation::Unsigned::confirmedAtMilliseconds));

}  // namespace

ZolvatCompanionPairingOffer ZolvatCompanionPairingOffer::make(UUID deviceID, std::string deviceName,
                                                              ZolvatCompanionPlatform platform, Bytes signingPublicKey,
                                                              Bytes agreementPublicKey, Bytes nonce) {
    ZolvatCompanionPairingOffer offer{ZolvatCompanionProtocol::version, deviceID, std::move(deviceName), platform,
                                      std::move(signingPublicKey), std::move(agreementPublicKey), std::move(nonce)};
    // Runs on the finished offer, as the parameters have been moved from.
    checkOfferContents(offer);
    return offer;
}

void ZolvatCompanionPairingOffer::validate() const {
    if (protocolVersion != ZolvatCompanionProtocol::version) handshakeFailure();
    checkOfferContents(*this);
}

ZolvatCompanionPairingConfirmation ZolvatCompanionPairingConfirmation::make(UUID deviceID, Bytes transcriptSHA256,
                                                                            std::int64_t confirmedAtMilliseconds,
                                                                            const ZolvatCompanionSigner& signer) {
    if (transcriptSHA256.size() != 32 || confirmedAtMilliseconds <= 0) handshakeFailure();
    Unsigned form{ZolvatCompanionProtocol::version, deviceID, std::move(transcriptSHA256), confirmedAtMilliseconds};
    // The signature covers the canonical encoding of the form, and verify rebuilds those bytes
    // from the confirmation's fields. The hash is moved out of the form only after signing, since
    // an emptied one would be signed otherwise.
    Bytes signature = signer(ZolvatCompanionCanonicalJSON::encode(form));
    return {form.protocolVersion, form.deviceID, std::move(form.transcriptSHA256), form.confirmedAtMilliseconds,
            std::move(signature)};
}

void ZolvatCompanionPairingConfirmation::verify(UUID expectedDeviceID, const Bytes& expectedTranscriptSHA256,
                                                const Bytes& peerSigningPublicKey, std::int64_t nowMilliseconds) const {
    // The length test still counts after the comparison: it refuses two hashes that are equal but
    // both of the wrong size, such as two empty ones.
    if (protocolVersion != ZolvatCompanionProtocol::version || deviceID != expectedDeviceID ||
        transcriptSHA256 != expectedTranscriptSHA256 || transcriptSHA256.size() != 32 ||
        !ZolvatCompanionProtocol::isWithinDistance(nowMilliseconds, confirmedAtMilliseconds, maximumClockSkewMilliseconds)) {
        handshakeFailure();
    }
    // The signature shows that the peer's key signed this form; the comparisons above tie the form
    // to the expected device and to these two offers.
    verifyZolvatCompanionSignature(peerSigningPublicKey, signature, [&] {
        Unsigned form = unsignedForm();
        // Already equal after the test above, so this assignment changes no value.
        form.protocolVersion = ZolvatCompanionProtocol::version;
        return ZolvatCompanionCanonicalJSON::encode(form);
    });
}

// Refuses two offers with the same device ID, but does not look at names, nonces or keys; the
// offers' own validate does that. The arguments are not interchangeable: each device passes the
// Mac's offer first, whichever side it is on.
Bytes ZolvatCompanionPairing::transcriptSHA256(const ZolvatCompanionPairingOffer& macOffer,
                                               const ZolvatCompanionPairingOffer& companionOffer) {
    if (macOffer.protocolVersion != ZolvatCompanionProtocol::version ||
        companionOffer.protocolVersion != ZolvatCompanionProtocol::version || macOffer.deviceID == companionOffer.deviceID) {
        handshakeFailure();
    }
    Bytes input = bytesFromString(kPairingTranscriptLabel);
    Bytes mac = ZolvatCompanionCanonicalJSON::encode(macOffer);
    Bytes companion = ZolvatCompanionCanonicalJSON::encode(companionOffer);
    // The offers follow each other without a length or separator. Each is a JSON object that ends
    // at its own closing brace, so the border between them stays clear.
    input.insert(input.end(), mac.begin(), mac.end());
    input.insert(input.end(), companion.begin(), companion.end());
    return Crypto::sha256(input);
}

std::string ZolvatCompanionPairing::shortAuthenticationString(const ZolvatCompanionPairingOffer& macOffer,
                                                              const ZolvatCompanionPairingOffer& companionOffer) {
    return shortAuthenticationString(transcriptSHA256(macOffer, companionOffer));
}

std::string ZolvatCompanionPairing::shortAuthenticationString(const Bytes& transcriptSHA256) {
    // Four bytes are read below, so a shorter hash is refused; the length is not otherwise tested.
    if (transcriptSHA256.size() < 4) handshakeFailure();
    // The first byte is the highest. Each is widened before its shift, as a plain byte would
    // become a signed int and could be shifted into the sign bit. The bytes 00 12 D6 87 give
    // 1234567, which the remainder cuts to 234567, shown as 234 567.
    std::uint32_t number = std::uint32_t{transcriptSHA256[0]} << 24 | std::uint32_t{transcriptSHA256[1]} << 16 |
                           std::uint32_t{transcriptSHA256[2]} << 8 | std::uint32_t{transcriptSHA256[3]};
    number %= 1000000;
    // Three digits, a space, three digits and the closing zero fill the eight bytes exactly. The
    // remainder keeps both halves below 1000, and the padding keeps leading zeros: 7 is shown as
    // 000 007.
    char text[8];
    std::snprintf(text, sizeof text, "%03u %03u", number / 1000, number % 1000);
    return text;
}

void Coding<ZolvatCompanionPairingOffer>::encode(Encoder& encoder, const ZolvatCompanionPairingOffer& value) {
    kOfferFields.encode(encoder, value);
}

// The result has not been through validate, so its version, name, nonce and keys are still
// untested.
ZolvatCompanionPairingOffer Coding<ZolvatCompanionPairingOffer>::decode(const Decoder& decoder) {
    return kOfferFields.decode(decoder);
}

void Coding<ZolvatCompanionPairingConfirmation>::encode(Encoder& encoder, const ZolvatCompanionPairingConfirmation& value) {
    kConfirmationFields.encode(encoder, value);
}

// A decoded confirmation proves nothing until verify has compared its hash and checked its
// signature.
ZolvatCompanionPairingConfirmation Coding<ZolvatCompanionPairingConfirmation>::decode(const Decoder& decoder) {
    return kConfirmationFields.decode(decoder);
}

// make and verify both reach this through the canonical JSON encoder, which is how the signed and
// the checked bytes come out the same.
void Coding<ZolvatCompanionPairingConfirmation::Unsigned>::encode(Encoder& encoder,
                                                                  const ZolvatCompanionPairingConfirmation::Unsigned& value) {
    kUnsignedConfirmationFields.encode(encoder, value);
}

ZolvatCompanionPairingConfirmation::Unsigned Coding<ZolvatCompanionPairingConfirmation::Unsigned>::decode(
    const Decoder& decoder) {
    return kUnsignedConfirmationFields.decode(decoder);
}

}  // namespace zolvat

/*
 * Builds, checks and codes the record of a paired companion. make copies the identity and both
 * public keys out of an offer that has just passed its own validation, and leaves the offer's
 * nonce behind. validate is for a record that was read back: decode does not call it, so the
 * reader has to. Encoding and decoding go through one field table, which keeps the two directions
 * in step.
 */
#include "companion/ZolvatCompanionEnrollment.hpp"

#include "base/P256.hpp"
#include "base/RecordCoding.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {

namespace {

const auto kEnrollmentFields = recordFields<ZolvatCompanionEnrollment>(
    field("protocolVersion", &ZolvatCompanionEnrollment::protocolVersion),
    field("deviceID", &ZolvatCompanionEnrollment::deviceID), field("deviceName", &ZolvatCompanionEnrollment::deviceName),
    field("platform", &ZolvatCompanionEnrollment::platform),
    field("signingPublicKey", &ZolvatCompanionEnrollment::signingPublicKey),
    field("agreementPublicKey", &ZolvatCompanionEnrollment::agreementPublicKey),
    field("pairedAtMilliseconds", &ZolvatCompanionEnrollment::pairedAtMilliseconds));

}  // namespace

ZolvatCompanionEnrollment ZolvatCompanionEnrollment::make(const ZolvatCompanionPairingOffer& companionOffer,
                                                          std::int64_t pairedAtMilliseconds) {
    companionOffer.validate();
    if (pairedAtMilliseconds <= 0) throw ZolvatCompanionModelError(ZolvatCompanionModelError::Case::invalidTime);
    // The list is positional and must follow the order of the members; the two keys have the same
    // type, so a swap would still compile. The version constant equals the offer's own, since
    // validate refuses an offer with another.
    return {ZolvatCompanionProtocol::version,
            companionOffer.deviceID,
            companionOffer.deviceName,
            companionOffer.platform,
            companionOffer.signingPublicKey,
            companionOffer.agreementPublicKey,
            pairedAtMilliseconds};
}

void ZolvatCompanionEnrollment::validate() const {
    if (protocolVersion != ZolvatCompanionProtocol::version || pairedAtMilliseconds <= 0) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::invalidHandshake);
    }
    if (!isValidCompanionText(deviceName, ZolvatCompanionPairingOffer::maximumDeviceNameBytes)) {
        throw ZolvatCompanionModelError(ZolvatCompanionModelError::Case::invalidIdentity);
    }
    // Both calls are made for their throw alone: the parsed keys are dropped and the record keeps
    // the raw bytes.
    P256SigningPublicKey::fromX963Representation(signingPublicKey);
    P256KeyAgreementPublicKey::fromX963Representation(agreementPublicKey);
}

void Coding<ZolvatCompanionEnrollment>::encode(Encoder& encoder, const ZolvatCompanionEnrollment& value) {
    kEnrollmentFields.encode(encoder, value);
}

ZolvatCompanionEnrollment Coding<ZolvatCompanionEnrollment>::decode(const Decoder& decoder) {
    return kEnrollmentFields.decode(decoder);
}

}  // namespace zolvat

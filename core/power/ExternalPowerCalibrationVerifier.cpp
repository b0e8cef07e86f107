/*
 * Decides whether the evidence behind a power meter's calibration holds up, and at which level.
 * verify matches the certificate document against its stated SHA-256, checks the calibration's
 * values and stops there with userDocumented when no attestation came along. With one, it finds
 * the authority in the catalog, rebuilds the signed text with signedMessage and checks the P-256
 * ECDSA signature over it. The catalog checks its authorities while it is being built, so lookups
 * need no checks of their own. Apart from the shared empty catalog, nothing is kept between calls.
 */
#include "core/power/ExternalPowerCalibrationVerifier.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#include "base/Crypto.hpp"
#include "base/P256.hpp"
#include "base/RecordCoding.hpp"
#include "core/power/TokenCharacters.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {
// The tag is part of the signed text, so changing it voids signatures made earlier. This stops the
// build if its length changes.
static_assert(ExternalPowerCalibrationVerifier::domainSeparationTag.size() == 48);

const auto kCalibrationAttestationFields = recordFields<ExternalPowerCalibrationAttestation>(
    field("schemaVersion", &ExternalPowerCalibrationAttestation::schemaVersion),
    field("authorityIdentifier", &ExternalPowerCalibrationAttestation::authorityIdentifier),
    field("signatureDER", &ExternalPowerCalibrationAttestation::signatureDER));

// Authority identifiers may hold "." (meter identifiers may not).
bool isValidAuthorityIdentifier(std::string_view identifier) {
    return !identifier.empty() && identifier.size() <= 64 && !containsNonIdentifierCharacter(identifier);
}

// The parsed key is thrown away, since just the outcome counts. A CryptoError means no; other
// exceptions pass through.
bool isP256Key(const Bytes& x963) {
    try {
        P256SigningPublicKey::fromX963Representation(x963);
        return true;
    } catch (const CryptoError&) {
        return false;
    }
}

// Cuts toward zero: 1.2345 s gives "1234" and -0.0015 s gives "-1".
std::optional<std::string> wholeMilliseconds(Date date) {
    double milliseconds = std::trunc(date.timeIntervalSince1970() * 1000);
    // The upper bound is exclusive because 2^63 itself does not fit in int64_t, and casting it
    // would be undefined. The test is written as a negated "in range" so that NaN, for which both
    // comparisons are false, also ends in nullopt.
    if (!(milliseconds >= -9223372036854775808.0 && milliseconds < 9223372036854775808.0)) return std::nullopt;
    return std::to_string(static_cast<std::int64_t>(milliseconds));
}

// Writes the bits of the double as lower-case hexadecimal without leading zeros, so signer and
// verifier agree on the exact value with no decimal rounding. 5000.0 becomes "40b3880000000000"
// and 0.0 becomes "0". Sixteen digits are the most 64 bits need, so the buffer suffices; to_chars
// adds no terminator, hence the end pointer.
std::string calibrationBitPattern(double value) {
    char text[17];
    auto result = std::to_chars(text, text + sizeof text, std::bit_cast<std::uint64_t>(value), 16);
    return std::string(text, result.ptr);
}
}  // namespace

void Coding<ExternalPowerCalibrationAttestation>::encode(Encoder& encoder, const ExternalPowerCalibrationAttestation& value) {
    kCalibrationAttestationFields.encode(encoder, value);
}

ExternalPowerCalibrationAttestation Coding<ExternalPowerCalibrationAttestation>::decode(const Decoder& decoder) {
    return kCalibrationAttestationFields.decode(decoder);
}

ExternalPowerCalibrationAuthorityCatalog::ExternalPowerCalibrationAuthorityCatalog(
    std::vector<ExternalPowerCalibrationReviewAuthority> authorities) {
    using Case = ExternalPowerCalibrationAuthorityCatalogError::Case;
    for (const auto& authority : authorities) {
        if (!isValidAuthorityIdentifier(authority.identifier) || !isP256Key(authority.p256PublicKeyX963)) {
            throw ExternalPowerCalibrationAuthorityCatalogError(Case::invalidAuthority);
        }
    }
    // Sorting brings equal identifiers side by side, which adjacent_find relies on: b, a, b
    // becomes a, b, b and is refused. It also makes two catalogs with the same authorities compare
    // equal whatever order they were given in.
    std::sort(authorities.begin(), authorities.end(),
              [](const auto& a, const auto& b) { return a.identifier < b.identifier; });
    auto duplicate = std::adjacent_find(authorities.begin(), authorities.end(),
                                        [](const auto& a, const auto& b) { return a.identifier == b.identifier; });
    if (duplicate != authorities.end()) throw ExternalPowerCalibrationAuthorityCatalogError(Case::duplicateIdentifier);
    authorities_ = std::move(authorities);
}

const ExternalPowerCalibrationAuthorityCatalog& ExternalPowerCalibrationAuthorityCatalog::builtIn() {
    static const ExternalPowerCalibrationAuthorityCatalog catalog({});
    return catalog;
}

// The pointer leads into the catalog's own vector, so it must not outlive the catalog. An unknown
// identifier gives nullptr.
const ExternalPowerCalibrationReviewAuthority* ExternalPowerCalibrationAuthorityCatalog::authority(
    std::string_view identifier) const {
    for (const auto& authority : authorities_) {
        if (authority.identifier == identifier) return &authority;
    }
    return nullptr;
}

namespace ExternalPowerCalibrationVerifier {

std::string documentDigest(const Bytes& document) { return hexEncodedDigest(Crypto::sha256(document)); }

// The uncertainty may be at most the width of the range: for 10 to 100 W it must be above 0 and no
// more than 90 W. The range may start at 0 W, must not be empty and ends at 5000 W at the latest.
// The isfinite tests keep out NaN and infinities.
bool isValidCalibration(const ExternalPowerCalibration& c) {
    return isValidToken(c.meterIdentifier, 48) && c.certificateSHA256.size() == 64 &&
           !containsNonLowercaseHexCharacter(c.certificateSHA256) && c.validUntil > c.calibratedAt &&
           std::isfinite(c.minimumWatts) && c.minimumWatts >= 0 && std::isfinite(c.maximumWatts) &&
           c.maximumWatts > c.minimumWatts && c.maximumWatts <= 5000 && std::isfinite(c.absoluteUncertaintyWatts) &&
           c.absoluteUncertaintyWatts > 0 && c.absoluteUncertaintyWatts <= c.maximumWatts - c.minimumWatts;
}

std::optional<Bytes> signedMessage(const ExternalPowerCalibration& calibration, std::string_view authorityIdentifier) {
    std::optional<std::string> calibratedAt = wholeMilliseconds(calibration.calibratedAt);
    std::optional<std::string> validUntil = wholeMilliseconds(calibration.validUntil);
    if (!calibratedAt || !validUntil) return std::nullopt;
    // Field order, separators and number forms are part of what is signed, so a change here makes
    // existing attestations fail. For authority "lab", times of 1 s and 2 s and a range of 0 to
    // 5000 W with 1 W uncertainty, the text after the tag is |lab|, meter, digest, then
    // |1000|2000|0|40b3880000000000|3ff0000000000000.
    std::string message = std::string(domainSeparationTag) + "|" + std::string(authorityIdentifier) + "|" +
                          calibration.meterIdentifier + "|" + calibration.certificateSHA256 + "|" + *calibratedAt +
                          "|" + *validUntil + "|" + calibrationBitPattern(calibration.minimumWatts) + "|" +
                          calibrationBitPattern(calibration.maximumWatts) + "|" + calibrationBitPattern(calibration.absoluteUncertaintyWatts);
    return bytesFromString(message);
}

VerifiedExternalPowerCalibration verify(const ExternalPowerCalibration& calibration, const Bytes& certificateDocument,
                                        const std::optional<ExternalPowerCalibrationAttestation>& attestation,
                                        const ExternalPowerCalibrationAuthorityCatalog& catalog) {
    using Case = ExternalPowerCalibrationVerificationError::Case;
    auto refuse = [](Case kind) { throw ExternalPowerCalibrationVerificationError(kind); };
    // Size comes before the digest, so an oversized document is refused without being hashed. Each
    // refuse throws, so later steps may rely on the earlier ones.
    if (certificateDocument.empty()) refuse(Case::documentEmpty);
    if (certificateDocument.size() > maximumDocumentBytes) refuse(Case::documentOversized);
    if (documentDigest(certificateDocument) != calibration.certificateSHA256) refuse(Case::documentDigestMismatch);
    if (!isValidCalibration(calibration)) refuse(Case::invalidCalibration);
    // A missing attestation is accepted at the lower level, but one that is present and fails is
    // refused, never downgraded to userDocumented.
    if (!attestation) return VerifiedExternalPowerCalibration{calibration, ExternalCalibrationVerification::userDocumented};

    if (attestation->schemaVersion != ExternalPowerCalibrationAttestation::currentSchemaVersion) {
        refuse(Case::unsupportedAttestationSchema);
    }
    const ExternalPowerCalibrationReviewAuthority* authority = catalog.authority(attestation->authorityIdentifier);
    if (authority == nullptr) refuse(Case::unknownReviewAuthority);
    // Optionals let both values be filled inside the try and used after it; they are set once the
    // try has passed. The catalog already parsed this key when it was built, so a CryptoError here
    // points to the signature's DER form.
    std::optional<P256SigningPublicKey> key;
    std::optional<P256ECDSASignature> signature;
    try {
        key = P256SigningPublicKey::fromX963Representation(authority->p256PublicKeyX963);
        signature = P256ECDSASignature::fromDERRepresentation(attestation->signatureDER);
    } catch (const CryptoError&) {
        refuse(Case::malformedSignature);
    }
    // A time that cannot be written into the message cannot be covered by any signature.
    std::optional<Bytes> message = signedMessage(calibration, authority->identifier);
    if (!message || !key->isValidSignature(*signature, *message)) refuse(Case::invalidSignature);
    return VerifiedExternalPowerCalibration{calibration, ExternalCalibrationVerification::independentlyVerified};
}

}  // namespace ExternalPowerCalibrationVerifier

}  // namespace zolvat

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "core/power/ExternalPowerReading.hpp"

namespace zolvat {

// A review authority's signature over the fixed text form of a calibration. Checked only by the
// verifier.
struct ExternalPowerCalibrationAttestation {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::string authorityIdentifier;
    Bytes signatureDER;

    bool operator==(const ExternalPowerCalibrationAttestation&) const = default;
};
ZOLVAT_DECLARE_CODING(ExternalPowerCalibrationAttestation)

struct ExternalPowerCalibrationReviewAuthority {
    std::string identifier;
    Bytes p256PublicKeyX963;  // 0x04, X, Y
    bool operator==(const ExternalPowerCalibrationReviewAuthority&) const = default;
};

class ExternalPowerCalibrationAuthorityCatalogError : public CaseError<ExternalPowerCalibrationAuthorityCatalogError> {
public:
    ZOLVAT_ERROR_CASES(invalidAuthority, duplicateIdentifier)
    static constexpr std::string_view textPrefix = "ExternalPowerCalibrationAuthorityCatalogError.";
    using CaseError::CaseError;
};

// The review authorities whose attestations count, sorted by identifier. Only its validating
// constructor builds one, so identifiers are well formed and distinct and keys parse.
class ExternalPowerCalibrationAuthorityCatalog {
public:
    explicit ExternalPowerCalibrationAuthorityCatalog(std::vector<ExternalPowerCalibrationReviewAuthority> authorities);
    // No authorities: every attestation is refused, and only user-documented evidence is accepted.
    static const ExternalPowerCalibrationAuthorityCatalog& builtIn();

    const std::vector<ExternalPowerCalibrationReviewAuthority>& authorities() const { return authorities_; }
    const ExternalPowerCalibrationReviewAuthority* authority(std::string_view identifier) const;

    bool operator==(const ExternalPowerCalibrationAuthorityCatalog&) const = default;

private:
    std::vector<ExternalPowerCalibrationReviewAuthority> authorities_;
};

class ExternalPowerCalibrationVerificationError : public CaseError<ExternalPowerCalibrationVerificationError> {
public:
    ZOLVAT_ERROR_CASES(
        documentEmpty,
        documentOversized,
        documentDigestMismatch,
        invalidCalibration,
        unsupportedAttestationSchema,
        unknownReviewAuthority,
        malformedSignature,
        invalidSignature)
    static constexpr std::string_view textPrefix = "ExternalPowerCalibrationVerificationError.";
    using CaseError::CaseError;
};

// Decides whether calibration evidence may be used, and at which level. Pure.
namespace ExternalPowerCalibrationVerifier {

inline constexpr std::size_t maximumDocumentBytes = 4'194'304;
// Opens every signed message; whoever signs attestations uses the same text.
inline constexpr std::string_view domainSeparationTag = "com.mervadon.zolvat.external-power-calibration/1";

// `userDocumented` without an attestation, `independentlyVerified` with one a known authority
// signed; throws ExternalPowerCalibrationVerificationError otherwise.
VerifiedExternalPowerCalibration verify(const ExternalPowerCalibration& calibration, const Bytes& certificateDocument,
                                        const std::optional<ExternalPowerCalibrationAttestation>& attestation,
                                        const ExternalPowerCalibrationAuthorityCatalog& catalog);
// SHA-256 of the document as 64 lower-case hexadecimal characters.
std::string documentDigest(const Bytes& document);
bool isValidCalibration(const ExternalPowerCalibration& calibration);
// The nine "|"-joined fields an attestation signs; nullopt when a time in whole milliseconds
// does not fit a signed 64-bit integer and so cannot be written.
std::optional<Bytes> signedMessage(const ExternalPowerCalibration& calibration, std::string_view authorityIdentifier);

}  // namespace ExternalPowerCalibrationVerifier

}  // namespace zolvat

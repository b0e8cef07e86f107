#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "core/power/ExternalPowerCalibrationVerifier.hpp"

namespace zolvat {

// The one piece of calibration evidence of the meter: the values, the certificate document they
// were taken from and an optional authority attestation.
struct ExternalPowerCalibrationArchive {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    ExternalPowerCalibration calibration;
    Bytes certificateDocument;
    std::optional<ExternalPowerCalibrationAttestation> attestation;

    bool operator==(const ExternalPowerCalibrationArchive&) const = default;
};

// An archive that has just passed the verifier, with what the verifier made of it.
struct StoredExternalPowerCalibration {
    ExternalPowerCalibrationArchive archive;
    VerifiedExternalPowerCalibration evidence;

    bool operator==(const StoredExternalPowerCalibration&) const = default;
};

class ExternalPowerCalibrationStoreError : public CaseError<ExternalPowerCalibrationStoreError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedSchema, verification, oversized, malformed, unexpectedFields, readBackFailed)
    static constexpr std::string_view textPrefix = "ExternalPowerCalibrationStoreError.";

    using CaseError::CaseError;
    static ExternalPowerCalibrationStoreError unsupportedSchema(std::int64_t version);
    static ExternalPowerCalibrationStoreError verification(ExternalPowerCalibrationVerificationError::Case reason);

    // The version found, for `unsupportedSchema`.
    std::int64_t schemaVersion() const { return schemaVersion_; }
    // The verifier's reason, for `verification`.
    std::optional<ExternalPowerCalibrationVerificationError::Case> verificationReason() const { return reason_; }
    bool operator==(const ExternalPowerCalibrationStoreError&) const = default;

private:
    ExternalPowerCalibrationStoreError(Case kind, std::int64_t version,
                                       std::optional<ExternalPowerCalibrationVerificationError::Case> reason);
    std::int64_t schemaVersion_ = 0;
    std::optional<ExternalPowerCalibrationVerificationError::Case> reason_;
};

// Reads and writes "external-power-calibration.json", running the verifier on every read and
// write, so it never hands out or stores evidence the verifier refuses. No cache; a file that
// fails to load stays where it is.
struct ExternalPowerCalibrationStore {
    static constexpr std::uint64_t maximumFileBytes = 6'291'456;

    std::filesystem::path fileURL;
    ExternalPowerCalibrationAuthorityCatalog authorityCatalog = ExternalPowerCalibrationAuthorityCatalog::builtIn();

    // Nothing when there is no file (a dangling link counts as none).
    std::optional<StoredExternalPowerCalibration> load() const;
    // Verifies, writes and reads back; returns the archive as the file holds it (times rounded
    // through milliseconds). A failed read-back leaves the previous file in place.
    StoredExternalPowerCalibration save(const ExternalPowerCalibrationArchive& archive) const;
    // Removes the file if there is one.
    void clear() const;

    // The keys at every level are exactly the expected ones.
    static bool hasExpectedShape(const Bytes& bytes);
};

}  // namespace zolvat

#pragma once

// Proof that the fan guardian survives being killed: an approved external fault harness answered
// a challenge of one qualification campaign by sending SIGKILL to the guardian, the guardian came
// back as a new process while the hardware helper kept running, and the harness signed what it
// did. Documents come from outside and are imported only in their exact canonical form.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/UUID.hpp"
#include "core/qualification/HardwareGuardianCrashAuthorityCatalog.hpp"
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"
#include "core/qualification/QualificationDocument.hpp"

namespace zolvat {

enum class HardwareGuardianFaultSignal { sigkill };
ZOLVAT_DECLARE_ENUM_TEXT(HardwareGuardianFaultSignal)  // "SIGKILL"
ZOLVAT_DECLARE_CODING(HardwareGuardianFaultSignal)

struct HardwareGuardianCrashChallenge {
    std::int64_t schemaVersion = 0;
    UUID challengeID;
    UUID campaignID;
    Date issuedAt;
    Date expiresAt;
    std::string targetServiceLabel;
    HardwareGuardianFaultSignal signal = HardwareGuardianFaultSignal::sigkill;
    HardwareServiceInstanceSnapshot before;

    bool operator==(const HardwareGuardianCrashChallenge&) const = default;
};

struct HardwareGuardianCrashAttestation {
    std::int64_t schemaVersion = 0;
    std::string authorityIdentifier;
    Date executedAt;
    std::string harnessSigningIdentifier;
    std::string harnessBuild;
    std::string harnessCodeDirectoryHash;
    Bytes signatureDER;

    bool operator==(const HardwareGuardianCrashAttestation&) const = default;
};

struct HardwareGuardianCrashProof {
    std::int64_t schemaVersion = 0;
    HardwareGuardianCrashChallenge challenge;
    HardwareGuardianCrashAttestation attestation;
    HardwareServiceInstanceSnapshot after;

    bool operator==(const HardwareGuardianCrashProof&) const = default;
};

ZOLVAT_DECLARE_CODING(HardwareGuardianCrashChallenge)
ZOLVAT_DECLARE_CODING(HardwareGuardianCrashAttestation)
ZOLVAT_DECLARE_CODING(HardwareGuardianCrashProof)

enum class HardwareGuardianCrashProofError {
    unsupportedSchema,
    invalidChallenge,
    invalidTimeline,
    invalidTarget,
    invalidRelease,
    invalidInstance,
    wrongServiceChanged,
    unknownAuthority,
    authorityMismatch,
    malformedSignature,
    invalidSignature,
};
ZOLVAT_DECLARE_ENUM_TEXT(HardwareGuardianCrashProofError)

namespace HardwareGuardianCrashProofPolicy {

inline constexpr std::int64_t schemaVersion = 1;
inline constexpr std::string_view guardianServiceLabel = "com.mervadon.zolvat.fan-guardian";
inline constexpr double maximumChallengeLifetime = 120;
inline constexpr double maximumBeforeSnapshotAge = 30;
inline constexpr double maximumAfterSnapshotDelay = 30;
inline constexpr std::size_t maximumSignatureBytes = 128;
inline constexpr std::size_t maximumDocumentBytes = 65'536;
// Opens every signed message; names the proof kind and its version.
inline constexpr std::string_view domainTag = "zolvat-guardian-crash-attestation-v1";

// The 19 texts a harness signs, joined by "|". A date whose milliseconds since 1970 do not fit a
// signed 64-bit integer cannot be written and is refused as invalidTimeline.
Bytes signedMessage(const HardwareGuardianCrashChallenge& challenge, std::string_view authorityIdentifier,
                    Date executedAt, std::string_view harnessSigningIdentifier, std::string_view harnessBuild,
                    std::string_view harnessCodeDirectoryHash);

// Throws QualificationError<HardwareGuardianCrashProofError> for the first rule broken.
void verify(const HardwareGuardianCrashProof& proof, const UUID& expectedCampaignID,
            const HardwareGuardianCrashAuthorityCatalog& catalog);
Bytes encode(const HardwareGuardianCrashProof& proof, const UUID& expectedCampaignID,
             const HardwareGuardianCrashAuthorityCatalog& catalog);
std::string digest(const HardwareGuardianCrashProof& proof, const UUID& expectedCampaignID,
                   const HardwareGuardianCrashAuthorityCatalog& catalog);

// Imports a document that verifies and equals its own canonical encoding byte for byte; every
// problem of size, syntax or form is invalidChallenge.
HardwareGuardianCrashProof decode(const Bytes& document, const UUID& expectedCampaignID,
                                  const HardwareGuardianCrashAuthorityCatalog& catalog);

}  // namespace HardwareGuardianCrashProofPolicy

}  // namespace zolvat

/*
 * Verifies, encodes and decodes the signed record of a guardian crash test. verify goes from
 * schema and identifiers over times and service snapshots to the catalog entry and the P-256
 * signature, and throws at the first failure. encode and digest run it before giving any output,
 * and decode passes its parsed result through encode, so each of the three refuses what verify
 * refuses. The field tables give the JSON form, while the signature covers a separate text built
 * by signedMessage.
 */
#include "core/qualification/HardwareGuardianCrashProof.hpp"

#include <cctype>
#include <cmath>

#include "base/ASCII.hpp"
#include "base/P256.hpp"
#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

using CrashProofFailure = HardwareGuardianCrashProofError;
using Challenge = HardwareGuardianCrashChallenge;
using Attestation = HardwareGuardianCrashAttestation;

// This text also enters the signed message through toString, so another spelling would make
// existing signatures fail.
constexpr std::array<std::string_view, 1> kSignalNames{"SIGKILL"};
constexpr std::array<std::string_view, 11> kCrashProofErrorNames{
    "unsupportedSchema",   "invalidChallenge", "invalidTimeline",   "invalidTarget",
    "invalidRelease",      "invalidInstance",  "wrongServiceChanged", "unknownAuthority",
    "authorityMismatch",   "malformedSignature", "invalidSignature",
};

// One table serves both directions, so encoding and decoding use the same keys. Renaming a key
// makes documents written earlier unreadable.
const auto kChallengeFields = recordFields<Challenge>(
    field("schemaVersion", &Challenge::schemaVersion), field("challengeID", &Challenge::challengeID),
    field("campaignID", &Challenge::campaignID), field("issuedAt", &Challenge::issuedAt),
    field("expiresAt", &Challenge::expiresAt), field("targetServiceLabel", &Challenge::targetServiceLabel),
    field("signal", &Challenge::signal), field("before", &Challenge::before));

const auto kCrashProofAttestationFields = recordFields<Attestation>(
    field("schemaVersion", &Attestation::schemaVersion),
    field("authorityIdentifier", &Attestation::authorityIdentifier), field("executedAt", &Attestation::executedAt),
    field("harnessSigningIdentifier", &Attestation::harnessSigningIdentifier),
    field("harnessBuild", &Attestation::harnessBuild),
    field("harnessCodeDirectoryHash", &Attestation::harnessCodeDirectoryHash),
    field("signatureDER", &Attestation::signatureDER));

const auto kCrashProofFields = recordFields<HardwareGuardianCrashProof>(
    field("schemaVersion", &HardwareGuardianCrashProof::schemaVersion),
    field("challenge", &HardwareGuardianCrashProof::challenge),
    field("attestation", &HardwareGuardianCrashProof::attestation),
    field("after", &HardwareGuardianCrashProof::after));

// Never returns, which lets verify dereference authority and key right after their checks.
[[noreturn]] void refuseCrashProof(CrashProofFailure failure) { throw QualificationError<CrashProofFailure>(failure); }

double crashProofSeconds(Date later, Date earlier) {
    return later.timeIntervalSinceReferenceDate - earlier.timeIntervalSinceReferenceDate;
}

std::string millisecondsText(Date date) {
    // Beyond about 2.9e8 years the millisecond count leaves 64 bits; documents cannot get there.
    const double since1970 = date.timeIntervalSince1970();
    // 9.2e15 s are 9.2e18 ms, just below the signed 64-bit limit of about 9.22e18. A NaN needs the
    // finite test, since the comparison alone would let it through.
    if (!std::isfinite(since1970) || std::fabs(since1970) >= 9.2e15) refuseCrashProof(CrashProofFailure::invalidTimeline);
    return std::to_string(date.millisecondsSince1970());
}

// For example, with the before snapshot at 95 s, issue at 100, execution at 130, the after
// snapshot at 133 and expiry at 160, the lifetime is 60 s, the snapshot age 5 s and the delay 3 s,
// each held against its own maximum. Execution may fall on the instant of expiry but not on that
// of issue.
void verifyTimeline(const HardwareGuardianCrashProof& proof) {
    const Challenge& challenge = proof.challenge;
    const Date executedAt = proof.attestation.executedAt;
    using namespace HardwareGuardianCrashProofPolicy;
    const double lifetime = crashProofSeconds(challenge.expiresAt, challenge.issuedAt);
    const double beforeAge = crashProofSeconds(challenge.issuedAt, challenge.before.observedAt);
    const double afterDelay = crashProofSeconds(proof.after.observedAt, executedAt);
    // Each test states what must hold, so a difference that is not a number fails.
    const bool sound = lifetime > 0 && lifetime <= maximumChallengeLifetime && beforeAge >= 0 &&
                       beforeAge <= maximumBeforeSnapshotAge && challenge.issuedAt < executedAt &&
                       executedAt <= challenge.expiresAt && afterDelay >= 0 && afterDelay <= maximumAfterSnapshotDelay;
    if (!sound) refuseCrashProof(CrashProofFailure::invalidTimeline);
}

// Turns the parser's exception into an empty result, so that verify can report a bad key as
// malformedSignature.
std::optional<P256SigningPublicKey> signingKey(const Bytes& x963) {
    try {
        return P256SigningPublicKey::fromX963Representation(x963);
    } catch (const CryptoError&) {
        return std::nullopt;
    }
}

bool isDERSignature(const Bytes& der) {
    try {
        (void)P256ECDSASignature::fromDERRepresentation(der);
        return true;
    } catch (const CryptoError&) {
        return false;
    }
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareGuardianFaultSignal, kSignalNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareGuardianFaultSignal)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareGuardianCrashProofError, kCrashProofErrorNames)

void Coding<Challenge>::encode(Encoder& encoder, const Challenge& value) { kChallengeFields.encode(encoder, value); }
Challenge Coding<Challenge>::decode(const Decoder& decoder) { return kChallengeFields.decode(decoder); }
void Coding<Attestation>::encode(Encoder& encoder, const Attestation& value) {
    kCrashProofAttestationFields.encode(encoder, value);
}
Attestation Coding<Attestation>::decode(const Decoder& decoder) { return kCrashProofAttestationFields.decode(decoder); }
void Coding<HardwareGuardianCrashProof>::encode(Encoder& encoder, const HardwareGuardianCrashProof& value) {
    kCrashProofFields.encode(encoder, value);
}
HardwareGuardianCrashProof Coding<HardwareGuardianCrashProof>::decode(const Decoder& decoder) {
    return kCrashProofFields.decode(decoder);
}

namespace HardwareGuardianCrashProofPolicy {

// The signer has to produce exactly these bytes, so the order of the texts, their letter case and
// the "|" between them are fixed: changing one breaks every signature made before.
Bytes signedMessage(const Challenge& challenge, std::string_view authorityIdentifier, Date executedAt,
                    std::string_view harnessSigningIdentifier, std::string_view harnessBuild,
                    std::string_view harnessCodeDirectoryHash) {
    const HardwareServiceInstanceSnapshot& before = challenge.before;
    // UUIDs are lowercased so that the text does not depend on the case uuidString gives. Dates
    // enter as milliseconds since 1970, so 1.5 s becomes 1500; one out of range throws
    // invalidTimeline from here.
    const std::string texts[] = {
        std::string(domainTag),
        std::string(authorityIdentifier),
        asciiLowercased(challenge.challengeID.uuidString()),
        asciiLowercased(challenge.campaignID.uuidString()),
        millisecondsText(challenge.issuedAt),
        millisecondsText(challenge.expiresAt),
        challenge.targetServiceLabel,
        std::string(toString(HardwareGuardianFaultSignal::sigkill)),
        millisecondsText(before.observedAt),
        std::to_string(before.helperProtocolVersion),
        before.helperBuild,
        asciiLowercased(before.helperInstanceID.uuidString()),
        std::to_string(before.guardianProtocolVersion),
        before.guardianBuild,
        asciiLowercased(before.guardianInstanceID.uuidString()),
        millisecondsText(executedAt),
        std::string(harnessSigningIdentifier),
        std::string(harnessBuild),
        std::string(harnessCodeDirectoryHash),
    };
    std::string message;
    for (const std::string& text : texts) {
        if (!message.empty()) message += '|';
        message += text;
    }
    return bytesFromString(message);
}

// The order of the checks decides which error a proof with several faults reports.
void verify(const HardwareGuardianCrashProof& proof, const UUID& expectedCampaignID,
            const HardwareGuardianCrashAuthorityCatalog& catalog) {
    const Challenge& challenge = proof.challenge;
    const Attestation& attestation = proof.attestation;
    if (proof.schemaVersion != schemaVersion || challenge.schemaVersion != schemaVersion ||
        attestation.schemaVersion != schemaVersion) {
        refuseCrashProof(CrashProofFailure::unsupportedSchema);
    }
    const UUID& nil = HardwareServiceInstanceIdentity::nilInstanceID();
    // Nil is refused on both sides, since two unset campaign IDs would otherwise compare equal.
    if (challenge.challengeID == nil || challenge.campaignID == nil || expectedCampaignID == nil ||
        challenge.campaignID != expectedCampaignID) {
        refuseCrashProof(CrashProofFailure::invalidChallenge);
    }
    verifyTimeline(proof);
    if (challenge.targetServiceLabel != guardianServiceLabel) refuseCrashProof(CrashProofFailure::invalidTarget);
    // Each snapshot has to be free of faults before the two are compared for changes. A fault
    // other than invalidRelease is reported as invalidInstance.
    if (auto fault = firstSnapshotFault(challenge.before, proof.after)) {
        refuseCrashProof(*fault == HardwareServiceSnapshotFault::invalidRelease ? CrashProofFailure::invalidRelease
                                                                       : CrashProofFailure::invalidInstance);
    }
    // Exactly the guardian must have changed: a proof where both services changed, or neither did,
    // is refused.
    if (helperChanged(challenge.before, proof.after) || !guardianChanged(challenge.before, proof.after)) {
        refuseCrashProof(CrashProofFailure::wrongServiceChanged);
    }
    // The attestation only names its authority; the key used below comes from this catalog entry,
    // not from the document.
    const auto authority = catalog.authority(attestation.authorityIdentifier);
    if (!authority) refuseCrashProof(CrashProofFailure::unknownAuthority);
    // Another build of an approved harness does not pass under the old entry, because build and
    // code hash must both match it.
    if (attestation.harnessSigningIdentifier != authority->harnessSigningIdentifier ||
        attestation.harnessBuild != authority->harnessBuild ||
        attestation.harnessCodeDirectoryHash != authority->harnessCodeDirectoryHash) {
        refuseCrashProof(CrashProofFailure::authorityMismatch);
    }
    const Bytes& signature = attestation.signatureDER;
    const auto key = signingKey(authority->p256PublicKeyX963);
    // The size tests come first, so an empty or oversized signature is not parsed. The catalog
    // constructor has already parsed each key with the same call, so a missing key is not expected
    // here.
    if (signature.empty() || signature.size() > maximumSignatureBytes || !key || !isDERSignature(signature)) {
        refuseCrashProof(CrashProofFailure::malformedSignature);
    }
    // Rebuilt from the proof's own fields, so altering a value that enters the message after
    // signing makes the check below fail.
    const Bytes message =
        signedMessage(challenge, authority->identifier, attestation.executedAt, attestation.harnessSigningIdentifier,
                      attestation.harnessBuild, attestation.harnessCodeDirectoryHash);
    if (!key->isValidSignature(signature, message)) refuseCrashProof(CrashProofFailure::invalidSignature);
}

Bytes encode(const HardwareGuardianCrashProof& proof, const UUID& expectedCampaignID,
             const HardwareGuardianCrashAuthorityCatalog& catalog) {
    // Verifying first means that bytes exist only for a proof that passes for this campaign and
    // catalog.
    verify(proof, expectedCampaignID, catalog);
    return bytesFromString(qualificationDocumentEncoder().encode(proof));
}

// Hashes the encoded bytes. decode accepts no others, so the digest of a decoded proof is also
// that of its document.
std::string digest(const HardwareGuardianCrashProof& proof, const UUID& expectedCampaignID,
                   const HardwareGuardianCrashAuthorityCatalog& catalog) {
    return documentSHA256(encode(proof, expectedCampaignID, catalog));
}

// Parse failures become invalidChallenge, while refusals by verify, reached through encode, keep
// their own case.
HardwareGuardianCrashProof decode(const Bytes& document, const UUID& expectedCampaignID,
                                  const HardwareGuardianCrashAuthorityCatalog& catalog) {
    // Checked before parsing, so an oversized document does not reach the JSON reader.
    if (document.empty() || document.size() > maximumDocumentBytes) refuseCrashProof(CrashProofFailure::invalidChallenge);
    HardwareGuardianCrashProof proof;
    try {
        proof = decodeJSON<HardwareGuardianCrashProof>(stringFromBytes(document),
                                                       CodingOptions{DateCodingStrategy::iso8601});
    } catch (const DecodingError&) {
        refuseCrashProof(CrashProofFailure::invalidChallenge);
    } catch (const JSONError&) {
        refuseCrashProof(CrashProofFailure::invalidChallenge);
    }
    // This both verifies the proof and demands the same bytes back. A document with an extra space
    // between two fields decodes to the same values but encodes without it, so it is refused,
    // which leaves one accepted spelling per proof.
    if (encode(proof, expectedCampaignID, catalog) != document) refuseCrashProof(CrashProofFailure::invalidChallenge);
    return proof;
}

}  // namespace HardwareGuardianCrashProofPolicy

}  // namespace zolvat

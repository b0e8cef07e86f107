/*
 * Checks the signed proof that a fault harness killed the fan guardian and that only the guardian
 * came back as a new instance. signedProof builds a valid proof; tests edit it, sign it again
 * where the edit should stay covered by the signature, and compare the error that verify gives.
 * The private key made here signs, and its public half reaches verify through the catalog. The
 * last test covers the stored form, where decode accepts the exact bytes that encode writes and
 * then verifies the proof.
 */
#include "core/qualification/HardwareGuardianCrashProof.hpp"

#include <gtest/gtest.h>

#include "base/P256.hpp"
#include "tests/core/qualification/QualificationFixtures.hpp"

namespace zolvat {
namespace {

using testing::fixedUUID;
using testing::refusal;
using testing::releaseSnapshot;
using CrashProofError = HardwareGuardianCrashProofError;
namespace CrashProofPolicy = HardwareGuardianCrashProofPolicy;

const Date kIssued = testing::qualificationEpoch();
const UUID kCampaign = fixedUUID(0xc0);

// One key for the whole run: the catalog is built once with its public half, so signatures must
// come from the same key.
const P256SigningPrivateKey& harnessKey() {
    static const P256SigningPrivateKey key = P256SigningPrivateKey::generate();
    return key;
}

HardwareGuardianCrashAuthority harnessAuthority() {
    return {"lab-harness", "com.example.fault-harness", "3", std::string(40, 'b'),
            harnessKey().publicKey().x963Representation()};
}

const HardwareGuardianCrashAuthorityCatalog& catalog() {
    static const HardwareGuardianCrashAuthorityCatalog approved({harnessAuthority()});
    return approved;
}

// Must run after an edit to a field in the signed message, or verify compares the old signature
// with a new message. The signature itself is not part of that message, so signing again is
// harmless.
void sign(HardwareGuardianCrashProof& proof) {
    const auto& a = proof.attestation;
    proof.attestation.signatureDER = harnessKey().signature(
        CrashProofPolicy::signedMessage(proof.challenge, a.authorityIdentifier, a.executedAt, a.harnessSigningIdentifier,
                              a.harnessBuild, a.harnessCodeDirectoryHash));
}

// Issued at kIssued for 60 s; SIGKILL at +10 s; the guardian back at +20 s.
HardwareGuardianCrashProof signedProof() {
    HardwareGuardianCrashProof proof;
    proof.schemaVersion = 1;
    proof.challenge = {1,           fixedUUID(0xcc), kCampaign, kIssued, kIssued + 60, "com.mervadon.zolvat.fan-guardian",
                       HardwareGuardianFaultSignal::sigkill, releaseSnapshot(kIssued - 5, fixedUUID(1), fixedUUID(2))};
    const auto authority = harnessAuthority();
    proof.attestation = {1,
                         authority.identifier,
                         kIssued + 10,
                         authority.harnessSigningIdentifier,
                         authority.harnessBuild,
                         authority.harnessCodeDirectoryHash,
                         {}};
    // The helper keeps instance 1 while the guardian goes from 2 to 3. This difference is what
    // shows that the guardian alone was restarted.
    proof.after = releaseSnapshot(kIssued + 20, fixedUUID(1), fixedUUID(3));
    sign(proof);
    return proof;
}

// Runs the full check against the fixed campaign. Callers pass another catalog to test how the
// outcome depends on the approved authorities.
std::optional<CrashProofError> crashProofFailure(const HardwareGuardianCrashProof& proof,
                         const HardwareGuardianCrashAuthorityCatalog& against = catalog()) {
    return refusal<CrashProofError>([&] { CrashProofPolicy::verify(proof, kCampaign, against); });
}

TEST(HardwareGuardianCrashProofTests, SignedMessageHoldsTheNineteenTexts) {
    auto proof = signedProof();
    const auto& a = proof.attestation;
    const std::string message = stringFromBytes(CrashProofPolicy::signedMessage(
        proof.challenge, a.authorityIdentifier, a.executedAt, a.harnessSigningIdentifier, a.harnessBuild,
        a.harnessCodeDirectoryHash));
    // The fields are joined by "|" in a fixed order, with the domain tag first so that a signature
    // made for another purpose cannot fit. Times are whole milliseconds, such as 1772351995000 for
    // the snapshot taken 5 s before issue, and UUIDs are in lower case.
    EXPECT_EQ(message,
              "zolvat-guardian-crash-attestation-v1|lab-harness|cccccccc-cccc-cccc-cccc-cccccccccccc|"
              "c0c0c0c0-c0c0-c0c0-c0c0-c0c0c0c0c0c0|1772352000000|1772352060000|com.mervadon.zolvat.fan-guardian|"
              "SIGKILL|1772351995000|9|19|01010101-0101-0101-0101-010101010101|5|7|"
              "02020202-0202-0202-0202-020202020202|1772352010000|com.example.fault-harness|3|" +
                  std::string(40, 'b'));
    EXPECT_EQ(CrashProofPolicy::domainTag.size(), 36u);
    auto farFuture = proof.challenge;
    // So many seconds cannot be written as a 64-bit count of milliseconds, so building the message
    // is refused instead of converting out of range.
    farFuture.issuedAt = Date(1e300);
    EXPECT_EQ(refusal<CrashProofError>([&] { CrashProofPolicy::signedMessage(farFuture, "x", kIssued, "s", "b", "h"); }), CrashProofError::invalidTimeline);
}

TEST(HardwareGuardianCrashProofTests, TimelineBounds) {
    using Case = testing::EditCase<HardwareGuardianCrashProof, CrashProofError>;
    // A challenge lives more than 0 and at most 120 s. Execution must come after issue and may
    // fall on the expiry itself. The later snapshot may be taken up to 30 s after execution, so
    // with execution at +10 s, +40.001 s is too late. The earlier snapshot may be 30 s old at
    // issue but not newer than it.
    const Case cases[] = {
        {"lifetime 120 s", [](auto& p) { p.challenge.expiresAt = kIssued + 120; }, std::nullopt},
        {"lifetime 120.001 s", [](auto& p) { p.challenge.expiresAt = kIssued + 120.001; }, CrashProofError::invalidTimeline},
        {"lifetime 0", [](auto& p) { p.challenge.expiresAt = kIssued; }, CrashProofError::invalidTimeline},
        {"executed at issue", [](auto& p) { p.attestation.executedAt = kIssued; }, CrashProofError::invalidTimeline},
        {"executed at expiry",
         [](auto& p) {
             p.attestation.executedAt = kIssued + 60;
             // The later snapshot has to move along, because at its usual +20 s it would come
             // before the execution at +60 s.
             p.after.observedAt = kIssued + 60;
         },
         std::nullopt},
        {"after at execution", [](auto& p) { p.after.observedAt = kIssued + 10; }, std::nullopt},
        {"after 30.001 s late", [](auto& p) { p.after.observedAt = kIssued + 40.001; }, CrashProofError::invalidTimeline},
        {"before 30 s old", [](auto& p) { p.challenge.before.observedAt = kIssued - 30; }, std::nullopt},
        {"before after issue", [](auto& p) { p.challenge.before.observedAt = kIssued + 1; }, CrashProofError::invalidTimeline},
    };
    for (const Case& c : cases) {
        auto proof = signedProof();
        c.edit(proof);
        // Expiry, execution time and the earlier snapshot are in the signed message, so without a
        // new signature the accepted cases would fail with invalidSignature.
        sign(proof);
        EXPECT_EQ(crashProofFailure(proof), c.expected) << c.name;
    }
    auto nan = signedProof();
    // Not signed again: a NaN expiry fails as a timeline error and is not reported as a stale
    // signature.
    nan.challenge.expiresAt = Date(std::nan(""));
    EXPECT_EQ(crashProofFailure(nan), CrashProofError::invalidTimeline);
}

TEST(HardwareGuardianCrashProofTests, RefusalsInOrder) {
    using Case = testing::EditCase<HardwareGuardianCrashProof, CrashProofError>;
    // The proofs are not signed again, so these errors have to be found before the signature is
    // compared. The second case breaks both campaign and timeline and expects the campaign error,
    // which fixes the order of those checks. An unknown authority and a known one with other
    // harness data give different errors, as do unreadable signature bytes and a readable
    // signature that does not match.
    const Case cases[] = {
        {"attestation schema", [](auto& p) { p.attestation.schemaVersion = 2; }, CrashProofError::unsupportedSchema},
        {"other campaign, broken timeline too",
         [](auto& p) {
             p.challenge.campaignID = fixedUUID(0xc1);
             p.challenge.expiresAt = kIssued;
         },
         CrashProofError::invalidChallenge},
        {"nil challenge", [](auto& p) { p.challenge.challengeID = UUID(); }, CrashProofError::invalidChallenge},
        {"label case", [](auto& p) { p.challenge.targetServiceLabel = "com.mervadon.zolvat.Fan-guardian"; },
         CrashProofError::invalidTarget},
        {"after release", [](auto& p) { p.after.guardianBuild = "8"; }, CrashProofError::invalidRelease},
        {"before nil", [](auto& p) { p.challenge.before.helperInstanceID = UUID(); }, CrashProofError::invalidInstance},
        {"helper restarted too", [](auto& p) { p.after.helperInstanceID = fixedUUID(9); }, CrashProofError::wrongServiceChanged},
        {"nothing restarted", [](auto& p) { p.after.guardianInstanceID = fixedUUID(2); }, CrashProofError::wrongServiceChanged},
        {"unknown authority", [](auto& p) { p.attestation.authorityIdentifier = "other"; }, CrashProofError::unknownAuthority},
        {"other build", [](auto& p) { p.attestation.harnessBuild = "4"; }, CrashProofError::authorityMismatch},
        {"empty signature", [](auto& p) { p.attestation.signatureDER.clear(); }, CrashProofError::malformedSignature},
        {"129-byte signature", [](auto& p) { p.attestation.signatureDER.assign(129, 0x30); }, CrashProofError::malformedSignature},
        {"broken DER", [](auto& p) { p.attestation.signatureDER.assign(72, 0x02); }, CrashProofError::malformedSignature},
    };
    for (const Case& c : cases) {
        auto proof = signedProof();
        c.edit(proof);
        EXPECT_EQ(crashProofFailure(proof), c.expected) << c.name;
    }
    // The unedited proof passes, so the refusals above come from the edits; with the empty
    // built-in catalog the same proof has no known authority.
    EXPECT_EQ(crashProofFailure(signedProof()), std::nullopt);
    EXPECT_EQ(crashProofFailure(signedProof(), HardwareGuardianCrashAuthorityCatalog::builtIn()), CrashProofError::unknownAuthority);
}

TEST(HardwareGuardianCrashProofTests, SignatureCoversTheMessageButNotTheAfterSnapshot) {
    auto laterExpiry = signedProof();
    // A lifetime of 61 s is still within the limit, so the signature is the one thing left to
    // refuse it. The same holds for execution at +11 s.
    laterExpiry.challenge.expiresAt = kIssued + 61;
    EXPECT_EQ(crashProofFailure(laterExpiry), CrashProofError::invalidSignature);

    auto laterExecution = signedProof();
    laterExecution.attestation.executedAt = kIssued + 11;
    EXPECT_EQ(crashProofFailure(laterExecution), CrashProofError::invalidSignature);

    // The authority and the attestation agree on another build, but the harness signed "3".
    auto rebuilt = signedProof();
    rebuilt.attestation.harnessBuild = "4";
    auto authority = harnessAuthority();
    authority.harnessBuild = "4";
    // Changing the attestation alone would stop at authorityMismatch. With the catalog changed to
    // match, the check gets as far as the signature.
    EXPECT_EQ(crashProofFailure(rebuilt, HardwareGuardianCrashAuthorityCatalog({authority})), CrashProofError::invalidSignature);

    auto laterAfter = signedProof();
    // 29 s after execution is within the 30 s allowed, and the later snapshot is not in the signed
    // message, so the proof passes without a new signature.
    laterAfter.after.observedAt = kIssued + 39;
    EXPECT_EQ(crashProofFailure(laterAfter), std::nullopt);
}

TEST(HardwareGuardianCrashProofTests, ImportAcceptsOnlyTheCanonicalDocument) {
    // One proof object is used throughout, because ECDSA may give a different signature each time
    // and the encoded bytes would then differ.
    const auto proof = signedProof();
    const Bytes document = CrashProofPolicy::encode(proof, kCampaign, catalog());
    EXPECT_EQ(CrashProofPolicy::decode(document, kCampaign, catalog()), proof);
    // The digest is the SHA-256 of the encoded document, so it can be recomputed from the stored
    // bytes alone.
    EXPECT_EQ(CrashProofPolicy::digest(proof, kCampaign, catalog()), documentSHA256(document));

    const std::string text = stringFromBytes(document);
    // Fixes the layout: keys in sorted order, two spaces of indent for each level and a space on
    // both sides of the colon. A change here would make documents already stored unreadable.
    EXPECT_EQ(text.substr(0, 28), "{\n  \"after\" : {\n    \"guardia");
    EXPECT_NE(text.find("\"signal\" : \"SIGKILL\""), std::string::npos);

    auto refused = [&](const Bytes& bytes) {
        return refusal<CrashProofError>([&] { CrashProofPolicy::decode(bytes, kCampaign, catalog()); });
    };
    Bytes extraSpace = document;
    // A space after the opening brace is still valid JSON with the same content, but the bytes no
    // longer equal the canonical form.
    extraSpace.insert(extraSpace.begin() + 1, ' ');
    EXPECT_EQ(refused(extraSpace), CrashProofError::invalidChallenge);
    EXPECT_EQ(refused({}), CrashProofError::invalidChallenge);
    EXPECT_EQ(refused(Bytes(65'537, ' ')), CrashProofError::invalidChallenge);
    EXPECT_EQ(refused(bytesFromString("{")), CrashProofError::invalidChallenge);

    std::string lowerCase = text;
    // The document writes UUIDs in upper case, unlike the signed message. The same UUID in lower
    // case has the same value but other bytes, so it is refused.
    const std::string upper = fixedUUID(0xcc).uuidString();
    lowerCase.replace(lowerCase.find(upper), upper.size(), "cccccccc-cccc-cccc-cccc-cccccccccccc");
    EXPECT_EQ(refused(bytesFromString(lowerCase)), CrashProofError::invalidChallenge);

    std::string otherSignal = text;
    // Both names have seven letters, so the document keeps its length and layout and only the
    // signal differs.
    otherSignal.replace(otherSignal.find("SIGKILL"), 7, "SIGTERM");
    EXPECT_EQ(refused(bytesFromString(otherSignal)), CrashProofError::invalidChallenge);

    // A well-formed document that no longer verifies reports the verification error.
    EXPECT_EQ(refusal<CrashProofError>([&] { CrashProofPolicy::decode(document, fixedUUID(0xc1), catalog()); }), CrashProofError::invalidChallenge);
    // The bytes are canonical, so decoding gets as far as verification and passes on its error
    // unchanged.
    EXPECT_EQ(refusal<CrashProofError>([&] { CrashProofPolicy::decode(document, kCampaign, HardwareGuardianCrashAuthorityCatalog::builtIn()); }),
              CrashProofError::unknownAuthority);
}

}  // namespace
}  // namespace zolvat

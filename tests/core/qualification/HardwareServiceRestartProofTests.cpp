/*
 * Tests the proof that one named service restarted between two snapshots. Each test starts from a
 * valid helper restart, changes some fields and reads the refusal that validation gives. Encoding
 * yields a canonical document with sorted keys, and the digest is stable for proofs whose
 * documents are the same. Asking for a digest also validates, so an invalid proof gets a refusal
 * and no digest.
 */
#include "core/qualification/HardwareServiceRestartProof.hpp"

#include <gtest/gtest.h>

#include "tests/core/qualification/QualificationFixtures.hpp"

namespace zolvat {
namespace {

using testing::fixedUUID;
using testing::refusal;
using testing::releaseSnapshot;
using RestartProofError = HardwareServiceRestartProofError;
using RestartKind = HardwareServiceRestartKind;
namespace RestartPolicy = HardwareServiceRestartProofPolicy;

const Date kRestartAt = testing::qualificationEpoch();

// The helper restarted 60 s after the first snapshot; the guardian kept running.
HardwareServiceRestartProof helperRestart() {
    // Only the helper identifier differs, 1 before and 3 after, while the guardian stays at 2.
    // That is exactly what the helper kind demands.
    return {1, RestartKind::helper, releaseSnapshot(kRestartAt, fixedUUID(1), fixedUUID(2)),
            releaseSnapshot(kRestartAt + 60, fixedUUID(3), fixedUUID(2))};
}

std::optional<RestartProofError> restartProofFailure(const HardwareServiceRestartProof& proof) {
    return refusal<RestartProofError>([&] { RestartPolicy::validate(proof); });
}

TEST(HardwareServiceRestartProofTests, TimelineBounds) {
    struct Case {
        double interval;
        std::optional<RestartProofError> expected;
    };
    // The after snapshot must be later than the before snapshot by at most 120 s, that limit
    // included. NaN has its own row because every ordered comparison with it is false, so a check
    // that only looks for values out of range would let it through.
    for (const Case& c : {Case{120, std::nullopt}, Case{0.001, std::nullopt}, Case{120.001, RestartProofError::invalidTimeline},
                          Case{0, RestartProofError::invalidTimeline}, Case{-5, RestartProofError::invalidTimeline},
                          Case{std::nan(""), RestartProofError::invalidTimeline}}) {
        auto proof = helperRestart();
        proof.after.observedAt = kRestartAt + c.interval;
        EXPECT_EQ(restartProofFailure(proof), c.expected) << c.interval;
    }
}

TEST(HardwareServiceRestartProofTests, RulesRunInOrder) {
    auto wrongSchema = helperRestart();
    wrongSchema.schemaVersion = 2;
    wrongSchema.after.observedAt = kRestartAt;  // also a broken timeline
    EXPECT_EQ(restartProofFailure(wrongSchema), RestartProofError::unsupportedSchema);

    // The before snapshot has a wrong build and the after snapshot a nil identifier; the release
    // fault is reported.
    auto releaseFirst = helperRestart();
    releaseFirst.before.guardianBuild = "8";
    releaseFirst.after.helperInstanceID = UUID();
    EXPECT_EQ(restartProofFailure(releaseFirst), RestartProofError::invalidRelease);

    // A nil identifier also differs from the earlier one, so without the instance rule this would
    // look like a genuine helper restart.
    auto nilAfter = helperRestart();
    nilAfter.after.helperInstanceID = UUID();
    EXPECT_EQ(restartProofFailure(nilAfter), RestartProofError::invalidInstance);
}

TEST(HardwareServiceRestartProofTests, ExactlyTheNamedServiceMustChange) {
    EXPECT_EQ(restartProofFailure(helperRestart()), std::nullopt);

    // Putting the helper back to 1 and changing the guardian from 2 to 4 describes a guardian
    // restart. The same snapshots are refused under the helper kind and accepted once the kind is
    // guardian.
    auto guardianOnly = helperRestart();
    guardianOnly.after.helperInstanceID = fixedUUID(1);
    guardianOnly.after.guardianInstanceID = fixedUUID(4);
    EXPECT_EQ(restartProofFailure(guardianOnly), RestartProofError::wrongServiceChanged);
    guardianOnly.kind = RestartKind::guardian;
    EXPECT_EQ(restartProofFailure(guardianOnly), std::nullopt);

    // The named service did change here, but the other one changed too, which is enough for a
    // refusal.
    auto both = helperRestart();
    both.after.guardianInstanceID = fixedUUID(4);
    EXPECT_EQ(restartProofFailure(both), RestartProofError::wrongServiceChanged);

    auto neither = helperRestart();
    neither.after.helperInstanceID = fixedUUID(1);
    EXPECT_EQ(restartProofFailure(neither), RestartProofError::wrongServiceChanged);
}

TEST(HardwareServiceRestartProofTests, CanonicalDocumentAndDigest) {
    auto proof = helperRestart();
    const std::string document = stringFromBytes(RestartPolicy::encode(proof));
    // The full text is compared because key order, spacing and the date format all feed the
    // digest; a change to any of them would alter the digests of existing proofs.
    EXPECT_EQ(document, R"({
  "after" : {
    "guardianBuild" : "7",
    "guardianInstanceID" : "02020202-0202-0202-0202-020202020202",
    "guardianProtocolVersion" : 5,
    "helperBuild" : "19",
    "helperInstanceID" : "03030303-0303-0303-0303-030303030303",
    "helperProtocolVersion" : 9,
    "observedAt" : "2026-03-01T08:01:00Z"
  },
  "before" : {
    "guardianBuild" : "7",
    "guardianInstanceID" : "02020202-0202-0202-0202-020202020202",
    "guardianProtocolVersion" : 5,
    "helperBuild" : "19",
    "helperInstanceID" : "01010101-0101-0101-0101-010101010101",
    "helperProtocolVersion" : 9,
    "observedAt" : "2026-03-01T08:00:00Z"
  },
  "kind" : "helper",
  "schemaVersion" : 1
})");
    EXPECT_EQ(decodeJSON<HardwareServiceRestartProof>(document, CodingOptions{DateCodingStrategy::iso8601}), proof);

    const std::string digest = RestartPolicy::digest(proof);
    // 64 hexadecimal characters stand for 32 bytes.
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(RestartPolicy::digest(proof), digest);
    // Dates are written in whole seconds, so 0.4 s disappears from the document and the digest
    // stays the same, while a full second changes it. The interval is still 59 s in that second
    // case, so the proof remains valid.
    auto fraction = proof;
    fraction.before.observedAt = kRestartAt + 0.4;
    EXPECT_EQ(RestartPolicy::digest(fraction), digest);
    auto secondLater = proof;
    secondLater.before.observedAt = kRestartAt + 1;
    EXPECT_NE(RestartPolicy::digest(secondLater), digest);

    auto invalid = proof;
    // The guardian identifier did not change, so the proof contradicts its new kind.
    invalid.kind = RestartKind::guardian;
    EXPECT_EQ(refusal<RestartProofError>([&] { RestartPolicy::digest(invalid); }), RestartProofError::wrongServiceChanged);
}

}  // namespace
}  // namespace zolvat

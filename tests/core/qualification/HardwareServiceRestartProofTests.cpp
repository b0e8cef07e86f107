#include "core/qualification/HardwareServiceRestartProof.hpp"

#include <gtest/gtest.h>

#include "tests/core/qualification/QualificationFixtures.hpp"

namespace zolvat {
namespace {

using testing::fixedUUID;
using testing::refusal;
using testing::releaseSnapshot;
using E = HardwareServiceRestartProofError;
using Kind = HardwareServiceRestartKind;
namespace Policy = HardwareServiceRestartProofPolicy;

const Date kAt = testing::qualificationEpoch();

// The helper restarted 60 s after the first snapshot; the guardian kept running.
HardwareServiceRestartProof helperRestart() {
    return {1, Kind::helper, releaseSnapshot(kAt, fixedUUID(1), fixedUUID(2)),
            releaseSnapshot(kAt + 60, fixedUUID(3), fixedUUID(2))};
}

std::optional<E> failure(const HardwareServiceRestartProof& proof) {
    return refusal<E>([&] { Policy::validate(proof); });
}

TEST(HardwareServiceRestartProofTests, TimelineBounds) {
    struct Case {
        double interval;
        std::optional<E> expected;
    };
    for (const Case& c : {Case{120, std::nullopt}, Case{0.001, std::nullopt}, Case{120.001, E::invalidTimeline},
                          Case{0, E::invalidTimeline}, Case{-5, E::invalidTimeline},
                          Case{std::nan(""), E::invalidTimeline}}) {
        auto proof = helperRestart();
        proof.after.observedAt = kAt + c.interval;
        EXPECT_EQ(failure(proof), c.expected) << c.interval;
    }
}

TEST(HardwareServiceRestartProofTests, RulesRunInOrder) {
    auto wrongSchema = helperRestart();
    wrongSchema.schemaVersion = 2;
    wrongSchema.after.observedAt = kAt;  // also a broken timeline
    EXPECT_EQ(failure(wrongSchema), E::unsupportedSchema);

    auto releaseFirst = helperRestart();
    releaseFirst.before.guardianBuild = "8";
    releaseFirst.after.helperInstanceID = UUID();
    EXPECT_EQ(failure(releaseFirst), E::invalidRelease);

    auto nilAfter = helperRestart();
    nilAfter.after.helperInstanceID = UUID();
    EXPECT_EQ(failure(nilAfter), E::invalidInstance);
}

TEST(HardwareServiceRestartProofTests, ExactlyTheNamedServiceMustChange) {
    EXPECT_EQ(failure(helperRestart()), std::nullopt);

    auto guardianOnly = helperRestart();
    guardianOnly.after.helperInstanceID = fixedUUID(1);
    guardianOnly.after.guardianInstanceID = fixedUUID(4);
    EXPECT_EQ(failure(guardianOnly), E::wrongServiceChanged);
    guardianOnly.kind = Kind::guardian;
    EXPECT_EQ(failure(guardianOnly), std::nullopt);

    auto both = helperRestart();
    both.after.guardianInstanceID = fixedUUID(4);
    EXPECT_EQ(failure(both), E::wrongServiceChanged);

    auto neither = helperRestart();
    neither.after.helperInstanceID = fixedUUID(1);
    EXPECT_EQ(failure(neither), E::wrongServiceChanged);
}

TEST(HardwareServiceRestartProofTests, CanonicalDocumentAndDigest) {
    auto proof = helperRestart();
    const std::string document = stringFromBytes(Policy::encode(proof));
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

    const std::string digest = Policy::digest(proof);
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(Policy::digest(proof), digest);
    auto fraction = proof;
    fraction.before.observedAt = kAt + 0.4;
    EXPECT_EQ(Policy::digest(fraction), digest);
    auto secondLater = proof;
    secondLater.before.observedAt = kAt + 1;
    EXPECT_NE(Policy::digest(secondLater), digest);

    auto invalid = proof;
    invalid.kind = Kind::guardian;
    EXPECT_EQ(refusal<E>([&] { Policy::digest(invalid); }), E::wrongServiceChanged);
}

}  // namespace
}  // namespace zolvat

/*
 * Tests the proof that the services were observed shortly before a sleep and shortly after the
 * wake. Validation goes through schema, timing, then the snapshots, and the tests break two rules
 * at once to pin down that order. Continuity is worked out from the instance identifiers and does
 * not decide validity, so a relaunch during sleep is a finding and not a fault. The document and
 * digest ignore fractions of a second.
 */
#include "core/qualification/HardwareSleepWakeProof.hpp"

#include <gtest/gtest.h>

#include "tests/core/qualification/QualificationFixtures.hpp"

namespace zolvat {
namespace {

using testing::fixedUUID;
using testing::refusal;
using testing::releaseSnapshot;
using SleepWakeError = HardwareSleepWakeProofError;
using SleepWakeContinuity = HardwareSleepWakeServiceContinuity;
namespace SleepWakePolicy = HardwareSleepWakeProofPolicy;

const Date kSleep = testing::qualificationEpoch();
const Date kWake = kSleep + 3600;

// Both snapshots lie 10 s outside the sleep, well within the 30 s allowed on each side.
HardwareSleepWakeProof overnight() {
    return {1, kSleep, kWake, releaseSnapshot(kSleep - 10, fixedUUID(1), fixedUUID(2)),
            releaseSnapshot(kWake + 10, fixedUUID(1), fixedUUID(2))};
}

std::optional<SleepWakeError> sleepWakeFailure(const HardwareSleepWakeProof& proof) {
    return refusal<SleepWakeError>([&] { SleepWakePolicy::validate(proof); });
}

TEST(HardwareSleepWakeProofTests, TimelineAndStalenessBounds) {
    struct Case {
        double beforeLead;  // seconds the before snapshot precedes the sleep
        double sleep;       // seconds asleep
        double afterLag;    // seconds the after snapshot follows the wake
        std::optional<SleepWakeError> expected;
    };
    // A sleep must last more than 0 s and at most 604,800 s, which is seven days. Lead and lag may
    // each be 0 to 30 s, limits included. A snapshot on the wrong side of its event is a timeline
    // fault, while one too far away is stale evidence.
    for (const Case& c : {
             Case{0, 3600, 0, std::nullopt},
             Case{30, 604'800, 30, std::nullopt},
             Case{-1, 3600, 0, SleepWakeError::invalidTimeline},
             Case{0, 0, 0, SleepWakeError::invalidTimeline},
             Case{0, 604'801, 0, SleepWakeError::invalidTimeline},
             Case{0, 3600, -1, SleepWakeError::invalidTimeline},
             Case{30.5, 3600, 0, SleepWakeError::staleBeforeEvidence},
             Case{0, 3600, 31, SleepWakeError::staleAfterEvidence},
         }) {
        auto proof = overnight();
        // The wake time has to be set first, because the after snapshot is placed relative to it.
        proof.didWakeAt = kSleep + c.sleep;
        proof.before.observedAt = kSleep - c.beforeLead;
        proof.after.observedAt = proof.didWakeAt + c.afterLag;
        EXPECT_EQ(sleepWakeFailure(proof), c.expected) << c.beforeLead << " " << c.sleep << " " << c.afterLag;
    }
    auto nan = overnight();
    nan.willSleepAt = Date(std::nan(""));
    EXPECT_EQ(sleepWakeFailure(nan), SleepWakeError::invalidTimeline);
}

TEST(HardwareSleepWakeProofTests, TimingComesBeforeReleaseAndBeforeSnapshotBeforeAfter) {
    auto schema = overnight();
    schema.schemaVersion = 2;
    EXPECT_EQ(sleepWakeFailure(schema), SleepWakeError::unsupportedSchema);
    // The digest runs the same validation, so it reports the same refusal.
    EXPECT_EQ(refusal<SleepWakeError>([&] { SleepWakePolicy::digest(schema); }), SleepWakeError::unsupportedSchema);

    auto staleAndWrongBuild = overnight();
    // A lead of 40 s is stale, and this is reported although the after snapshot also names a wrong
    // build.
    staleAndWrongBuild.before.observedAt = kSleep - 40;
    staleAndWrongBuild.after.guardianBuild = "8";
    EXPECT_EQ(sleepWakeFailure(staleAndWrongBuild), SleepWakeError::staleBeforeEvidence);

    auto nilThenWrongBuild = overnight();
    // The nil identifier in the before snapshot is found before the wrong build in the after
    // snapshot.
    nilThenWrongBuild.before.helperInstanceID = UUID();
    nilThenWrongBuild.after.helperBuild = "18";
    EXPECT_EQ(sleepWakeFailure(nilThenWrongBuild), SleepWakeError::invalidInstance);
}

TEST(HardwareSleepWakeProofTests, ContinuityFollowsInstanceIdentifiers) {
    auto proof = overnight();
    EXPECT_EQ(proof.continuity(), SleepWakeContinuity::unchanged);
    // The edits build on each other: first the guardian differs, then both services, and finally
    // the guardian goes back to 2 so that only the helper differs.
    proof.after.guardianInstanceID = fixedUUID(3);
    EXPECT_EQ(proof.continuity(), SleepWakeContinuity::guardianRelaunched);
    EXPECT_EQ(sleepWakeFailure(proof), std::nullopt);
    proof.after.helperInstanceID = fixedUUID(4);
    EXPECT_EQ(proof.continuity(), SleepWakeContinuity::suiteRelaunched);
    proof.after.guardianInstanceID = fixedUUID(2);
    EXPECT_EQ(proof.continuity(), SleepWakeContinuity::helperRelaunched);
}

TEST(HardwareSleepWakeProofTests, DocumentDropsSubSecondsAndDigestIsLowerHex) {
    auto proof = overnight();
    const std::string document = stringFromBytes(SleepWakePolicy::encode(proof));
    EXPECT_EQ(document.substr(0, 12), "{\n  \"after\" ");
    EXPECT_NE(document.find("\"didWakeAt\" : \"2026-03-01T09:00:00Z\",\n  \"schemaVersion\" : 1,\n  "
                            "\"willSleepAt\" : \"2026-03-01T08:00:00Z\"\n}"),
              std::string::npos);
    // Continuity can be derived from the two snapshots, so it is not written to the document.
    EXPECT_EQ(document.find("continuity"), std::string::npos);

    auto shifted = proof;
    // The two proofs are unequal in memory, but both wake times are written as 09:00:00, so they
    // share one digest.
    shifted.didWakeAt = kWake + 0.25;
    EXPECT_NE(shifted, proof);
    const std::string digest = SleepWakePolicy::digest(proof);
    EXPECT_EQ(SleepWakePolicy::digest(shifted), digest);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(digest.size(), 64u);
}

}  // namespace
}  // namespace zolvat

/*
 * Covers the record of which helper and guardian instances were running at a moment. Snapshots are
 * checked in pairs for a wrong release or a nil identifier, and compared by instance identifier to
 * tell whether a service was relaunched. The tests copy a good snapshot and alter single fields,
 * so the order in which faults are reported becomes visible.
 */
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"

#include <gtest/gtest.h>

#include "tests/core/qualification/QualificationFixtures.hpp"

namespace zolvat {
namespace {

using testing::fixedUUID;
using testing::releaseSnapshot;
using Fault = HardwareServiceSnapshotFault;

const Date kInstanceAt = testing::qualificationEpoch();

TEST(HardwareServiceInstanceSnapshotTests, InstanceIdentifiersAreFreshAndNeverNil) {
    const UUID& nil = HardwareServiceInstanceIdentity::nilInstanceID();
    EXPECT_EQ(nil.uuidString(), "00000000-0000-0000-0000-000000000000");
    // Compares addresses, not values: both accessors must refer to the same object.
    EXPECT_EQ(&HardwareServiceInstanceIdentity::invalid(), &nil);
    UUID first = HardwareServiceInstanceIdentity::makeInstanceID();
    UUID second = HardwareServiceInstanceIdentity::makeInstanceID();
    EXPECT_NE(first, nil);
    EXPECT_NE(first, second);
}

TEST(HardwareServiceInstanceSnapshotTests, ReleaseRuleComesBeforeInstanceRuleAndFirstSnapshotBeforeSecond) {
    const auto good = releaseSnapshot(kInstanceAt, fixedUUID(1), fixedUUID(2));
    auto trailingSpace = good;
    // Builds are matched exactly, without trimming, so a trailing space already makes it another
    // release.
    trailingSpace.helperBuild = "19 ";
    auto nilGuardian = good;
    nilGuardian.guardianInstanceID = UUID();
    // Copied from nilGuardian, so this snapshot breaks the instance rule and the release rule at
    // once.
    auto both = nilGuardian;
    both.guardianBuild = "8";
    auto oldProtocol = good;
    oldProtocol.guardianProtocolVersion = 4;

    EXPECT_EQ(firstSnapshotFault(good, good), std::nullopt);
    EXPECT_EQ(firstSnapshotFault(trailingSpace, good), Fault::invalidRelease);
    EXPECT_EQ(firstSnapshotFault(oldProtocol, good), Fault::invalidRelease);
    EXPECT_EQ(firstSnapshotFault(good, nilGuardian), Fault::invalidInstance);
    EXPECT_EQ(firstSnapshotFault(both, good), Fault::invalidRelease);
    // The first snapshot is judged completely before the second. Its nil identifier therefore wins
    // over the wrong build in the second, although within one snapshot the release rule comes
    // first.
    EXPECT_EQ(firstSnapshotFault(nilGuardian, trailingSpace), Fault::invalidInstance);
}

TEST(HardwareServiceInstanceSnapshotTests, OnlyInstanceIdentifiersTellAChange) {
    const auto before = releaseSnapshot(kInstanceAt, fixedUUID(1), fixedUUID(2));
    auto rebuilt = before;
    // A different build under the same identifier is not a relaunch; the release check is what
    // deals with builds.
    rebuilt.helperBuild = "20";
    EXPECT_FALSE(helperChanged(before, rebuilt));
    EXPECT_FALSE(guardianChanged(before, rebuilt));
    auto relaunched = before;
    relaunched.guardianInstanceID = fixedUUID(3);
    EXPECT_FALSE(helperChanged(before, relaunched));
    EXPECT_TRUE(guardianChanged(before, relaunched));
}

TEST(HardwareServiceInstanceSnapshotTests, JSONKeepsDeclarationOrderAndDecodesANilIdentifier) {
    // Decoding accepts a nil identifier and leaves it to hasInstanceIdentities to report it, so a
    // snapshot that was read successfully may still lack an identity.
    auto snapshot = releaseSnapshot(kInstanceAt, fixedUUID(0xab), UUID());
    CodingOptions iso{DateCodingStrategy::iso8601};
    std::string json = encodeJSON(snapshot, iso);
    EXPECT_EQ(json,
              "{\"observedAt\":\"2026-03-01T08:00:00Z\",\"helperProtocolVersion\":9,\"helperBuild\":\"19\","
              "\"helperInstanceID\":\"ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB\",\"guardianProtocolVersion\":5,"
              "\"guardianBuild\":\"7\",\"guardianInstanceID\":\"00000000-0000-0000-0000-000000000000\"}");
    auto decoded = decodeJSON<HardwareServiceInstanceSnapshot>(json, iso);
    EXPECT_EQ(decoded, snapshot);
    EXPECT_FALSE(decoded.hasInstanceIdentities());
}

}  // namespace
}  // namespace zolvat

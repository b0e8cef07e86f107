/*
 * Checks how a requirement on a peer process is made from the signed file on disk and then applied
 * to a running peer. The fake identity service answers by path with either signing information or
 * an error, so no real signature is needed. The first test covers matching, the second the answers
 * from which no requirement may be made.
 */
#include "core/helper/PrivilegedPeerRequirementFactory.hpp"

#include <gtest/gtest.h>

#include "tests/support/FakeCodeIdentityService.hpp"

namespace zolvat {
namespace {

using platform::CodeSigningInformation;

// By default this gives information that passes; each argument spoils one property. The hash is
// filled with 0xAB, so two results of equal size have equal hashes.
CodeSigningInformation requirementSignedAs(std::string identifier, std::size_t hashSize = 32, bool certificate = true,
                                std::string team = "K7QZ4WX2PM") {
    CodeSigningInformation information{std::move(identifier), std::move(team), Bytes(hashSize, 0xAB), {}, std::nullopt};
    if (certificate) information.certificates.push_back(Bytes{1, 2, 3});
    return information;
}

TEST(PrivilegedPeerRequirementFactoryTests, PinsTheSignedFileOnDisk) {
    testing::FakeCodeIdentityService identity;
    const std::filesystem::path helper = "/b/Zolvat.app/Contents/Resources/ZolvatHardwareHelper";
    identity.staticCode[helper] = requirementSignedAs("com.mervadon.zolvat.hardware-helper");
    auto requirement =
        PrivilegedPeerRequirementFactory::exactEmbeddedPeer(identity, helper, "com.mervadon.zolvat.hardware-helper");
    EXPECT_EQ(requirement.codeDirectoryHash, Bytes(32, 0xAB));

    CodeSigningInformation self = requirementSignedAs("com.mervadon.zolvat");
    // The second argument describes the calling program, whose team the peer must share; its
    // identifier may differ from the peer's.
    EXPECT_TRUE(requirement.isSatisfiedBy(requirementSignedAs("com.mervadon.zolvat.hardware-helper"), self));
    // Another build, another identifier or another team does not pass.
    auto rebuilt = requirementSignedAs("com.mervadon.zolvat.hardware-helper");
    rebuilt.codeDirectoryHash[0] = 0;
    EXPECT_FALSE(requirement.isSatisfiedBy(rebuilt, self));
    EXPECT_FALSE(requirement.isSatisfiedBy(requirementSignedAs("com.mervadon.zolvat.fan-guardian"), self));
    EXPECT_FALSE(requirement.isSatisfiedBy(requirementSignedAs("com.mervadon.zolvat.hardware-helper", 32, true, "OTHERTEAM1"), self));
    // Both teams are empty and therefore equal, yet this does not pass: two programs without a
    // team do not count as belonging together.
    EXPECT_FALSE(requirement.isSatisfiedBy(requirementSignedAs("com.mervadon.zolvat.hardware-helper", 32, true, ""),
                                           requirementSignedAs("com.mervadon.zolvat", 32, true, "")));
}

// Whatever the cause, the caller sees one error case, so it cannot tell an unsigned file from a
// missing one.
TEST(PrivilegedPeerRequirementFactoryTests, UnverifiableExecutablesGiveNoHash) {
    testing::FakeCodeIdentityService identity;
    struct Case {
        const char* name;
        testing::FakeCodeIdentityService::Answer answer;
    };
    const Case cases[] = {
        {"unsigned", platform::CodeIdentityError::Case::codeInvalid},
        {"missing", platform::CodeIdentityError::Case::codeUnavailable},
        {"no certificate", requirementSignedAs("x", 32, false)},
        {"no team", requirementSignedAs("x", 32, true, "")},
        {"19-byte hash", requirementSignedAs("x", 19)},
        {"65-byte hash", requirementSignedAs("x", 65)},
    };
    for (const auto& c : cases) {
        // Each row replaces the answer for the same path, so rows do not affect each other.
        identity.staticCode["/peer"] = c.answer;
        try {
            PrivilegedPeerRequirementFactory::exactEmbeddedPeer(identity, "/peer", "x");
            ADD_FAILURE() << c.name;
        } catch (const PrivilegedPeerRequirementError& error) {
            EXPECT_EQ(error.kind(), PrivilegedPeerRequirementError::Case::unavailableVerifiedCodeDirectoryHash);
        }
    }
    // 64 bytes is accepted where 65 was refused, which fixes the upper limit of the hash size.
    identity.staticCode["/peer"] = requirementSignedAs("x", 64);
    EXPECT_TRUE(PrivilegedPeerRequirementFactory::verifiedCodeDirectoryHash(identity, "/peer"));
}

}  // namespace
}  // namespace zolvat

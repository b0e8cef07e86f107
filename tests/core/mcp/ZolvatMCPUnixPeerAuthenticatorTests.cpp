/*
 * Runs the peer authenticator against a fake code identity service, which holds a token for the
 * connected process, the signature of the expected executable on disk and the signature of the
 * running process. The fixture fills the fake with a matching set, and each failing case spoils
 * one part of it and names the error that must result. The fake also records its calls, which
 * fixes the order of the lookups. Further tests check the limits on a fingerprint and the rules
 * for comparing two of them.
 */
#include "core/mcp/ZolvatMCPUnixPeerAuthenticator.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "tests/support/FakeCodeIdentityService.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using PeerAuthenticationCase = ZolvatMCPUnixPeerAuthenticationError::Case;
using platform::CodeIdentityError;
using platform::CodeSigningInformation;

const std::filesystem::path kTool = "/b/Zolvat.app/Contents/Resources/zolvat-mcp";
constexpr std::string_view kPeerAuthenticationIdentifier = "com.mervadon.zolvat.mcp";

// The defaults give a complete signature with a team, a 32-byte hash and one certificate. Calls
// with equal arguments give equal values, so a static and a live signature built this way match.
CodeSigningInformation peerSignedAs(std::string identifier, std::string team = "K7QZ4WX2PM", Bytes hash = Bytes(32, 7)) {
    return CodeSigningInformation{std::move(identifier), std::move(team), std::move(hash), {Bytes{1, 2, 3}}, std::nullopt};
}

class ZolvatMCPUnixPeerAuthenticatorTests : public ::testing::Test {
protected:
    void SetUp() override {
        // The token carries the effective user of the test process, so the user check passes; 4242
        // is also the key under which the live signature is found.
        identity.token = platform::PeerAuditToken{4242, ::geteuid(), ::getegid(), 99};
        identity.staticCode[kTool] = peerSignedAs(std::string(kPeerAuthenticationIdentifier));
        identity.liveCode[4242] = peerSignedAs(std::string(kPeerAuthenticationIdentifier));
    }

    // nullopt means the peer was accepted. The descriptor is never opened here: the fake supplies
    // the token, so 5 merely has to be non-negative.
    std::optional<PeerAuthenticationCase> authenticate(int descriptor = 5) const {
        return testing::thrownCase<ZolvatMCPUnixPeerAuthenticationError>([&] {
            authenticator.authenticate(descriptor, kTool, kPeerAuthenticationIdentifier);
        });
    }

    // Must stay ahead of the authenticator, which is built from it. SetUp and the tests change
    // this object after that construction and expect the authenticator to see the changes.
    testing::FakeCodeIdentityService identity;
    ZolvatMCPUnixPeerAuthenticator authenticator{identity};
};

TEST_F(ZolvatMCPUnixPeerAuthenticatorTests, TheExpectedBuildRunningForThisUserPasses) {
    EXPECT_EQ(authenticate(), std::nullopt);
    // The user is checked between the token and static lookups, so a peer of another user is
    // turned away before any signature is read.
    EXPECT_EQ(identity.calls, (std::vector<std::string>{"token", "static " + kTool.string(), "live 4242"}));
}

TEST_F(ZolvatMCPUnixPeerAuthenticatorTests, EachFailureIsTheFirstBrokenCheck) {
    struct Row {
        const char* name;
        std::function<void(testing::FakeCodeIdentityService&)> change;
        PeerAuthenticationCase expected;
    };
    // Rows with more than one fault pin the order of the checks: the altered executable also has
    // no live signature, yet the expected executable must be the one reported.
    std::vector<Row> rows = {
        {"no token", [](auto& s) { s.token.reset(); }, PeerAuthenticationCase::peerTokenUnavailable},
        // The other checks would fail too; the user is looked at first.
        {"other user", [](auto& s) {
             s.token->userID = ::geteuid() + 1;
             s.staticCode.clear();
             s.liveCode.clear();
         }, PeerAuthenticationCase::wrongUser},
        {"expected executable missing", [](auto& s) { s.staticCode.clear(); }, PeerAuthenticationCase::expectedExecutableInvalid},
        {"expected executable altered", [](auto& s) {
             s.staticCode[kTool] = CodeIdentityError::Case::codeInvalid;
             s.liveCode.clear();
         }, PeerAuthenticationCase::expectedExecutableInvalid},
        {"expected executable without certificates", [](auto& s) {
             // The identifier, team and hash remain valid, so only the empty certificate list can
             // cause this refusal.
             std::get<CodeSigningInformation>(s.staticCode[kTool]).certificates.clear();
         }, PeerAuthenticationCase::expectedExecutableInvalid},
        {"peer gone", [](auto& s) { s.liveCode.clear(); }, PeerAuthenticationCase::livePeerUnavailable},
        {"peer unsigned", [](auto& s) { s.liveCode[4242] = CodeIdentityError::Case::codeInvalid; },
         PeerAuthenticationCase::livePeerInvalid},
        {"peer without team", [](auto& s) { s.liveCode[4242] = peerSignedAs(std::string(kPeerAuthenticationIdentifier), ""); },
         PeerAuthenticationCase::livePeerInvalid},
        {"peer of another identifier", [](auto& s) { s.liveCode[4242] = peerSignedAs("com.mervadon.zolvat"); },
         PeerAuthenticationCase::fingerprintMismatch},
        {"peer of another team", [](auto& s) { s.liveCode[4242] = peerSignedAs(std::string(kPeerAuthenticationIdentifier), "AAAAAAAAAA"); },
         PeerAuthenticationCase::fingerprintMismatch},
        {"peer of another build", [](auto& s) {
             // Identifier and team still agree; only the hash differs, as it would for another
             // build signed by the same team.
             s.liveCode[4242] = peerSignedAs(std::string(kPeerAuthenticationIdentifier), "K7QZ4WX2PM", Bytes(32, 8));
         }, PeerAuthenticationCase::fingerprintMismatch},
        {"expected executable of another identifier", [](auto& s) {
             // Both sides match each other, which is not enough: they must also carry the
             // identifier the caller asked for.
             s.staticCode[kTool] = peerSignedAs("com.mervadon.zolvat");
             s.liveCode[4242] = peerSignedAs("com.mervadon.zolvat");
         }, PeerAuthenticationCase::fingerprintMismatch},
    };
    for (const auto& row : rows) {
        // Each row starts from the fixture's state. It is copied back into the same object because
        // the authenticator goes on using that object.
        testing::FakeCodeIdentityService saved = identity;
        row.change(identity);
        EXPECT_EQ(authenticate(), row.expected) << row.name;
        identity = saved;
    }
    // Clearing the record lets the last check show that a negative descriptor is refused before
    // the service is asked anything.
    identity.calls.clear();
    EXPECT_EQ(authenticate(-1), PeerAuthenticationCase::invalidSocket);
    EXPECT_TRUE(identity.calls.empty());
}

TEST(ZolvatMCPSignedPeerFingerprintTests, HashSizeAndPiecesBoundTheFingerprint) {
    for (std::size_t size : {20u, 32u, 64u}) {
        EXPECT_TRUE(ZolvatMCPSignedPeerFingerprint::make(peerSignedAs("a", "t", Bytes(size, 1)))) << size;
    }
    // 19 and 65 lie just outside the accepted sizes of 20 and 64, and 0 stands for a missing hash.
    for (std::size_t size : {0u, 19u, 65u}) {
        EXPECT_FALSE(ZolvatMCPSignedPeerFingerprint::make(peerSignedAs("a", "t", Bytes(size, 1)))) << size;
    }
    EXPECT_FALSE(ZolvatMCPSignedPeerFingerprint::make(peerSignedAs("", "t")));
    EXPECT_FALSE(ZolvatMCPSignedPeerFingerprint::make(peerSignedAs("a", "")));
}

TEST(ZolvatMCPSignedPeerFingerprintTests, MatcherNeedsTheIdentifierOnBothAndEqualTeamAndHash) {
    ZolvatMCPSignedPeerFingerprint expected{"id", "team", Bytes(32, 1)};
    EXPECT_TRUE(ZolvatMCPSignedPeerFingerprintMatcher::matches(expected, expected, "id"));
    EXPECT_FALSE(ZolvatMCPSignedPeerFingerprintMatcher::matches(expected, expected, "other"));
    // These values are built directly, without make, which would refuse them. Each is compared
    // with itself, so the refusal comes from the empty piece and not from a difference.
    ZolvatMCPSignedPeerFingerprint empty{"", "team", Bytes(32, 1)};
    EXPECT_FALSE(ZolvatMCPSignedPeerFingerprintMatcher::matches(empty, empty, ""));
    ZolvatMCPSignedPeerFingerprint noTeam{"id", "", Bytes(32, 1)};
    EXPECT_FALSE(ZolvatMCPSignedPeerFingerprintMatcher::matches(noTeam, noTeam, "id"));
    ZolvatMCPSignedPeerFingerprint noHash{"id", "team", Bytes{}};
    EXPECT_FALSE(ZolvatMCPSignedPeerFingerprintMatcher::matches(noHash, noHash, "id"));
}

}  // namespace
}  // namespace zolvat

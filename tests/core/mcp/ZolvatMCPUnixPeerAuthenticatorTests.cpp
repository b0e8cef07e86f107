#include "core/mcp/ZolvatMCPUnixPeerAuthenticator.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "tests/support/FakeCodeIdentityService.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Case = ZolvatMCPUnixPeerAuthenticationError::Case;
using platform::CodeIdentityError;
using platform::CodeSigningInformation;

const std::filesystem::path kTool = "/b/Zolvat.app/Contents/Resources/zolvat-mcp";
constexpr std::string_view kIdentifier = "com.mervadon.zolvat.mcp";

CodeSigningInformation signedAs(std::string identifier, std::string team = "K7QZ4WX2PM", Bytes hash = Bytes(32, 7)) {
    return CodeSigningInformation{std::move(identifier), std::move(team), std::move(hash), {Bytes{1, 2, 3}}};
}

class ZolvatMCPUnixPeerAuthenticatorTests : public ::testing::Test {
protected:
    void SetUp() override {
        identity.token = platform::PeerAuditToken{4242, ::geteuid(), ::getegid(), 99};
        identity.staticCode[kTool] = signedAs(std::string(kIdentifier));
        identity.liveCode[4242] = signedAs(std::string(kIdentifier));
    }

    std::optional<Case> authenticate(int descriptor = 5) const {
        return testing::thrownCase<ZolvatMCPUnixPeerAuthenticationError>([&] {
            authenticator.authenticate(descriptor, kTool, kIdentifier);
        });
    }

    testing::FakeCodeIdentityService identity;
    ZolvatMCPUnixPeerAuthenticator authenticator{identity};
};

TEST_F(ZolvatMCPUnixPeerAuthenticatorTests, TheExpectedBuildRunningForThisUserPasses) {
    EXPECT_EQ(authenticate(), std::nullopt);
    EXPECT_EQ(identity.calls, (std::vector<std::string>{"token", "static " + kTool.string(), "live 4242"}));
}

TEST_F(ZolvatMCPUnixPeerAuthenticatorTests, EachFailureIsTheFirstBrokenCheck) {
    struct Row {
        const char* name;
        std::function<void(testing::FakeCodeIdentityService&)> change;
        Case expected;
    };
    std::vector<Row> rows = {
        {"no token", [](auto& s) { s.token.reset(); }, Case::peerTokenUnavailable},
        // The other checks would fail too; the user is looked at first.
        {"other user", [](auto& s) {
             s.token->userID = ::geteuid() + 1;
             s.staticCode.clear();
             s.liveCode.clear();
         }, Case::wrongUser},
        {"expected executable missing", [](auto& s) { s.staticCode.clear(); }, Case::expectedExecutableInvalid},
        {"expected executable altered", [](auto& s) {
             s.staticCode[kTool] = CodeIdentityError::Case::codeInvalid;
             s.liveCode.clear();
         }, Case::expectedExecutableInvalid},
        {"expected executable without certificates", [](auto& s) {
             std::get<CodeSigningInformation>(s.staticCode[kTool]).certificates.clear();
         }, Case::expectedExecutableInvalid},
        {"peer gone", [](auto& s) { s.liveCode.clear(); }, Case::livePeerUnavailable},
        {"peer unsigned", [](auto& s) { s.liveCode[4242] = CodeIdentityError::Case::codeInvalid; },
         Case::livePeerInvalid},
        {"peer without team", [](auto& s) { s.liveCode[4242] = signedAs(std::string(kIdentifier), ""); },
         Case::livePeerInvalid},
        {"peer of another identifier", [](auto& s) { s.liveCode[4242] = signedAs("com.mervadon.zolvat"); },
         Case::fingerprintMismatch},
        {"peer of another team", [](auto& s) { s.liveCode[4242] = signedAs(std::string(kIdentifier), "AAAAAAAAAA"); },
         Case::fingerprintMismatch},
        {"peer of another build", [](auto& s) {
             s.liveCode[4242] = signedAs(std::string(kIdentifier), "K7QZ4WX2PM", Bytes(32, 8));
         }, Case::fingerprintMismatch},
        {"expected executable of another identifier", [](auto& s) {
             s.staticCode[kTool] = signedAs("com.mervadon.zolvat");
             s.liveCode[4242] = signedAs("com.mervadon.zolvat");
         }, Case::fingerprintMismatch},
    };
    for (const auto& row : rows) {
        testing::FakeCodeIdentityService saved = identity;
        row.change(identity);
        EXPECT_EQ(authenticate(), row.expected) << row.name;
        identity = saved;
    }
    identity.calls.clear();
    EXPECT_EQ(authenticate(-1), Case::invalidSocket);
    EXPECT_TRUE(identity.calls.empty());
}

TEST(ZolvatMCPSignedPeerFingerprintTests, HashSizeAndPiecesBoundTheFingerprint) {
    for (std::size_t size : {20u, 32u, 64u}) {
        EXPECT_TRUE(ZolvatMCPSignedPeerFingerprint::make(signedAs("a", "t", Bytes(size, 1)))) << size;
    }
    for (std::size_t size : {0u, 19u, 65u}) {
        EXPECT_FALSE(ZolvatMCPSignedPeerFingerprint::make(signedAs("a", "t", Bytes(size, 1)))) << size;
    }
    EXPECT_FALSE(ZolvatMCPSignedPeerFingerprint::make(signedAs("", "t")));
    EXPECT_FALSE(ZolvatMCPSignedPeerFingerprint::make(signedAs("a", "")));
}

TEST(ZolvatMCPSignedPeerFingerprintTests, MatcherNeedsTheIdentifierOnBothAndEqualTeamAndHash) {
    ZolvatMCPSignedPeerFingerprint expected{"id", "team", Bytes(32, 1)};
    EXPECT_TRUE(ZolvatMCPSignedPeerFingerprintMatcher::matches(expected, expected, "id"));
    EXPECT_FALSE(ZolvatMCPSignedPeerFingerprintMatcher::matches(expected, expected, "other"));
    ZolvatMCPSignedPeerFingerprint empty{"", "team", Bytes(32, 1)};
    EXPECT_FALSE(ZolvatMCPSignedPeerFingerprintMatcher::matches(empty, empty, ""));
    ZolvatMCPSignedPeerFingerprint noTeam{"id", "", Bytes(32, 1)};
    EXPECT_FALSE(ZolvatMCPSignedPeerFingerprintMatcher::matches(noTeam, noTeam, "id"));
    ZolvatMCPSignedPeerFingerprint noHash{"id", "team", Bytes{}};
    EXPECT_FALSE(ZolvatMCPSignedPeerFingerprintMatcher::matches(noHash, noHash, "id"));
}

}  // namespace
}  // namespace zolvat

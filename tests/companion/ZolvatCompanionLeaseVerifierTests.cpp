/*
 * Tests the verifier that checks the same lease again for packet after packet. A lease that passed
 * once must still have its times and capability checked at every call. Any lease that differs from
 * it, even by one bit of the signature, must be judged on its own signature.
 */
#include "companion/ZolvatCompanionLeaseVerifier.hpp"

#include <gtest/gtest.h>

#include "companion/ZolvatCompanionCryptoError.hpp"
#include "companion/ZolvatCompanionMessage.hpp"
#include "tests/companion/CompanionTestSession.hpp"

namespace zolvat {
namespace {

using testing::cryptoFailure;
using VerifierFailure = ZolvatCompanionCryptoError::Case;
using VerifierCapability = ZolvatCompanionCapability;

class ZolvatCompanionLeaseVerifierTests : public ::testing::Test {
protected:
    std::optional<VerifierFailure> verify(const ZolvatCompanionCapabilityLease& lease, std::int64_t at,
                                  VerifierCapability capability = VerifierCapability::statusReadSummary) {
        return cryptoFailure([&] { verifier.verify(lease, capability, s.phone.id, s.mac.id, at); });
    }

    testing::CompanionTestSession s;
    std::int64_t now = testing::CompanionTestSession::start + 1000;
    // Built from the session's Mac key, so it must stay declared after the session: members are
    // initialized in order of declaration.
    ZolvatCompanionLeaseVerifier verifier{s.mac.signingPublicKey()};
};

TEST_F(ZolvatCompanionLeaseVerifierTests, AVerifiedLeaseStillHasItsTermsCheckedAndNoOtherLeaseRidesOnIt) {
    // The rest of the test depends on this first pass, so a failure here ends it.
    ASSERT_EQ(verify(s.macGrant, now), std::nullopt);
    EXPECT_EQ(verify(s.macGrant, now + 1), std::nullopt);

    // Its terms are looked at for every packet.
    EXPECT_EQ(verify(s.macGrant, testing::CompanionTestSession::start + 600000), VerifierFailure::expired);
    EXPECT_EQ(verify(s.macGrant, now, VerifierCapability::missionRequestNotify), VerifierFailure::capabilityDenied);

    // Any other lease value has its own signature checked, however close to the verified one.
    auto widened = s.macGrant;
    widened.capabilities.push_back(VerifierCapability::missionRequestNotify);
    // Put back in canonical order, so that the widened list is not refused for its form and the
    // signature has to catch it.
    widened.capabilities = ZolvatCompanionCapabilityLease::canonicalOrder({widened.capabilities.begin(), widened.capabilities.end()});
    auto longer = s.macGrant;
    // 600001 ms is still below the longest lease allowed, so the length check does not catch this
    // one.
    longer.expiresAtMilliseconds += 1;
    auto resigned = s.macGrant;
    // All terms stay the same and one bit of the signature changes, so comparing ids or terms
    // alone would let it through.
    resigned.signature.back() ^= 1;
    // Names the Mac as issuer but is signed with the phone's key.
    auto byThePhone = ZolvatCompanionCapabilityLease::issue(s.mac.id, s.phone.id, {VerifierCapability::statusReadSummary},
                                                            s.start, s.start + 600000, Bytes(32, 1), s.phone.signer());
    for (const auto* lease : {&widened, &longer, &resigned, &byThePhone}) {
        EXPECT_NE(verify(*lease, now), std::nullopt);
        EXPECT_NE(verify(*lease, now), std::nullopt);  // a refusal is not remembered as a pass either
    }
    // The verified lease is still good afterwards.
    EXPECT_EQ(verify(s.macGrant, now), std::nullopt);
}

}  // namespace
}  // namespace zolvat

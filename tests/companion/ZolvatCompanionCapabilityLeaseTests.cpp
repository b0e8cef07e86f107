/*
 * Tests how a capability lease is issued and verified, with the Mac as issuer and the phone as
 * holder. Issuing must refuse bad times, nonces and empty grants before a lease exists.
 * Verification is then run on a good lease, at the edges of its time window and on edited copies.
 * The kind of failure matters as much as the refusal, since it shows which check came first: the
 * form and the times are looked at before the signature.
 */
#include "companion/ZolvatCompanionCapabilityLease.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "tests/companion/CompanionTestDevice.hpp"

namespace zolvat {
namespace {

using testing::CompanionTestDevice;
using testing::cryptoFailure;
using LeaseFailure = ZolvatCompanionCryptoError::Case;
using LeaseCapability = ZolvatCompanionCapability;

class ZolvatCompanionCapabilityLeaseTests : public ::testing::Test {
protected:
    CompanionTestDevice mac;
    CompanionTestDevice phone;
    std::int64_t now = 1'750'000'000'000;
    // Leaves out missionRequestNotify, so that a test can ask for a capability the lease does not
    // grant.
    std::set<LeaseCapability> macGrant{LeaseCapability::statusReadSummary, LeaseCapability::missionRequestDisplayWake,
                                  LeaseCapability::missionRequestEmergencyStop};

    ZolvatCompanionCapabilityLease issue(std::int64_t issuedAt, std::int64_t expiresAt, Bytes nonce = Bytes(32, 7)) {
        return ZolvatCompanionCapabilityLease::issue(mac.id, phone.id, macGrant, issuedAt, expiresAt, std::move(nonce),
                                                     mac.signer());
    }
    std::optional<LeaseFailure> verify(const ZolvatCompanionCapabilityLease& lease, std::int64_t at,
                                  LeaseCapability required = LeaseCapability::statusReadSummary) {
        // The holder comes before the issuer here, the reverse of issue(), and the key is the
        // issuer's. cryptoFailure turns a refusal into its case and lets other error types
        // through.
        return cryptoFailure([&] { lease.verify(required, phone.id, mac.id, mac.signingPublicKey(), at); });
    }
};

TEST_F(ZolvatCompanionCapabilityLeaseTests, IssuingChecksItsInputAndOrdersCapabilities) {
    auto lease = issue(now, now + 900000);
    EXPECT_EQ(lease.capabilities, (std::vector{LeaseCapability::missionRequestDisplayWake, LeaseCapability::missionRequestEmergencyStop,
                                               LeaseCapability::statusReadSummary}));
    EXPECT_NE(lease.id, issue(now, now + 1).id);
    auto issuing = [&](std::int64_t issuedAt, std::int64_t expiresAt, Bytes nonce) {
        return cryptoFailure([&] { issue(issuedAt, expiresAt, nonce); });
    };
    // A lease may last at most 900000 ms (15 minutes); this one is a millisecond longer. The next
    // has no duration at all.
    EXPECT_EQ(issuing(now, now + 900001, Bytes(32)), LeaseFailure::invalidLease);
    EXPECT_EQ(issuing(now, now, Bytes(32)), LeaseFailure::invalidLease);
    // The difference of these two times does not fit in 64 signed bits, so the length check must
    // refuse them without being fooled by a wrapped result.
    EXPECT_EQ(issuing(INT64_MIN, INT64_MAX, Bytes(32)), LeaseFailure::invalidLease);
    EXPECT_EQ(issuing(now, now + 10, Bytes(31)), LeaseFailure::invalidLease);
    EXPECT_EQ(issuing(now, now + 10, Bytes(33)), LeaseFailure::invalidLease);
    EXPECT_EQ(cryptoFailure([&] {
                  ZolvatCompanionCapabilityLease::issue(mac.id, phone.id, {}, now, now + 10, Bytes(32), mac.signer());
              }),
              LeaseFailure::invalidLease);
}

TEST_F(ZolvatCompanionCapabilityLeaseTests, VerificationOrder) {
    auto lease = issue(now, now + 600000);
    EXPECT_EQ(verify(lease, now), std::nullopt);
    // The window includes its start and excludes its end: with 600000 ms, offset 599999 passes and
    // 600000 is expired. A time before the start is reported as expired too.
    EXPECT_EQ(verify(lease, now + 599999, LeaseCapability::missionRequestEmergencyStop), std::nullopt);
    EXPECT_EQ(verify(lease, now + 600000), LeaseFailure::expired);
    EXPECT_EQ(verify(lease, now - 1), LeaseFailure::expired);
    EXPECT_EQ(verify(lease, now, LeaseCapability::missionRequestNotify), LeaseFailure::capabilityDenied);
    // Roles exchanged.
    EXPECT_EQ(cryptoFailure([&] { lease.verify(LeaseCapability::statusReadSummary, mac.id, phone.id, mac.signingPublicKey(), now); }),
              LeaseFailure::wrongAudience);

    // Edits a copy without signing it again, so the signature no longer fits any edited term. A
    // failure other than invalidSignature therefore shows that the edited term was checked before
    // the signature.
    auto form = [&](auto edit) {
        auto copy = lease;
        edit(copy);
        return verify(copy, now);
    };
    EXPECT_EQ(form([](auto& l) { l.protocolVersion = 1; }), LeaseFailure::wrongAudience);
    EXPECT_EQ(form([](auto& l) { l.nonce.resize(31); }), LeaseFailure::wrongAudience);
    EXPECT_EQ(form([](auto& l) { l.capabilities.clear(); }), LeaseFailure::wrongAudience);
    // The capability is already in the list, and a repeated entry breaks the canonical form.
    EXPECT_EQ(form([](auto& l) { l.capabilities.push_back(LeaseCapability::statusReadSummary); }), LeaseFailure::wrongAudience);
    // The time asked about still lies inside the window, so what fails is the lease's length, one
    // millisecond over the limit.
    EXPECT_EQ(form([](auto& l) { l.expiresAtMilliseconds = l.issuedAtMilliseconds + 900001; }), LeaseFailure::expired);
    // A new id and a slightly earlier expiry are both well formed, so the signature alone gives
    // them away.
    EXPECT_EQ(form([](auto& l) { l.id = UUID::random(); }), LeaseFailure::invalidSignature);
    EXPECT_EQ(form([](auto& l) { l.expiresAtMilliseconds -= 1; }), LeaseFailure::invalidSignature);
    // Bytes that do not parse as a signature raise CryptoError instead of invalidSignature, and
    // cryptoFailure lets that error through.
    EXPECT_THROW(form([](auto& l) { l.signature = Bytes(70, 0x30); }), CryptoError);

    // A correctly signed list out of canonical order is refused as a form error.
    ZolvatCompanionCapabilityLease phoneLease = ZolvatCompanionCapabilityLease::issue(
        phone.id, mac.id, {LeaseCapability::statusReadSummary, LeaseCapability::missionRequestNotify}, now, now + 1000, Bytes(32),
        phone.signer());
    EXPECT_EQ(phoneLease.capabilities, (std::vector{LeaseCapability::missionRequestNotify, LeaseCapability::statusReadSummary}));
    std::reverse(phoneLease.capabilities.begin(), phoneLease.capabilities.end());
    // The reversed list is signed with the phone's real key, so the signature fits and the order
    // is the one thing left to refuse.
    auto unsignedForm = phoneLease.unsignedForm();
    phoneLease.signature = phone.signingKey.signature(ZolvatCompanionCanonicalJSON::encode(unsignedForm));
    EXPECT_EQ(cryptoFailure([&] {
                  phoneLease.verify(LeaseCapability::statusReadSummary, mac.id, phone.id, phone.signingPublicKey(), now);
              }),
              LeaseFailure::wrongAudience);
}

}  // namespace
}  // namespace zolvat

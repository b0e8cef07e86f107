#include "companion/ZolvatCompanionCapabilityLease.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "tests/companion/CompanionTestDevice.hpp"

namespace zolvat {
namespace {

using testing::CompanionTestDevice;
using testing::cryptoFailure;
using Failure = ZolvatCompanionCryptoError::Case;
using Capability = ZolvatCompanionCapability;

class ZolvatCompanionCapabilityLeaseTests : public ::testing::Test {
protected:
    CompanionTestDevice mac;
    CompanionTestDevice phone;
    std::int64_t now = 1'750'000'000'000;
    std::set<Capability> macGrant{Capability::statusReadSummary, Capability::missionRequestDisplayWake,
                                  Capability::missionRequestEmergencyStop};

    ZolvatCompanionCapabilityLease issue(std::int64_t issuedAt, std::int64_t expiresAt, Bytes nonce = Bytes(32, 7)) {
        return ZolvatCompanionCapabilityLease::issue(mac.id, phone.id, macGrant, issuedAt, expiresAt, std::move(nonce),
                                                     mac.signer());
    }
    std::optional<Failure> verify(const ZolvatCompanionCapabilityLease& lease, std::int64_t at,
                                  Capability required = Capability::statusReadSummary) {
        return cryptoFailure([&] { lease.verify(required, phone.id, mac.id, mac.signingPublicKey(), at); });
    }
};

TEST_F(ZolvatCompanionCapabilityLeaseTests, IssuingChecksItsInputAndOrdersCapabilities) {
    auto lease = issue(now, now + 900000);
    EXPECT_EQ(lease.capabilities, (std::vector{Capability::missionRequestDisplayWake, Capability::missionRequestEmergencyStop,
                                               Capability::statusReadSummary}));
    EXPECT_NE(lease.id, issue(now, now + 1).id);
    auto issuing = [&](std::int64_t issuedAt, std::int64_t expiresAt, Bytes nonce) {
        return cryptoFailure([&] { issue(issuedAt, expiresAt, nonce); });
    };
    EXPECT_EQ(issuing(now, now + 900001, Bytes(32)), Failure::invalidLease);
    EXPECT_EQ(issuing(now, now, Bytes(32)), Failure::invalidLease);
    EXPECT_EQ(issuing(INT64_MIN, INT64_MAX, Bytes(32)), Failure::invalidLease);
    EXPECT_EQ(issuing(now, now + 10, Bytes(31)), Failure::invalidLease);
    EXPECT_EQ(issuing(now, now + 10, Bytes(33)), Failure::invalidLease);
    EXPECT_EQ(cryptoFailure([&] {
                  ZolvatCompanionCapabilityLease::issue(mac.id, phone.id, {}, now, now + 10, Bytes(32), mac.signer());
              }),
              Failure::invalidLease);
}

TEST_F(ZolvatCompanionCapabilityLeaseTests, VerificationOrder) {
    auto lease = issue(now, now + 600000);
    EXPECT_EQ(verify(lease, now), std::nullopt);
    EXPECT_EQ(verify(lease, now + 599999, Capability::missionRequestEmergencyStop), std::nullopt);
    EXPECT_EQ(verify(lease, now + 600000), Failure::expired);
    EXPECT_EQ(verify(lease, now - 1), Failure::expired);
    EXPECT_EQ(verify(lease, now, Capability::missionRequestNotify), Failure::capabilityDenied);
    // Roles exchanged.
    EXPECT_EQ(cryptoFailure([&] { lease.verify(Capability::statusReadSummary, mac.id, phone.id, mac.signingPublicKey(), now); }),
              Failure::wrongAudience);

    auto form = [&](auto edit) {
        auto copy = lease;
        edit(copy);
        return verify(copy, now);
    };
    EXPECT_EQ(form([](auto& l) { l.protocolVersion = 1; }), Failure::wrongAudience);
    EXPECT_EQ(form([](auto& l) { l.nonce.resize(31); }), Failure::wrongAudience);
    EXPECT_EQ(form([](auto& l) { l.capabilities.clear(); }), Failure::wrongAudience);
    EXPECT_EQ(form([](auto& l) { l.capabilities.push_back(Capability::statusReadSummary); }), Failure::wrongAudience);
    EXPECT_EQ(form([](auto& l) { l.expiresAtMilliseconds = l.issuedAtMilliseconds + 900001; }), Failure::expired);
    EXPECT_EQ(form([](auto& l) { l.id = UUID::random(); }), Failure::invalidSignature);
    EXPECT_EQ(form([](auto& l) { l.expiresAtMilliseconds -= 1; }), Failure::invalidSignature);
    EXPECT_THROW(form([](auto& l) { l.signature = Bytes(70, 0x30); }), CryptoError);

    // A correctly signed list out of canonical order is refused as a form error.
    ZolvatCompanionCapabilityLease phoneLease = ZolvatCompanionCapabilityLease::issue(
        phone.id, mac.id, {Capability::statusReadSummary, Capability::missionRequestNotify}, now, now + 1000, Bytes(32),
        phone.signer());
    EXPECT_EQ(phoneLease.capabilities, (std::vector{Capability::missionRequestNotify, Capability::statusReadSummary}));
    std::reverse(phoneLease.capabilities.begin(), phoneLease.capabilities.end());
    auto unsignedForm = phoneLease.unsignedForm();
    phoneLease.signature = phone.signingKey.signature(ZolvatCompanionCanonicalJSON::encode(unsignedForm));
    EXPECT_EQ(cryptoFailure([&] {
                  phoneLease.verify(Capability::statusReadSummary, mac.id, phone.id, phone.signingPublicKey(), now);
              }),
              Failure::wrongAudience);
}

}  // namespace
}  // namespace zolvat

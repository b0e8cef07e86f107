/*
 * Tests the two ends of a companion channel under one lease: the phone's outbound end seals
 * messages into numbered packets, and the Mac's inbound end opens them. The outbound end must
 * check the grant, the lifetime and the sequence before it uses up a number. The inbound end must
 * accept a packet once and refuse its repeat. Both ends must refuse, when constructed, devices
 * that do not match the lease.
 */
#include <gtest/gtest.h>

#include <limits>

#include "companion/ZolvatCompanionInboundChannel.hpp"
#include "companion/ZolvatCompanionOutboundChannel.hpp"
#include "tests/companion/CompanionTestSession.hpp"

namespace zolvat {
namespace {

using testing::cryptoFailure;
using ChannelFailure = ZolvatCompanionCryptoError::Case;

class ZolvatCompanionChannelTests : public ::testing::Test {
protected:
    testing::CompanionTestSession s;
    // One second into the grant, which runs for 600000 ms from start.
    std::int64_t now = testing::CompanionTestSession::start + 1000;

    // The phone's side: it sends under the Mac's grant.
    ZolvatCompanionOutboundChannel phoneOutbound(std::uint64_t first = 1) {
        return {s.sessionID, s.phone.id, s.mac.id, s.macGrant, s.key, first};
    }
    // Takes the Mac's own public key, because the Mac signed the grant that the phone sends under.
    ZolvatCompanionInboundChannel macInbound() {
        return {s.sessionID, s.phone.id, s.mac.id, s.macGrant, s.mac.signingPublicKey(), s.key};
    }
};

TEST_F(ZolvatCompanionChannelTests, OutboundNumbersPacketsAndRefusesWithoutConsuming) {
    auto channel = phoneOutbound();
    auto request = testing::statusRequest();
    auto first = channel.seal(request, now, 30000);
    auto second = channel.seal(request, now, 30000);
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(second.sequence, 2u);
    EXPECT_NE(first.sealedPayload, second.sealedPayload);
    // 60000 ms is the longest lifetime allowed; 0 and 60001 are refused below.
    EXPECT_EQ(channel.seal(request, now, 60000).sequence, 3u);
    EXPECT_EQ(channel.nextSequence(), 4u);

    // The Mac's grant to the phone does not include notifications.
    ZolvatCompanionMessage notify{ZolvatCompanionMessage::RequestNotification{UUID::random(), UUID::random()}};
    EXPECT_EQ(cryptoFailure([&] { channel.seal(notify, now, 30000); }), ChannelFailure::capabilityDenied);
    EXPECT_EQ(cryptoFailure([&] { channel.seal(request, now, 0); }), ChannelFailure::capabilityDenied);
    EXPECT_EQ(cryptoFailure([&] { channel.seal(request, now, 60001); }), ChannelFailure::capabilityDenied);
    // Three refusals later the next number is still 4, so a refused message leaves no gap in the
    // sequence.
    EXPECT_EQ(channel.nextSequence(), 4u);
}

TEST_F(ZolvatCompanionChannelTests, NothingIsSealedUnderAnExpiredGrant) {
    auto channel = phoneOutbound();
    auto request = testing::statusRequest();
    const std::int64_t expiry = s.macGrant.expiresAtMilliseconds;
    // The last millisecond of the grant is still good for sealing, even though a lifetime of 30000
    // ms reaches past the grant's end.
    EXPECT_EQ(channel.seal(request, expiry - 1, 30000).sequence, 1u);
    // Adding the lifetime to the last of these times would overflow; it must still be reported as
    // expired.
    for (std::int64_t issuedAt : {expiry, expiry + 1, std::int64_t(INT64_MAX - 10)}) {
        EXPECT_EQ(cryptoFailure([&] { channel.seal(request, issuedAt, 30000); }), ChannelFailure::expired) << issuedAt;
    }
    EXPECT_EQ(channel.nextSequence(), 2u);
}

TEST_F(ZolvatCompanionChannelTests, OutboundStopsAtTheLastSequence) {
    auto channel = phoneOutbound(std::numeric_limits<std::uint64_t>::max());
    // The second attempt shows that the channel stays stopped and does not wrap round to a low
    // number.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            channel.seal(testing::statusRequest(), now, 30000);
            FAIL();
        } catch (const ZolvatCompanionReplayError& error) {
            EXPECT_EQ(error.kind(), ZolvatCompanionReplayError::Case::invalidSequence);
        }
    }
}

TEST_F(ZolvatCompanionChannelTests, ConstructionChecks) {
    // Sequences start at 1, so 0 is no valid first number.
    EXPECT_EQ(cryptoFailure([&] { phoneOutbound(0); }), ChannelFailure::invalidLease);
    // Sender and receiver are exchanged against the lease here; the next two cases name one device
    // as both.
    EXPECT_EQ(cryptoFailure([&] { ZolvatCompanionOutboundChannel(s.sessionID, s.mac.id, s.phone.id, s.macGrant, s.key, 1); }),
              ChannelFailure::invalidLease);
    EXPECT_EQ(cryptoFailure([&] { ZolvatCompanionOutboundChannel(s.sessionID, s.mac.id, s.mac.id, s.macGrant, s.key, 1); }),
              ChannelFailure::invalidLease);
    EXPECT_EQ(cryptoFailure([&] {
                  ZolvatCompanionInboundChannel(s.sessionID, s.phone.id, s.phone.id, s.macGrant, s.mac.signingPublicKey(),
                                                s.key);
              }),
              ChannelFailure::invalidLease);
    // These 65 bytes have the length and leading byte of an uncompressed P-256 point but no valid
    // coordinates. The key must be refused at construction, not at the first packet.
    EXPECT_THROW(ZolvatCompanionInboundChannel(s.sessionID, s.phone.id, s.mac.id, s.macGrant, Bytes(65, 4), s.key),
                 CryptoError);
}

TEST_F(ZolvatCompanionChannelTests, InboundOpensTheOtherSidesPacketsOnce) {
    auto outbound = phoneOutbound();
    auto inbound = macInbound();
    auto request = testing::displayWakeRequest();
    auto packet = outbound.seal(request, now, 30000);
    EXPECT_EQ(inbound.open(packet, now), request);
    try {
        inbound.open(packet, now);
        FAIL();
    } catch (const ZolvatCompanionReplayError& error) {
        EXPECT_EQ(error.kind(), ZolvatCompanionReplayError::Case::replay);
    }
    // The copy keeps the sequence number already used, so wrongAudience instead of replay shows
    // that the sender and session are checked first.
    auto stranger = packet;
    stranger.senderDeviceID = UUID::random();
    stranger.sessionID = UUID::random();
    EXPECT_EQ(cryptoFailure([&] { inbound.open(stranger, now); }), ChannelFailure::wrongAudience);
}

}  // namespace
}  // namespace zolvat

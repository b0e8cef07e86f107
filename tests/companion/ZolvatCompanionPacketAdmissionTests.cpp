/*
 * Exercises the checks an incoming packet passes: a replay guard holding the last sequence of each
 * sender, an idempotency guard remembering keys until they expire, and the admission that opens a
 * packet and consults both. The guards keep state between calls, so the lines of a test depend on
 * their order. A packet that cannot be opened changes neither guard. Once it is open its sequence
 * is recorded before its key is judged, so a packet refused for its key has still used up its
 * number.
 */
#include "companion/ZolvatCompanionPacketAdmission.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/companion/CompanionTestSession.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Replay = ZolvatCompanionReplayError::Case;
using Idempotency = ZolvatCompanionIdempotencyError::Case;

// A nullopt means the sequence was admitted, and the guard now holds it as the sender's last one.
std::optional<Replay> replayFailure(ZolvatCompanionReplayGuard& guard, UUID sender, std::uint64_t sequence) {
    return testing::thrownCase<ZolvatCompanionReplayError>([&] { guard.admit(sender, sequence); });
}

std::optional<Idempotency> keyFailure(ZolvatCompanionIdempotencyGuard& guard, UUID key, std::int64_t expiry,
                                      std::int64_t now) {
    return testing::thrownCase<ZolvatCompanionIdempotencyError>([&] { guard.admit(key, expiry, now); });
}

// A sequence must be above the sender's last one by at most 1024, and a sender not seen before
// counts from 0. That is why 1024 passes as a first sequence and 1025 is a gap.
TEST(ZolvatCompanionReplayGuardTests, SequencesRiseWithinTheGap) {
    ZolvatCompanionReplayGuard guard;
    UUID sender = UUID::random();
    EXPECT_EQ(replayFailure(guard, sender, 0), Replay::invalidSequence);
    EXPECT_EQ(replayFailure(guard, UUID::random(), 1025), Replay::sequenceGap);
    EXPECT_EQ(replayFailure(guard, UUID::random(), 1024), std::nullopt);
    EXPECT_EQ(replayFailure(guard, sender, 5), std::nullopt);
    // Zero is also below the last sequence, 5, yet it is reported as invalidSequence and not as a
    // replay, so the zero test comes first.
    EXPECT_EQ(replayFailure(guard, sender, 0), Replay::invalidSequence);
    EXPECT_EQ(replayFailure(guard, sender, 5), Replay::replay);
    EXPECT_EQ(replayFailure(guard, sender, 3), Replay::replay);
    // The gap is measured from the last admitted value: 5 + 1024 = 1029 passes, while 2054 is 1025
    // above 1029 and fails. The refusal leaves 1029 in place.
    EXPECT_EQ(replayFailure(guard, sender, 1029), std::nullopt);
    EXPECT_EQ(replayFailure(guard, sender, 2054), Replay::sequenceGap);
    EXPECT_EQ(guard.lastSequenceBySender.at(sender), 1029u);

    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    // The value is written directly because admissions climb by 1024 at most. A limit computed as
    // last + 1024 would wrap round to 1022 here and wrongly refuse the final sequence.
    guard.lastSequenceBySender[sender] = top - 1;
    EXPECT_EQ(replayFailure(guard, sender, top), std::nullopt);
    // Nothing is higher than the top value, so this sender can have no further sequence admitted.
    EXPECT_EQ(replayFailure(guard, sender, top), Replay::replay);
}

TEST(ZolvatCompanionReplayGuardTests, SeventeenthSenderIsRefused) {
    ZolvatCompanionReplayGuard guard;
    std::vector<UUID> senders;
    for (int i = 0; i < 16; ++i) {
        senders.push_back(UUID::random());
        ASSERT_EQ(replayFailure(guard, senders.back(), 1), std::nullopt);
    }
    // The limit of 16 concerns new senders only. With the table full, a sender already in it still
    // moves forward, as the next line shows.
    EXPECT_EQ(replayFailure(guard, UUID::random(), 1), Replay::senderLimitReached);
    EXPECT_EQ(replayFailure(guard, senders.front(), 2), std::nullopt);
}

// An expiry must lie after the current time and at most 60000 ms ahead. A key is refused as a
// replay until its own expiry is reached, and then it may be used again.
TEST(ZolvatCompanionIdempotencyGuardTests, ExpiryWindowReplayAndCapacity) {
    ZolvatCompanionIdempotencyGuard guard;
    std::int64_t now = 1000;
    UUID key = UUID::random();
    EXPECT_EQ(keyFailure(guard, key, now, now), Idempotency::invalidExpiry);
    EXPECT_EQ(keyFailure(guard, key, now + 60001, now), Idempotency::invalidExpiry);
    // The distance between these two times does not fit in a signed 64-bit integer. The expected
    // answer is still an ordinary invalidExpiry.
    EXPECT_EQ(keyFailure(guard, key, INT64_MAX, INT64_MIN + 1), Idempotency::invalidExpiry);
    // The same key was refused three times above and is accepted now, so a refused key is not
    // remembered.
    EXPECT_EQ(keyFailure(guard, key, now + 60000, now), std::nullopt);
    EXPECT_EQ(keyFailure(guard, key, now + 100, now + 1), Idempotency::replay);
    // The current time equals the stored expiry, 61000, so the key has already been forgotten and
    // is taken as new.
    EXPECT_EQ(keyFailure(guard, key, now + 60000 + 10, now + 60000), std::nullopt);

    ZolvatCompanionIdempotencyGuard full;
    // Expiries are staggered as 1010, 1011 and so on, so that exactly one key runs out at 1010.
    // The last one must stay within the 60000 ms window, which bounds how large maximumKeys can
    // grow before this loop fails.
    for (std::size_t i = 0; i < ZolvatCompanionIdempotencyGuard::maximumKeys; ++i) {
        ASSERT_EQ(keyFailure(full, UUID::random(), now + 10 + std::int64_t(i), now), std::nullopt);
    }
    // A full table refuses the new key and does not push out one that is still live.
    EXPECT_EQ(keyFailure(full, UUID::random(), now + 50, now), Idempotency::capacityReached);
    EXPECT_EQ(keyFailure(full, UUID::random(), now + 50, now + 10), std::nullopt);  // the first key expired
}

// Keys arrive as late, early, middle with expiries 1300, 1100 and 1200, so neither arrival order
// nor its reverse matches expiry order.
TEST(ZolvatCompanionIdempotencyGuardTests, KeysAreForgottenByExpiryNotByArrival) {
    ZolvatCompanionIdempotencyGuard guard;
    const std::int64_t now = 1000;
    const UUID late = UUID::random(), early = UUID::random(), middle = UUID::random();
    ASSERT_EQ(keyFailure(guard, late, now + 300, now), std::nullopt);
    ASSERT_EQ(keyFailure(guard, early, now + 100, now), std::nullopt);
    ASSERT_EQ(keyFailure(guard, middle, now + 200, now), std::nullopt);

    // At an expiry the key is forgotten, and one expiring later is still remembered.
    EXPECT_EQ(keyFailure(guard, early, now + 250, now + 100), std::nullopt);
    EXPECT_EQ(keyFailure(guard, middle, now + 250, now + 150), Idempotency::replay);
    // The refused attempt to reuse middle with an expiry of 1250 has not extended it: the entry
    // still says 1200.
    EXPECT_EQ(guard.expiryByKey(), (std::map<UUID, std::int64_t>{{late, now + 300}, {early, now + 250}, {middle, now + 200}}));
    // At 1250 both middle, due at 1200, and early, renewed until 1250, are dropped during this one
    // call.
    EXPECT_EQ(keyFailure(guard, UUID::random(), now + 260, now + 250), std::nullopt);
    EXPECT_EQ(guard.expiryByKey().size(), 2u);  // late and the new key
    // One millisecond before 1300 the key is still held.
    EXPECT_EQ(keyFailure(guard, late, now + 400, now + 299), Idempotency::replay);
}

class ZolvatCompanionPacketAdmissionTests : public ::testing::Test {
protected:
    testing::CompanionTestSession s;
    std::int64_t now = testing::CompanionTestSession::start + 1000;
    ZolvatCompanionPacketAdmission admission;
    // Built from s, so it must stay declared after it: members are initialized in the order of
    // their declaration.
    ZolvatCompanionLeaseVerifier leaseVerifier{s.mac.signingPublicKey()};

    // Seals from the phone under the Mac's grant. The default lifetime equals the longest expiry
    // the idempotency guard accepts, so a packet issued at now just fits and one issued later than
    // now goes beyond it.
    ZolvatCompanionEncryptedPacket seal(const ZolvatCompanionMessage& message, std::uint64_t sequence,
                                        std::int64_t issuedAt, std::int64_t lifetime = 60000) {
        return ZolvatCompanionEncryptedPacket::seal(message, s.sessionID, s.phone.id, sequence, issuedAt,
                                                    issuedAt + lifetime, s.macGrant.id, s.key);
    }
    ZolvatCompanionMessage admit(const ZolvatCompanionEncryptedPacket& packet) {
        return admission.admit(packet, s.sessionID, s.macGrant, s.phone.id, s.mac.id, leaseVerifier, s.key, now);
    }
};

TEST_F(ZolvatCompanionPacketAdmissionTests, KeyedPacketTooFarAheadStillUsesItsSequence) {
    auto request = testing::displayWakeRequest();
    // Issued 20000 ms ahead with the default lifetime, the packet expires 80000 ms after now,
    // beyond the 60000 ms the idempotency guard allows.
    auto ahead = seal(request, 1, now + 20000);
    // The inner handler checks the case and rethrows, so that EXPECT_THROW can check the type as
    // well.
    EXPECT_THROW(
        {
            try {
                admit(ahead);
            } catch (const ZolvatCompanionIdempotencyError& error) {
                EXPECT_EQ(error.kind(), Idempotency::invalidExpiry);
                throw;
            }
        },
        ZolvatCompanionIdempotencyError);
    // The same packet now fails as a replay, because sequence 1 was recorded although the packet
    // was refused. Its key was not, so the same request passes below under sequence 2.
    EXPECT_THROW(admit(ahead), ZolvatCompanionReplayError);
    EXPECT_EQ(admit(seal(request, 2, now)), request);
    EXPECT_THROW(admit(seal(request, 3, now)), ZolvatCompanionIdempotencyError);  // same key again
}

TEST_F(ZolvatCompanionPacketAdmissionTests, FailedOpeningLeavesGuardsAlone) {
    auto packet = seal(testing::statusRequest(), 1, now);
    auto broken = packet;
    // One flipped bit is enough to make the opening fail. Which error that raises is left open
    // here.
    broken.sealedPayload.back() ^= 1;
    EXPECT_ANY_THROW(admit(broken));
    EXPECT_TRUE(admission.replay.lastSequenceBySender.empty());
    // The intact packet carries the same sequence, 1, so it could not pass if the failed attempt
    // had been recorded.
    EXPECT_NO_THROW(admit(packet));

    EXPECT_EQ(admission.idempotency.expiryByKey().size(), 1u);
    // A status message carries no key and leaves the idempotency table alone.
    ZolvatCompanionMessage status{ZolvatCompanionMessage::Status{
        ZolvatCompanionStatus::make(1, now, std::nullopt, "quiet", false, std::nullopt, 0)}};
    EXPECT_EQ(admit(seal(status, 2, now)), status);
    EXPECT_EQ(admission.idempotency.expiryByKey().size(), 1u);
}

}  // namespace
}  // namespace zolvat

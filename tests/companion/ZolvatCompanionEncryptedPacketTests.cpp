/*
 * Tests a single encrypted packet: what sealing accepts, what opening checks, and how the header
 * is bound to the encrypted message. The header travels in the clear and is also the authenticated
 * data of the seal, so a changed field must fail either at its own check or at the tag. Opening
 * checks binding, times and capability before it decrypts, then checks the decrypted message
 * against what the header claims. Some tests edit a sealed packet to reach the early checks; the
 * last one seals its own packets with the session key to reach the late ones.
 */
#include "companion/ZolvatCompanionEncryptedPacket.hpp"

#include <gtest/gtest.h>

#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"
#include "tests/companion/CompanionTestSession.hpp"

namespace zolvat {
namespace {

using testing::cryptoFailure;
using PacketFailure = ZolvatCompanionCryptoError::Case;
using Packet = ZolvatCompanionEncryptedPacket;

class ZolvatCompanionEncryptedPacketTests : public ::testing::Test {
protected:
    testing::CompanionTestSession s;
    std::int64_t now = testing::CompanionTestSession::start + 1000;

    // A packet from the phone to the Mac under the Mac's grant.
    Packet seal(const ZolvatCompanionMessage& message, std::int64_t issuedAt, std::int64_t expiresAt,
                std::uint64_t sequence = 1) {
        // Sealing needs just the lease's id; the whole lease is needed to open, where its terms
        // and signature are checked.
        return Packet::seal(message, s.sessionID, s.phone.id, sequence, issuedAt, expiresAt, s.macGrant.id, s.key);
    }
    ZolvatCompanionMessage open(const Packet& packet, std::int64_t at) {
        return packet.open(s.sessionID, s.macGrant, s.phone.id, s.mac.id, s.mac.signingPublicKey(), s.key, at);
    }
    // Reports refusals of the companion crypto kind. A failed tag or a message of bad size has
    // another error type and escapes, so the tests catch those themselves.
    std::optional<PacketFailure> openFailure(const Packet& packet, std::int64_t at) {
        return cryptoFailure([&] { open(packet, at); });
    }
};

TEST_F(ZolvatCompanionEncryptedPacketTests, SealingChecksSequenceAndWindow) {
    auto message = testing::statusRequest();
    // A packet may live for 60000 ms at most, and for at least one. Sequence 0 is refused as well.
    EXPECT_EQ(cryptoFailure([&] { seal(message, now, now + 60000); }), std::nullopt);
    EXPECT_EQ(cryptoFailure([&] { seal(message, now, now + 60001); }), PacketFailure::invalidPacket);
    EXPECT_EQ(cryptoFailure([&] { seal(message, now, now); }), PacketFailure::invalidPacket);
    EXPECT_EQ(cryptoFailure([&] { seal(message, now, now + 10, 0); }), PacketFailure::invalidPacket);
    // The length of this window overflows 64 signed bits and must still be refused.
    EXPECT_EQ(cryptoFailure([&] { seal(message, INT64_MIN, INT64_MAX); }), PacketFailure::invalidPacket);
}

TEST_F(ZolvatCompanionEncryptedPacketTests, RoundTripWithFreshNonces) {
    auto message = testing::displayWakeRequest();
    auto first = seal(message, now, now + 30000);
    auto second = seal(message, now, now + 30000);
    // The sender does not choose the capability: sealing takes it from the message.
    EXPECT_EQ(first.requiredCapability, ZolvatCompanionCapability::missionRequestDisplayWake);
    // The same message under the same header and key must still encrypt differently, since
    // ChaCha20-Poly1305 must not use a nonce twice with one key.
    EXPECT_NE(first.sealedPayload, second.sealedPayload);
    // The 28 extra bytes are the 12-byte nonce and the 16-byte tag; the cipher adds no padding.
    EXPECT_EQ(first.sealedPayload.size(), ZolvatCompanionCanonicalJSON::encode(message).size() + 28);
    EXPECT_EQ(open(first, now), message);
    EXPECT_EQ(open(second, now), message);
    EXPECT_EQ(decodeJSON<Packet>(encodeJSON(first)), first);
}

TEST_F(ZolvatCompanionEncryptedPacketTests, OpeningTimeWindow) {
    // A packet may be issued up to 30000 ms ahead of the receiver's clock, which allows for clocks
    // that disagree. One millisecond more is refused.
    auto ahead = seal(testing::statusRequest(), now + 30000, now + 60000);
    EXPECT_EQ(openFailure(ahead, now), std::nullopt);
    auto tooFar = seal(testing::statusRequest(), now + 30001, now + 60000);
    EXPECT_EQ(openFailure(tooFar, now), PacketFailure::expired);
    auto packet = seal(testing::statusRequest(), now, now + 5000);
    // The end of the window is excluded: a packet that expires at now + 5000 is already refused at
    // that moment.
    EXPECT_EQ(openFailure(packet, now + 5000), PacketFailure::expired);
    auto forged = packet;
    // Subtracting this time from the others would overflow. The expired case, not a tag error,
    // also shows that the times are checked before decryption.
    forged.issuedAtMilliseconds = INT64_MIN;
    EXPECT_EQ(openFailure(forged, now), PacketFailure::expired);
}

TEST_F(ZolvatCompanionEncryptedPacketTests, BindingAndTamperingFailures) {
    auto packet = seal(testing::statusRequest(), now, now + 30000);
    // The lease id and the version are part of the authenticated data, so either edit would also
    // break the tag. wrongSession shows that they are compared before decryption.
    auto otherLease = packet;
    otherLease.leaseID = UUID::random();
    EXPECT_EQ(openFailure(otherLease, now), PacketFailure::wrongSession);
    auto otherVersion = packet;
    otherVersion.protocolVersion = 1;
    EXPECT_EQ(openFailure(otherVersion, now), PacketFailure::wrongSession);

    // Changed to a granted capability: passes the lease, fails at the tag.
    auto regranted = packet;
    regranted.requiredCapability = ZolvatCompanionCapability::missionRequestEmergencyStop;
    // The phone holds this capability, so just the tag can tell that the header was changed after
    // sealing.
    EXPECT_THROW(open(regranted, now), SymmetricCryptoError);
    // Changed to one the lease does not grant: refused before any decryption.
    auto ungranted = packet;
    ungranted.requiredCapability = ZolvatCompanionCapability::missionRequestNotify;
    EXPECT_EQ(openFailure(ungranted, now), PacketFailure::capabilityDenied);

    auto shortPayload = packet;
    // One byte less than the nonce and tag together, so not even an empty message would fit.
    shortPayload.sealedPayload.resize(27);
    try {
        open(shortPayload, now);
        FAIL();
    } catch (const SymmetricCryptoError& error) {
        EXPECT_EQ(error.kind(), SymmetricCryptoError::Case::incorrectParameterSize);
    }
}

// Sender and receiver each build these bytes from the header, and one different byte makes the tag
// fail. The text must therefore equal the canonical encoding exactly: sorted keys, no spaces,
// upper-case UUIDs.
TEST(ZolvatCompanionPacketHeaderTests, AuthenticatedDataIsTheHeadersCanonicalJSON) {
    const UUID session = UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value();
    const UUID sender = UUID::fromString("0000AAAA-1111-4BBB-8CCC-FFFFFFFFFFFF").value();
    const UUID lease = UUID::fromString("9B2D7E1C-0F3A-4C5D-A6B7-C8D9E0F1A2B3").value();
    EXPECT_EQ(stringFromBytes(Packet::Header{2, session, sender, 7, 1750000001000, 1750000031000,
                                             ZolvatCompanionCapability::missionRequestDisplayWake, lease}
                                  .authenticatedData()),
              R"({"expiresAtMilliseconds":1750000031000,"issuedAtMilliseconds":1750000001000,)"
              R"("leaseID":"9B2D7E1C-0F3A-4C5D-A6B7-C8D9E0F1A2B3","protocolVersion":2,)"
              R"("requiredCapability":"mission.request.displayWake","senderDeviceID":"0000AAAA-1111-4BBB-8CCC-FFFFFFFFFFFF",)"
              R"("sequence":7,"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
    // Every capability and the ends of every number's range, against the canonical encoder.
    const std::vector<Packet::Header> headers = {
        {2, session, sender, 1, 0, 1, ZolvatCompanionCapability::statusReadSummary, lease},
        {INT64_MIN, sender, session, UINT64_MAX, INT64_MIN, INT64_MAX, ZolvatCompanionCapability::missionRequestNotify,
         UUID()},
        {INT64_MAX, lease, lease, std::uint64_t(INT64_MAX) + 1, -1, -60000,
         ZolvatCompanionCapability::missionRequestEmergencyStop, sender},
        {-2, UUID::random(), UUID::random(), 0, 1750000001000, 1750000061000,
         ZolvatCompanionCapability::missionRequestDisplayWake, UUID::random()},
    };
    for (const Packet::Header& header : headers) {
        // Sequences above INT64_MAX, such as UINT64_MAX, must be written as unsigned numbers,
        // while the times and the version keep their minus sign.
        EXPECT_EQ(stringFromBytes(header.authenticatedData()), stringFromBytes(ZolvatCompanionCanonicalJSON::encode(header)));
    }
}

TEST_F(ZolvatCompanionEncryptedPacketTests, ForeignSealsAreCheckedAfterDecryption) {
    // A sender with the key seals whatever it likes around a header it chooses.
    auto forge = [&](const Bytes& plaintext, ZolvatCompanionCapability claimed) {
        // The header and the packet must hold the same values. If they differed, the tag would
        // fail and the checks after decryption would not be reached.
        Packet::Header header{2, s.sessionID, s.phone.id, 1, now, now + 30000, claimed, s.macGrant.id};
        Packet packet{2, s.sessionID, s.phone.id, 1, now, now + 30000, claimed, s.macGrant.id, {}};
        packet.sealedPayload = ChaChaPoly::seal(plaintext, s.key, ZolvatCompanionCanonicalJSON::encode(header));
        return packet;
    };
    try {
        // An empty plaintext passes the tag and is then refused by the size check, which reports
        // it as oversized although it is too short.
        open(forge({}, ZolvatCompanionCapability::statusReadSummary), now);
        FAIL();
    } catch (const ZolvatCompanionModelError& error) {
        EXPECT_EQ(error.kind(), ZolvatCompanionModelError::Case::oversized);
    }
    // The claimed display wake is granted by the lease and the tag is right, but the message
    // inside is a status request. The mismatch shows up once the message has been decrypted.
    auto status = ZolvatCompanionCanonicalJSON::encode(testing::statusRequest());
    EXPECT_EQ(openFailure(forge(status, ZolvatCompanionCapability::missionRequestDisplayWake), now),
              PacketFailure::capabilityDenied);
}

}  // namespace
}  // namespace zolvat

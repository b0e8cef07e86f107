/*
 * Exercises the signed hello each side sends at the start of a session and the key derived from
 * the pair. Verification compares the version, the two devices and the time first, and only then
 * checks the signature, so the expected case shows which stage refused a hello. Derivation takes a
 * side's own ephemeral private key, its own hello and the other side's hello, and must give both
 * sides the same key.
 */
#include "companion/ZolvatCompanionSessionHello.hpp"

#include <gtest/gtest.h>

#include "companion/ZolvatCompanionSessionKey.hpp"
#include "tests/companion/CompanionTestDevice.hpp"

namespace zolvat {
namespace {

using testing::CompanionTestDevice;
using testing::cryptoFailure;
using HelloFailure = ZolvatCompanionCryptoError::Case;

class ZolvatCompanionSessionHelloTests : public ::testing::Test {
protected:
    CompanionTestDevice mac;
    CompanionTestDevice phone;
    UUID session = UUID::random();
    std::int64_t now = 1'750'000'000'000;
    // Both ephemeral keys live as long as the fixture, so repeated hellos from one side hold the
    // same values and differ only in their signatures.
    P256KeyAgreementPrivateKey phoneEphemeral = P256KeyAgreementPrivateKey::generate();
    P256KeyAgreementPrivateKey macEphemeral = P256KeyAgreementPrivateKey::generate();

    ZolvatCompanionSessionHello phoneHello() {
        return ZolvatCompanionSessionHello::make(session, phone.id, mac.id, phoneEphemeral.publicKey().x963Representation(), now,
                                                 phone.signer());
    }
    ZolvatCompanionSessionHello macHello() {
        return ZolvatCompanionSessionHello::make(session, mac.id, phone.id, macEphemeral.publicKey().x963Representation(), now,
                                                 mac.signer());
    }
    // Checks a hello as the Mac would: sent by the phone, meant for the Mac and signed with the
    // phone's key.
    std::optional<HelloFailure> verify(const ZolvatCompanionSessionHello& hello, std::int64_t at) {
        return cryptoFailure([&] { hello.verify(phone.id, mac.id, phone.signingPublicKey(), at); });
    }
};

TEST_F(ZolvatCompanionSessionHelloTests, VerificationChecksIdentityAndTimeBeforeTheSignature) {
    auto hello = phoneHello();
    EXPECT_EQ(verify(hello, now), std::nullopt);
    // The window reaches 30000 ms to either side, edges included.
    EXPECT_EQ(verify(hello, now - 30000), std::nullopt);
    EXPECT_EQ(verify(hello, now + 30000), std::nullopt);
    EXPECT_EQ(verify(hello, now + 30001), HelloFailure::invalidHandshake);
    // Adding the 30000 ms allowance to this time would overflow, yet the answer must be an
    // ordinary refusal.
    EXPECT_EQ(verify(hello, INT64_MAX), HelloFailure::invalidHandshake);

    auto version3 = hello;
    version3.protocolVersion = 3;
    EXPECT_EQ(verify(version3, now), HelloFailure::invalidHandshake);
    // Here the phone is named as the expected recipient, but the hello is addressed to the Mac.
    EXPECT_EQ(cryptoFailure([&] { hello.verify(phone.id, phone.id, phone.signingPublicKey(), now); }), HelloFailure::invalidHandshake);
    auto otherSender = hello;
    otherSender.senderDeviceID = mac.id;
    EXPECT_EQ(verify(otherSender, now), HelloFailure::invalidHandshake);

    // The session identifier is not among the arguments of verify, so a swapped one is noticed
    // only because the signature covers it. The same holds for the ephemeral key below.
    auto otherSession = hello;
    otherSession.sessionID = UUID::random();
    EXPECT_EQ(verify(otherSession, now), HelloFailure::invalidSignature);
    auto otherKey = hello;
    otherKey.ephemeralPublicKey = macEphemeral.publicKey().x963Representation();
    EXPECT_EQ(verify(otherKey, now), HelloFailure::invalidSignature);
    auto otherTime = hello;
    // Five milliseconds are well inside the window, so the time check passes and the signature
    // fails.
    otherTime.issuedAtMilliseconds += 5;
    EXPECT_EQ(verify(otherTime, now), HelloFailure::invalidSignature);
    auto notDER = hello;
    notDER.signature = Bytes{1, 2, 3};
    EXPECT_THROW(verify(notDER, now), CryptoError);
    EXPECT_THROW(hello.verify(phone.id, mac.id, Bytes(65, 0), now), CryptoError);

    // Rebuilds the signed bytes from separate values, which fixes what the signature covers:
    // session, sender, recipient, ephemeral key and time.
    EXPECT_TRUE(phone.signingKey.publicKey().isValidSignature(
        hello.signature, ZolvatCompanionSessionHello::signedBytes(session, phone.id, mac.id, hello.ephemeralPublicKey, now)));
    // The key has the right length and prefix but is no point on the curve, so make refuses to
    // build a hello around it.
    EXPECT_THROW(ZolvatCompanionSessionHello::make(session, phone.id, mac.id, Bytes(65, 4), now, phone.signer()), CryptoError);
}

TEST_F(ZolvatCompanionSessionHelloTests, BothSidesDeriveOneKey) {
    // Each hello is made once and shared by both derivations. Calling the helper again would sign
    // anew and lead to a different key.
    auto fromPhone = phoneHello();
    auto fromMac = macHello();
    // Each side passes its own hello first, so the two calls have opposite orders. The equal
    // results show that the key does not depend on which side is computing it.
    SymmetricKey macKey = ZolvatCompanionSessionKey::derive(macEphemeral, fromMac, fromPhone);
    SymmetricKey phoneKey = ZolvatCompanionSessionKey::derive(phoneEphemeral, fromPhone, fromMac);
    EXPECT_EQ(macKey.bitCount(), 256u);
    EXPECT_EQ(macKey, phoneKey);

    // Fresh signatures over the same values give another key: the whole hellos enter the salt.
    EXPECT_NE(ZolvatCompanionSessionKey::derive(macEphemeral, macHello(), fromPhone), macKey);

    // Both hellos must belong to the same session.
    auto otherSession = fromPhone;
    otherSession.sessionID = UUID::random();
    EXPECT_EQ(cryptoFailure([&] { ZolvatCompanionSessionKey::derive(macEphemeral, fromMac, otherSession); }),
              HelloFailure::invalidHandshake);
    // A side's own hello cannot also stand in for the other side's.
    EXPECT_EQ(cryptoFailure([&] { ZolvatCompanionSessionKey::derive(macEphemeral, fromMac, fromMac); }), HelloFailure::invalidHandshake);
    auto badKey = fromPhone;
    badKey.ephemeralPublicKey = Bytes(65, 4);
    EXPECT_THROW(ZolvatCompanionSessionKey::derive(macEphemeral, fromMac, badKey), CryptoError);
}

}  // namespace
}  // namespace zolvat

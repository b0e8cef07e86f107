/*
 * Covers P-256 signing, verification, key agreement and the encodings of keys and signatures. Keys
 * are generated afresh in each test, so results are compared with each other and not with fixed
 * vectors. Malformed input fails in two ways: signature bytes handed to isValidSignature give
 * false, while parsing a malformed key or signature throws CryptoError.
 */
#include "base/P256.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

TEST(P256Tests, SignatureVerifiesOnlyForItsDataAndKey) {
    auto key = P256SigningPrivateKey::generate();
    auto other = P256SigningPrivateKey::generate();
    Bytes data = bytesFromString("identifier|team|hash");
    Bytes signature = key.signature(data);

    EXPECT_TRUE(key.publicKey().isValidSignature(signature, data));
    EXPECT_FALSE(key.publicKey().isValidSignature(signature, bytesFromString("identifier|team|hasH")));
    EXPECT_FALSE(other.publicKey().isValidSignature(signature, data));
    Bytes damaged = signature;
    // Flips one bit and keeps the length, so the DER frame still fits and the refusal has to come
    // from the verification itself.
    damaged.back() ^= 1;
    EXPECT_FALSE(key.publicKey().isValidSignature(damaged, data));
    // An empty signature is answered with false, not with an exception.
    EXPECT_FALSE(key.publicKey().isValidSignature({}, data));
}

TEST(P256Tests, KeysSurviveTheirDERForms) {
    auto key = P256SigningPrivateKey::generate();
    auto restored = P256SigningPrivateKey::fromDERRepresentation(key.derRepresentation());
    EXPECT_EQ(restored.publicKey(), key.publicKey());
    auto publicKey = P256SigningPublicKey::fromDERRepresentation(key.publicKey().derRepresentation());
    Bytes data = bytesFromString("x");
    // Crosses the two restored halves: the private key read back signs and the public key read
    // back verifies.
    EXPECT_TRUE(publicKey.isValidSignature(restored.signature(data), data));
}

TEST(P256Tests, MalformedKeysAreRefused) {
    auto key = P256SigningPrivateKey::generate();
    Bytes truncated = key.publicKey().derRepresentation();
    truncated.pop_back();
    Bytes trailing = key.publicKey().derRepresentation();
    // The DER structure is complete before this byte, so the reader must insist on having used up
    // its whole input.
    trailing.push_back(0);
    for (const Bytes& der : {Bytes{}, truncated, trailing, key.derRepresentation()}) {
        EXPECT_THROW(P256SigningPublicKey::fromDERRepresentation(der), CryptoError);
    }
    // Well-formed DER of the wrong kind: a public key is refused where a private one is expected,
    // as the reverse is in the loop above.
    EXPECT_THROW(P256SigningPrivateKey::fromDERRepresentation(key.publicKey().derRepresentation()), CryptoError);
}

}  // namespace
}  // namespace zolvat

namespace zolvat {
namespace {

TEST(P256X963Tests, PublicKeysTravelAsUncompressedPoints) {
    auto key = P256SigningPrivateKey::generate();
    Bytes x963 = key.publicKey().x963Representation();
    // One prefix byte, 0x04 for an uncompressed point, then the two coordinates of 32 bytes each:
    // 1 + 32 + 32 = 65.
    ASSERT_EQ(x963.size(), 65u);
    EXPECT_EQ(x963[0], 0x04);
    auto restored = P256SigningPublicKey::fromX963Representation(x963);
    EXPECT_EQ(restored, key.publicKey());
    EXPECT_EQ(P256KeyAgreementPublicKey::fromX963Representation(x963).x963Representation(), x963);

    Bytes offCurve = x963;
    // Only two values of y fit a given x, so changing the last bit of y leaves the curve although
    // length and prefix stay right.
    offCurve.back() ^= 1;
    Bytes compressed(x963.begin(), x963.begin() + 33);
    // The prefix carries the parity of y, 0x02 for even and 0x03 for odd. This is therefore a
    // correct compressed point of the same key, refused for its form alone.
    compressed[0] = 0x02 | (x963.back() & 1);
    for (const Bytes& bad : {Bytes(x963.begin(), x963.end() - 1), offCurve, compressed, Bytes(65, 0), Bytes{}}) {
        EXPECT_THROW(P256SigningPublicKey::fromX963Representation(bad), CryptoError);
        EXPECT_THROW(P256KeyAgreementPublicKey::fromX963Representation(bad), CryptoError);
    }
}

TEST(P256X963Tests, SignaturesAreReadOnlyFromDER) {
    auto key = P256SigningPrivateKey::generate();
    Bytes data = bytesFromString("hello");
    Bytes der = key.signature(data);
    auto signature = P256ECDSASignature::fromDERRepresentation(der);
    EXPECT_TRUE(key.publicKey().isValidSignature(signature, data));
    Bytes trailing = der;
    trailing.push_back(0);
    // 64 bytes is the length of a raw signature, two numbers of 32 bytes each. It must not be
    // accepted in place of DER.
    for (const Bytes& bad : {Bytes{}, Bytes(64, 1), trailing, Bytes(der.begin(), der.end() - 1)}) {
        EXPECT_THROW(P256ECDSASignature::fromDERRepresentation(bad), CryptoError);
    }
}

TEST(P256KeyAgreementTests, BothSidesReachTheSameSecret) {
    auto alice = P256KeyAgreementPrivateKey::generate();
    auto bob = P256KeyAgreementPrivateKey::generate();
    // Each side combines its own private key with the other's public key, and both arrive at the
    // same 32 bytes.
    Bytes secret = alice.sharedSecretFromKeyAgreement(bob.publicKey());
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret, bob.sharedSecretFromKeyAgreement(alice.publicKey()));
    auto restored = P256KeyAgreementPrivateKey::fromDERRepresentation(alice.derRepresentation());
    EXPECT_EQ(restored.sharedSecretFromKeyAgreement(bob.publicKey()), secret);
    // A different peer must lead to a different secret, which rules out a result that ignores the
    // public key.
    EXPECT_NE(secret, alice.sharedSecretFromKeyAgreement(P256KeyAgreementPrivateKey::generate().publicKey()));
}

}  // namespace
}  // namespace zolvat

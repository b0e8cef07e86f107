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
    damaged.back() ^= 1;
    EXPECT_FALSE(key.publicKey().isValidSignature(damaged, data));
    EXPECT_FALSE(key.publicKey().isValidSignature({}, data));
}

TEST(P256Tests, KeysSurviveTheirDERForms) {
    auto key = P256SigningPrivateKey::generate();
    auto restored = P256SigningPrivateKey::fromDERRepresentation(key.derRepresentation());
    EXPECT_EQ(restored.publicKey(), key.publicKey());
    auto publicKey = P256SigningPublicKey::fromDERRepresentation(key.publicKey().derRepresentation());
    Bytes data = bytesFromString("x");
    EXPECT_TRUE(publicKey.isValidSignature(restored.signature(data), data));
}

TEST(P256Tests, MalformedKeysAreRefused) {
    auto key = P256SigningPrivateKey::generate();
    Bytes truncated = key.publicKey().derRepresentation();
    truncated.pop_back();
    Bytes trailing = key.publicKey().derRepresentation();
    trailing.push_back(0);
    for (const Bytes& der : {Bytes{}, truncated, trailing, key.derRepresentation()}) {
        EXPECT_THROW(P256SigningPublicKey::fromDERRepresentation(der), CryptoError);
    }
    EXPECT_THROW(P256SigningPrivateKey::fromDERRepresentation(key.publicKey().derRepresentation()), CryptoError);
}

}  // namespace
}  // namespace zolvat

/*
 * Checks HKDF-SHA256 and ChaCha20-Poly1305 against known vectors, then the ways in which opening
 * must fail. A sealed message is one run of bytes: a 12-byte nonce, the ciphertext and a 16-byte
 * tag. One form of seal takes the nonce, which makes its output predictable; the other picks a
 * fresh one.
 */
#include "base/SymmetricCrypto.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

// Dereferences the decoded result unchecked, so pass valid hex only.
Bytes hex(const char* text) { return *hexDecoded(text); }

// Both ends are included: range(0x00, 0x0c) gives 13 bytes.
Bytes range(std::uint8_t first, std::uint8_t last) {
    Bytes out;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never get past a
    // last value of 0xff.
    for (int b = first; b <= last; ++b) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(HKDFTests, MatchesTheRFCVector) {
    // The 42 bytes asked for exceed one SHA-256 output of 32, so the expansion needs a second
    // round, cut to 10 bytes.
    SymmetricKey key = Crypto::hkdfSHA256(Bytes(22, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9), 42);
    EXPECT_EQ(hexEncoded(key.data()),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

class ChaChaPolyTests : public ::testing::Test {
protected:
    SymmetricKey key{range(0x80, 0x9f)};
    Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
    Bytes plaintext = bytesFromString(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
        "be it.");
};

TEST_F(ChaChaPolyTests, SealsTheRFCVectorInCombinedForm) {
    Bytes combined = ChaChaPoly::seal(plaintext, key, hex("070000004041424344454647"), aad);
    EXPECT_EQ(hexEncoded(combined),
              "070000004041424344454647"
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e"
              "060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576"
              "d26586cec64b6116"
              "1ae10b594f09e26a7e902ecbd0600691");
    EXPECT_EQ(ChaChaPoly::open(combined, key, aad), plaintext);
}

TEST_F(ChaChaPolyTests, OpeningRefusesAnyChange) {
    Bytes combined = ChaChaPoly::seal(plaintext, key, aad);
    EXPECT_NE(combined, ChaChaPoly::seal(plaintext, key, aad));  // a fresh nonce each time
    auto expectFailure = [&](const Bytes& sealed, const SymmetricKey& k, const Bytes& data,
                             SymmetricCryptoError::Case expected) {
        try {
            ChaChaPoly::open(sealed, k, data);
            ADD_FAILURE() << "opened";
        } catch (const SymmetricCryptoError& error) {
            EXPECT_EQ(error.kind(), expected);
        }
    };
    using Case = SymmetricCryptoError::Case;
    // One position in each part: 0 lies in the nonce, 12 is the first ciphertext byte and the last
    // index lies in the tag.
    for (std::size_t index : {std::size_t{0}, std::size_t{12}, combined.size() - 1}) {
        Bytes damaged = combined;
        damaged[index] ^= 1;
        expectFailure(damaged, key, aad, Case::authenticationFailure);
    }
    expectFailure(combined, key, bytesFromString("other"), Case::authenticationFailure);
    expectFailure(combined, SymmetricKey::random(32), aad, Case::authenticationFailure);
    // One byte short of the 12 + 16 = 28 that nonce and tag need, so the size is refused before
    // anything is authenticated.
    expectFailure(Bytes(27, 0), key, aad, Case::incorrectParameterSize);
    // A key of the wrong length is reported as such and not as a failed authentication.
    expectFailure(combined, SymmetricKey::random(16), aad, Case::incorrectKeySize);
    // An empty plaintext seals to nonce and tag alone, and opens.
    Bytes empty = ChaChaPoly::seal({}, key, {});
    EXPECT_EQ(empty.size(), 28u);
    EXPECT_TRUE(ChaChaPoly::open(empty, key, {}).empty());
}

}  // namespace
}  // namespace zolvat

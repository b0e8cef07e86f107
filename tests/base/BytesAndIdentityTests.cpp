/*
 * Checks byte encodings, identifiers and cryptographic helpers against fixed answers, and their
 * parsers against malformed text, which must give an empty result. Random output has no fixed
 * answer, so only its form, size and distinctness are checked.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/Bytes.hpp"
#include "base/Crypto.hpp"
#include "base/UUID.hpp"

namespace zolvat {
namespace {

TEST(BytesTests, HexAndBase64RoundTrip) {
    Bytes data{0x00, 0x0a, 0xff, 0x10};
    EXPECT_EQ(hexEncoded(data), "000aff10");
    // Writing gives lowercase digits, while reading takes uppercase as well.
    EXPECT_EQ(hexDecoded("000AFF10"), data);
    EXPECT_FALSE(hexDecoded("0"));
    EXPECT_FALSE(hexDecoded("zz"));
    struct Case {
        const char* plain;
        const char* encoded;
    };
    // The lengths 0 to 4 cover each padding form: none, two signs after one leftover byte, one
    // sign after two.
    for (const Case& c : std::initializer_list<Case>{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}}) {
        EXPECT_EQ(base64Encoded(bytesFromString(c.plain)), c.encoded);
        EXPECT_EQ(base64Decoded(c.encoded), bytesFromString(c.plain));
    }
    // In turn: padding cut short, a single digit that cannot fill a byte, data after the padding,
    // and a character outside the alphabet.
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*"}) EXPECT_FALSE(base64Decoded(bad)) << bad;
}

TEST(UUIDTests, TextFormsAndOrder) {
    UUID id = *UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(id.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID::fromString(id.uuidString()), id);
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
    }
    // The left side is larger in its last byte and the right side in its first, so this fails if
    // the order does not start from the first byte.
    EXPECT_LT(*UUID::fromString("00000000-0000-0000-0000-000000000001"), *UUID::fromString("10000000-0000-0000-0000-000000000000"));

    std::set<UUID> seen;
    for (int i = 0; i < 64; ++i) {
        UUID random = UUID::random();
        // Counting the hyphens, index 14 is the version digit and index 19 the variant digit,
        // whose top bits 10 allow only 8, 9, A or B.
        EXPECT_EQ(random.uuidString()[14], '4');
        EXPECT_NE(std::string("89AB").find(random.uuidString()[19]), std::string::npos);
        seen.insert(random);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(CryptoTests, KnownAnswers) {
    EXPECT_EQ(hexEncoded(Crypto::sha256(std::string_view("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231 test case 2.
    EXPECT_EQ(hexEncoded(Crypto::hmacSHA256(bytesFromString("Jefe"), bytesFromString("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_TRUE(Crypto::constantTimeEqual(Bytes{1, 2}, Bytes{1, 2}));
    EXPECT_FALSE(Crypto::constantTimeEqual(Bytes{1, 2}, Bytes{1, 3}));
    // Inputs of different length compare unequal, even when one is the start of the other.
    EXPECT_FALSE(Crypto::constantTimeEqual(Bytes{1}, Bytes{1, 2}));
    EXPECT_EQ(Crypto::randomBytes(33).size(), 33u);
}

}  // namespace
}  // namespace zolvat

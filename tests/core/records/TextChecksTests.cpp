/*
 * Pins how identifiers, hex text, digests and display text are judged, calling each check with
 * literals on both sides of its rule. The identifier and hex checks accept a fixed ASCII alphabet,
 * while the control-character and bounded-text checks look at decoded Unicode. Length limits count
 * bytes, not characters. The digest formatter's output is fed back into the hex check, so the two
 * must agree on lowercase.
 */
#include "core/records/TextChecks.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/Crypto.hpp"

namespace zolvat {
namespace {

TEST(TextChecksTests, IdentifierAlphabet) {
    EXPECT_FALSE(containsNonIdentifierCharacter(""));
    EXPECT_FALSE(containsNonIdentifierCharacter("AZaz09-._"));
    for (const char* text : {"a b", "a/b", "a:b", "a+b", "a@b", "caf\u00E9", "a\x7F"})
        EXPECT_TRUE(containsNonIdentifierCharacter(text)) << text;
    // The explicit length 3 keeps the NUL inside the view; built from the bare literal, the view
    // would end at "ab", which is accepted.
    EXPECT_TRUE(containsNonIdentifierCharacter(std::string_view("ab\0", 3)));
}

TEST(TextChecksTests, BoundedIdentifierCountsBytes) {
    // Empty text passes the plain alphabet check, as it holds no offending character, but a
    // bounded identifier needs at least one byte.
    EXPECT_FALSE(isValidBoundedIdentifier(""));
    EXPECT_TRUE(isValidBoundedIdentifier(std::string(80, 'a')));
    EXPECT_FALSE(isValidBoundedIdentifier(std::string(81, 'a')));
    EXPECT_TRUE(isValidBoundedIdentifier("com.mervadon.zolvat_v1-2"));
    EXPECT_FALSE(isValidBoundedIdentifier("guardian build"));
    EXPECT_FALSE(isValidBoundedIdentifier("\u00E9"));
}

TEST(TextChecksTests, LowercaseHex) {
    EXPECT_FALSE(containsNonLowercaseHexCharacter(""));
    EXPECT_FALSE(containsNonLowercaseHexCharacter("0123456789abcdef"));
    for (const char* text : {"A", "F0", "0x12", "g", " 0"}) EXPECT_TRUE(containsNonLowercaseHexCharacter(text)) << text;
}

TEST(TextChecksTests, DigestTextIsSixtyFourLowercaseDigits) {
    Bytes small(32);
    // Byte i fills characters 2i and 2i+1 of the text, so offset 20 starts at byte 10, where both
    // the leading zero and the lowercase letters show.
    for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<std::uint8_t>(i % 16);
    std::string text = hexEncodedDigest(small);
    ASSERT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 8), "00010203");
    EXPECT_EQ(text.substr(20, 4), "0a0b");
    EXPECT_EQ(hexEncodedDigest(Crypto::sha256(std::string_view("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(containsNonLowercaseHexCharacter(hexEncodedDigest(Bytes(32, 0xAB))));
    EXPECT_THROW(hexEncodedDigest(Bytes(31)), std::invalid_argument);
}

TEST(TextChecksTests, ControlCharactersAreCcAndCf) {
    EXPECT_FALSE(containsControlCharacters(""));
    EXPECT_FALSE(containsControlCharacters("Mac16,1 (26A5388g) caf\u00E9 \U0001F600"));
    // Both categories are covered: tab, newline, escape and U+0085 are Cc, while the zero-width
    // space, direction override, byte order mark and soft hyphen are Cf.
    for (const char* text : {"a\tb", "line\n", "\x1B[31m", "\u200Bhidden", "\u202Eevil", "\uFEFFbom", "\u00ADsoft", "a\u0085"})
        EXPECT_TRUE(containsControlCharacters(text)) << text;
    EXPECT_TRUE(containsControlCharacters(std::string_view("a\0", 2)));
    EXPECT_FALSE(containsControlCharacters("\xFF\xFE"));  // ill-formed bytes read as U+FFFD
}

TEST(TextChecksTests, BoundedText) {
    struct Case {
        std::string text;
        std::size_t maximum;
        bool valid;
    };
    const std::string threeByte = "\u20AC";
    std::string forty, fortyOne;
    for (int i = 0; i < 40; ++i) forty += threeByte;
    fortyOne = forty + threeByte;
    const Case cases[] = {
        {"Nightly backup", 120, true},
        {"", 120, false},
        {std::string(120, 'x'), 120, true},
        {std::string(121, 'x'), 120, false},
        {forty, 120, true},      // 120 bytes
        {fortyOne, 120, false},  // 123 bytes, though only 41 characters
        {" lead", 120, false},
        {"trail\n", 120, false},
        {"trail\u00A0", 120, false},
        {"\u3000ideographic", 120, false},
        {"in\tside", 120, false},
        {"in\u200Dside", 120, false},
        {"inner space is fine", 120, true},
        {"bad\xC3", 120, false},
    };
    // PrintToString escapes control and ill-formed bytes, which keeps a failure message readable.
    for (const auto& c : cases) EXPECT_EQ(isValidBoundedText(c.text, c.maximum), c.valid) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace zolvat

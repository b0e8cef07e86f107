/*
 * Checks the helpers that count, cut, validate, classify, trim, normalize and search UTF-8 text.
 * Limits come in two units, user-perceived characters for prefixCharacters and bytes for
 * prefixWithinUTF8Bytes, and neither may split a character. Ill-formed input is treated
 * differently by each function: counting takes bad bytes as replacement characters, decoding
 * refuses the whole text, and encoding puts U+FFFD for a value that is no scalar.
 */
#include "base/Unicode.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

TEST(UnicodeTests, CountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    // Regional indicators join in pairs, so the four in the flag case make two characters, while
    // the joiners tie three people into one.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\u0301", 1},                                    // combining accent joins its base
        {"\r\n", 1},                                       // CR LF is one character
        {"a\r\nb\n\r", 5},                                // ...but LF CR two
        {"ae\u0301", 2},                                    // ASCII before a mark that joins it
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},   // two flags
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1}, // a ZWJ family
        {"\U0001F44D\U0001F3FD!", 2},                      // skin tone modifier
        {"\xFF\xFE", 2},                                   // ill-formed bytes count as replacements
    };
    for (const auto& c : cases) EXPECT_EQ(Unicode::characterCount(c.text), c.count) << c.text;
}

TEST(UnicodeTests, PrefixNeverCutsAClusterOrAScalar) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // The family is five scalars but one character, so a, b and the family make up the 3.
    EXPECT_EQ(Unicode::prefixCharacters("ab" + family + "cd", 3), "ab" + family);
    EXPECT_EQ(Unicode::prefixCharacters("e\u0301e\u0301", 1), "e\u0301");
    EXPECT_EQ(Unicode::prefixCharacters("\u00E9t\u00E9", 2), "\u00E9t");
    // A limit beyond the end returns the whole text.
    EXPECT_EQ(Unicode::prefixCharacters("abc", 10), "abc");
    EXPECT_EQ(Unicode::prefixCharacters("abc", 3), "abc");
    EXPECT_EQ(Unicode::prefixCharacters("abcd", 3), "abc");
    EXPECT_EQ(Unicode::prefixCharacters("abc", 0), "");
    // CR LF counts as one character and is kept whole.
    EXPECT_EQ(Unicode::prefixCharacters("a\r\nb", 2), "a\r\n");
}

TEST(UnicodeTests, BytePrefixKeepsWholeCharacters) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one character
    // With a limit of 96, 95 letters and a two-byte character come to 97 bytes, so that character
    // goes entirely and 95 remain. The family takes 18 bytes and is dropped when only 17 are left.
    // CR LF is not split either, although its first byte would fit.
    const struct {
        std::string text;
        std::size_t limit;
        std::string expected;
    } cuts[]{
        {std::string(96, 'a'), 96, std::string(96, 'a')},
        {std::string(100, 'a'), 96, std::string(96, 'a')},
        {std::string(95, 'a') + "\xC3\xA9", 96, std::string(95, 'a')},
        {"ok" + family, 2 + family.size() - 1, "ok"},
        {"a\r\nb", 2, "a"},
    };
    for (const auto& cut : cuts) EXPECT_EQ(Unicode::prefixWithinUTF8Bytes(cut.text, cut.limit), cut.expected);
}

TEST(UnicodeTests, ValidatesAndDecodesUTF8) {
    EXPECT_EQ(Unicode::decodeUTF8("a\u00E9\u20AC\U0001F600"), std::u32string(U"a\u00E9\u20AC\U0001F600"));
    // Overlong forms spend more bytes than the value needs: C0 AF would give 0x2F, which fits in
    // one byte. Accepting them would allow several spellings of one character.
    const std::string illFormed[] = {
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong three-byte form
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xE2\x82",          // cut sequence
        "\x80",              // lone continuation byte
        "\xF8\x88\x80\x80\x80",
    };
    for (const auto& text : illFormed) {
        // The text is printed in escaped form because its raw bytes would not be readable in the
        // test output.
        EXPECT_FALSE(Unicode::isValidUTF8(text)) << ::testing::PrintToString(text);
        EXPECT_FALSE(Unicode::decodeUTF8(text));
    }
    // The length is given because a plain literal would end at the zero byte, which is itself
    // valid UTF-8.
    EXPECT_TRUE(Unicode::isValidUTF8(std::string("a\0b", 3)));
    EXPECT_EQ(Unicode::encodeUTF8(U"a\u00E9\U0001F600"), "a\u00E9\U0001F600");
    // A lone surrogate cannot be written in UTF-8. It is replaced and no error is reported.
    EXPECT_EQ(Unicode::encodeUTF8(std::u32string(1, char32_t(0xD800))), "\uFFFD");
}

TEST(UnicodeTests, ControlAndFormatCategories) {
    // Samples from both control ranges, below U+0020 and from U+007F to U+009F, including their
    // edges.
    for (char32_t c : {U'\0', U'\t', U'\n', U'\x7F', U'\x85', U'\x9F'}) EXPECT_TRUE(Unicode::isControl(c)) << int(c);
    for (char32_t c : {U'\u00AD', U'\u200B', U'\u200D', U'\u202E', U'\u2066', U'\uFEFF', U'\U000E0001'})
        EXPECT_TRUE(Unicode::isFormat(c)) << int(c);
    // The no-break space and the line separator are separators in Unicode, so they fall into
    // neither category.
    for (char32_t c : {U'a', U' ', U'\u00A0', U'\u2028', U'\U0001F600'}) {
        EXPECT_FALSE(Unicode::isControl(c)) << int(c);
        EXPECT_FALSE(Unicode::isFormat(c)) << int(c);
    }
}

TEST(UnicodeTests, TrimsThePlatformWhitespaceAndNewlines) {
    // Only the ends are trimmed; the space between a and b stays.
    EXPECT_EQ(Unicode::trimmingWhitespacesAndNewlines(" \t\n\v\f\r\u0085\u00A0\u2028\u2029\u3000a b\u2003\n"), "a b");
    // Text made of white space alone leaves an empty string.
    EXPECT_EQ(Unicode::trimmingWhitespacesAndNewlines(" \n "), "");
    // Zero-width space is a format character, not white space.
    EXPECT_EQ(Unicode::trimmingWhitespacesAndNewlines("\u200Bx\u200B"), "\u200Bx\u200B");
    // Trimming goes scalar by scalar: a combining mark after a space stays.
    EXPECT_EQ(Unicode::trimmingWhitespacesAndNewlines(" \u0301x"), "\u0301x");
}

TEST(UnicodeTests, NormalisesForComparison) {
    EXPECT_EQ(Unicode::normalizedNFC("e\u0301"), "\u00E9");
    EXPECT_EQ(Unicode::normalizedNFD("\u00E9"), "e\u0301");
    // The two spellings differ in their bytes, so both sides must be normalized before they can be
    // compared.
    EXPECT_EQ(Unicode::normalizedNFC("Caf\u00E9"), Unicode::normalizedNFC("Cafe\u0301"));
    EXPECT_EQ(Unicode::normalizedNFC("\u212B"), "\u00C5");  // Angstrom sign folds to A with ring
}

TEST(UnicodeTests, FoldsCaseAndDiacriticsForPhraseMatching) {
    // The accented letters lose their marks as well as their case, so phrases match however they
    // were typed.
    EXPECT_EQ(Unicode::foldingCaseAndDiacritics("Apr\xC3\xA8s \xC3\x89TEINS"), "apres eteins");
    EXPECT_EQ(Unicode::foldingCaseAndDiacritics("Then SLEEP"), "then sleep");
    EXPECT_TRUE(Unicode::isHexDigit(U'F'));
    // The fullwidth forms count too, so a true result does not mean the character is ASCII.
    EXPECT_TRUE(Unicode::isHexDigit(0xFF41));  // fullwidth a
    EXPECT_FALSE(Unicode::isHexDigit(U'g'));
}

TEST(UnicodeTests, CaseInsensitiveContainsMatchesAPartOfTheText) {
    struct Case {
        const char* text;
        const char* part;
        bool found;
    };
    // The sharp s folds to "ss", so a part can match although it has more letters than the text.
    // An empty part is never found, not even in an empty text, unlike with std::string::find.
    // Accents matter here, in contrast to foldingCaseAndDiacritics.
    const Case cases[] = {
        {"Backup at night", "night", true},
        {"Backup at night", "NIGHT", true},
        {"Backup at night", "Backup at night please", false},  // the text must hold the part
        {"Stra\xC3\x9F" "e", "STRASSE", true},                  // full case folding
        {"Caf\xC3\xA9", "CAFE\xCC\x81", true},                 // composed and decomposed alike
        {"Caf\xC3\xA9", "cafe", false},                        // accents still count
        {"anything", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Unicode::localizedCaseInsensitiveContains(c.text, c.part), c.found) << c.text << " / " << c.part;
    }
}

}  // namespace
}  // namespace zolvat

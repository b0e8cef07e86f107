#pragma once

// Text as the system sees it: UTF-8 held in std::string, counted in user-perceived characters
// (extended grapheme clusters), with the platform's character classes. ICU stays in the source.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zolvat::Unicode {

// ---- UTF-8 ----

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
bool isValidUTF8(std::string_view text);
// The scalars of well-formed UTF-8; nullopt otherwise.
std::optional<std::u32string> decodeUTF8(std::string_view text);
// The scalar at `index`, advancing past it; an ill-formed byte reads as U+FFFD and advances by one.
// `index` must be inside the text.
char32_t nextScalar(std::string_view text, std::size_t& index);
// Surrogates and values above U+10FFFF are written as U+FFFD.
void appendUTF8(std::string& out, char32_t scalar);
std::string encodeUTF8(std::u32string_view scalars);

// ---- Characters (extended grapheme clusters) ----
// Ill-formed bytes count as U+FFFD, as the platform's lenient decoding would show them.

std::size_t characterCount(std::string_view text);
// The first `count` characters, never cutting a scalar or a cluster; the whole text when shorter.
std::string prefixCharacters(std::string_view text, std::size_t count);
// The longest prefix of whole characters whose UTF-8 length is within `limit` bytes.
std::string prefixWithinUTF8Bytes(std::string_view text, std::size_t limit);

// ---- Character classes of scalars ----

bool isControl(char32_t scalar);  // general category Cc
bool isFormat(char32_t scalar);   // general category Cf
// The platform's "whitespacesAndNewlines" set: the Unicode White_Space property (spaces, tab,
// line feed, vertical tab, form feed, carriage return, next line, line and paragraph separators).
bool isWhitespaceOrNewline(char32_t scalar);

// Removes whitespace and newlines from both ends, scalar by scalar.
std::string trimmingWhitespacesAndNewlines(std::string_view text);

// ---- Ordering ----

// The platform's standard comparison of names as file browsers sort them, under the current
// locale: letter case ignored, runs of digits compared by their value. Negative, zero or
// positive.
int localizedStandardCompare(std::string_view a, std::string_view b);

// ---- Normalisation ----
// Ill-formed bytes become U+FFFD.

std::string normalizedNFC(std::string_view text);
std::string normalizedNFD(std::string_view text);

// The text folded for matching phrases: diacritics removed (an accented e reads as e), case folded and
// lower-cased under the current locale.
std::string foldingCaseAndDiacritics(std::string_view text);

// Whether `text` holds `part`, letter case ignored under the current locale and canonically
// equivalent forms matched alike. An empty part is found nowhere, as the platform answers.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part);

// A hexadecimal digit as the platform's character test sees it: 0-9, a-f and A-F, and their
// fullwidth compatibility forms.
bool isHexDigit(char32_t scalar);

}  // namespace zolvat::Unicode

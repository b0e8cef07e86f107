#pragma once

// Checks of the texts that stores, validators and protocols across the system share, and the
// digest text they check. Texts are UTF-8; the byte checks walk the bytes in place and stop at the
// first offending one.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"

namespace zolvat {

// True when a byte lies outside A-Z, a-z, 0-9, "-", "." and "_" (so any non-ASCII text);
// false for the empty text: callers check length themselves.
bool containsNonIdentifierCharacter(std::string_view text);

// 1 to 80 bytes, all from the identifier alphabet.
bool isValidBoundedIdentifier(std::string_view text);

// True when a byte is not one of 0-9 and a-f (upper-case digits count as foreign); false for "".
bool containsNonLowercaseHexCharacter(std::string_view text);

// The 64 lower-case hexadecimal characters of a SHA-256 digest, two per byte, no separator.
std::string hexEncodedDigest(const Bytes& digest);

// True when a scalar of the text is in Unicode general category Cc or Cf; false for "".
// Ill-formed bytes read as U+FFFD, which is neither.
bool containsControlCharacters(std::string_view text);

// Well-formed UTF-8 of 1 to `maximumBytes` bytes, equal to itself trimmed of whitespace and
// newlines at both ends, holding no control character.
bool isValidBoundedText(std::string_view text, std::size_t maximumBytes);

}  // namespace zolvat

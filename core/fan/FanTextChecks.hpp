#pragma once

// Byte checks shared by the fan, sensor and helper records. They walk UTF-8 bytes, so any
// non-ASCII character counts as foreign.

#include <cstddef>
#include <string_view>

namespace zolvat {

// True when a byte lies outside printable ASCII 0x20...0x7E; false for "".
bool containsNonPrintableASCII(std::string_view text);

// True when a byte lies outside A-Z, a-z, 0-9 and ","; false for "".
bool containsDisallowedStrictModelCharacter(std::string_view text);

// True when a byte lies outside the model alphabet A-Z, a-z, 0-9, ",", "-", "." and "_"; false for "".
bool containsDisallowedModelCharacter(std::string_view text);

// 1 to `maximumBytes` bytes of the model alphabet.
bool isBoundedModelIdentifier(std::string_view text, std::size_t maximumBytes);

// 1 to 32 bytes of A-Z, a-z, 0-9, "-", "." and "_".
bool isValidBuildIdentifier(std::string_view text);

}  // namespace zolvat

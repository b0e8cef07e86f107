#pragma once

#include <cstddef>
#include <string_view>

namespace zolvat {

// True when a byte lies outside A-Z, a-z, 0-9, "-" and "_" (a "." counts as outside, and so does
// every non-ASCII byte); false for the empty text: callers check the length themselves.
bool containsNonTokenCharacter(std::string_view text);

// 1 to `maximumBytes` bytes, none of them outside the token alphabet.
bool isValidToken(std::string_view text, std::size_t maximumBytes);

}  // namespace zolvat

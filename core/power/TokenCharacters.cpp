/*
 * Scans text byte by byte and stops at the first one outside the token alphabet; isValidToken adds
 * the length limits, which is where empty text fails.
 */
#include "core/power/TokenCharacters.hpp"

namespace zolvat {

bool containsNonTokenCharacter(std::string_view text) {
    for (unsigned char byte : text) {
        bool token = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                     byte == '-' || byte == '_';
        if (!token) return true;
    }
    return false;
}

bool isValidToken(std::string_view text, std::size_t maximumBytes) {
    return !text.empty() && text.size() <= maximumBytes && !containsNonTokenCharacter(text);
}

}  // namespace zolvat

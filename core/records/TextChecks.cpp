/*
 * Checks texts at two levels: single bytes for identifiers and hexadecimal digests, decoded
 * Unicode scalars for free text. The byte scans look for a foreign byte and so find none in an
 * empty text, which is why isValidBoundedIdentifier tests the length itself. Free text must pass
 * the UTF-8 check before its scalars are walked, because ill-formed bytes would not be noticed
 * there.
 */
#include "core/records/TextChecks.hpp"

#include <stdexcept>

#include "base/Unicode.hpp"

namespace zolvat {

namespace {

constexpr std::size_t kIdentifierMaximumBytes = 80;
constexpr std::size_t kSHA256Bytes = 32;

// Explicit ranges keep the answer independent of the process locale, unlike std::isalnum.
bool isIdentifierByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '_';
}

bool isLowercaseHexByte(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool containsNonIdentifierCharacter(std::string_view text) {
    for (char c : text) {
        if (!isIdentifierByte(c)) return true;
    }
    return false;
}

bool isValidBoundedIdentifier(std::string_view text) {
    if (text.empty() || text.size() > kIdentifierMaximumBytes) return false;
    return !containsNonIdentifierCharacter(text);
}

bool containsNonLowercaseHexCharacter(std::string_view text) {
    for (char c : text) {
        if (!isLowercaseHexByte(c)) return true;
    }
    return false;
}

std::string hexEncodedDigest(const Bytes& digest) {
    // Every digest the system writes is SHA-256; anything else is a programming error upstream,
    // and a shorter or longer text would be refused by every reader anyway.
    if (digest.size() != kSHA256Bytes) throw std::invalid_argument("hexEncodedDigest needs a 32-byte SHA-256 digest");
    return hexEncoded(digest);
}

bool containsControlCharacters(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        // nextScalar moves index past the scalar it returns, which is what ends the loop.
        char32_t scalar = Unicode::nextScalar(text, index);
        if (Unicode::isControl(scalar) || Unicode::isFormat(scalar)) return true;
    }
    return false;
}

bool isValidBoundedText(std::string_view text, std::size_t maximumBytes) {
    if (!Unicode::isValidUTF8(text)) return false;
    if (Unicode::trimmingWhitespacesAndNewlines(text) != text) return false;
    // The limit counts bytes, not characters: "é" in its composed form uses two.
    if (text.empty() || text.size() > maximumBytes) return false;
    return !containsControlCharacters(text);
}

}  // namespace zolvat

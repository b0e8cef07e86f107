/*
 * Scans text byte by byte for characters outside a fixed alphabet, and builds the bounded
 * identifier checks on those scans. The scans report false for empty text, so the identifier
 * checks test for emptiness themselves.
 */
#include "core/fan/FanTextChecks.hpp"

#include <algorithm>

#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

// Compares ASCII ranges directly, so the result does not depend on the locale.
bool isAlphanumeric(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
}

constexpr std::size_t kMaximumBuildIdentifierBytes = 32;

}  // namespace

bool containsNonPrintableASCII(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // The cast makes the upper bound work whether char is signed or not: the bytes of "é",
        // 0xC3 and 0xA9, both exceed 0x7E.
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte > 0x7E;
    });
}

bool containsDisallowedStrictModelCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return !isAlphanumeric(byte) && byte != ',';
    });
}

bool containsDisallowedModelCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return !isAlphanumeric(byte) && byte != ',' && byte != '-' && byte != '.' && byte != '_';
    });
}

bool isBoundedModelIdentifier(std::string_view text, std::size_t maximumBytes) {
    return !text.empty() && text.size() <= maximumBytes && !containsDisallowedModelCharacter(text);
}

bool isValidBuildIdentifier(std::string_view text) {
    return !text.empty() && text.size() <= kMaximumBuildIdentifierBytes && !containsNonIdentifierCharacter(text);
}

}  // namespace zolvat

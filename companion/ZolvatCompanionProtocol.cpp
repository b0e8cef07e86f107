/*
 * Applies the text, time-distance and message-size limits that companion records share. The text
 * and distance checks answer with a bool and leave the choice of error to the caller, while the
 * size check throws by itself.
 */
#include "companion/ZolvatCompanionProtocol.hpp"

#include <string>

#include "base/Unicode.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

bool isValidCompanionText(std::string_view text, std::size_t maximumBytes) {
    if (text.empty() || text.size() > maximumBytes) return false;
    // Malformed UTF-8 is turned away before the trimming and control-character steps read the text
    // as Unicode.
    if (!Unicode::isValidUTF8(text)) return false;
    if (Unicode::trimmingWhitespacesAndNewlines(text) != text) return false;
    return !containsControlCharacters(text);
}

namespace ZolvatCompanionProtocol {

std::optional<std::int64_t> exactDifference(std::int64_t later, std::int64_t earlier) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(later, earlier, &difference)) return std::nullopt;
    return difference;
}

bool isWithinDistance(std::int64_t a, std::int64_t b, std::int64_t limit) {
    auto difference = exactDifference(a, b);
    // Testing both ends avoids negating the difference, which would overflow for the lowest 64-bit
    // value.
    return difference && *difference <= limit && *difference >= -limit;
}

void requireDecodableSize(std::size_t byteCount) {
    if (byteCount == 0 || byteCount > maximumMessageBytes) {
        throw ZolvatCompanionModelError(ZolvatCompanionModelError::Case::oversized);
    }
}

}  // namespace ZolvatCompanionProtocol

}  // namespace zolvat

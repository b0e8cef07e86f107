#pragma once

// The vocabulary every companion record shares: protocol constants, model errors, the text
// rule and the bounded decoder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ByteText.hpp"
#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/Coding.hpp"

namespace zolvat {

class ZolvatCompanionModelError : public CaseError<ZolvatCompanionModelError> {
public:
    ZOLVAT_ERROR_CASES(
        invalidIdentity,
        invalidText,
        invalidTime,
        invalidProgress,
        invalidReceipt,
        invalidCapability,
        oversized)
    static constexpr std::string_view textPrefix = "ZolvatCompanionModelError.";
    using CaseError::CaseError;
};

// A record that can re-apply the rules of its validating initialiser after decoding.
template <class T>
concept ZolvatCompanionValidatable = requires(const T& value) { value.validate(); };

// Non-empty UTF-8 of at most `maximumBytes` bytes, equal to itself trimmed of whitespace and
// newlines, holding no control or format character (a tab or line break inside is refused too).
bool isValidCompanionText(std::string_view text, std::size_t maximumBytes);

namespace ZolvatCompanionProtocol {

inline constexpr std::int64_t version = 2;
inline constexpr std::size_t maximumMessageBytes = 32768;
inline constexpr std::int64_t maximumClockSkewMilliseconds = 30000;
inline constexpr std::int64_t maximumPacketLifetimeMilliseconds = 60000;
inline constexpr std::int64_t maximumLeaseLifetimeMilliseconds = 900000;

// `later - earlier`, or nullopt when the true difference leaves the signed 64-bit range: such a
// difference lies outside every window of the protocol and must never wrap into one.
std::optional<std::int64_t> exactDifference(std::int64_t later, std::int64_t earlier);
// |a - b| <= limit, computed exactly.
bool isWithinDistance(std::int64_t a, std::int64_t b, std::int64_t limit);

void requireDecodableSize(std::size_t byteCount);

// Bounded decoding: the size first (before any parsing), then plain JSON decoding, then the
// type's own validation when it has one. Canonical form is not required here.
template <class T>
T decode(const Bytes& data) {
    requireDecodableSize(data.size());
    T value = decodeJSON<T>(textView(data));
    if constexpr (ZolvatCompanionValidatable<T>) value.validate();
    return value;
}

}  // namespace ZolvatCompanionProtocol

}  // namespace zolvat

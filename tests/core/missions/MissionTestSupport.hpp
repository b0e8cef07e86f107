#pragma once

// Small helpers shared by the mission and sentinel tests: the archive's JSON form (sorted keys,
// ISO-8601 whole seconds), fixed dates and identifiers, and the error a decoding raises.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"

namespace zolvat::testing {

inline CodingOptions archiveCoding() { return CodingOptions{DateCodingStrategy::iso8601}; }

template <class T>
std::string archiveJSON(const T& value) {
    JSONWriteOptions write;
    write.sortedKeys = true;
    write.escapeSlashes = false;
    return encodeJSON(value, archiveCoding(), write);
}

template <class T>
T fromArchiveJSON(std::string_view text) {
    return decodeJSON<T>(text, archiveCoding());
}

inline Date at(std::string_view iso8601) {
    auto date = Date::fromISO8601(iso8601);
    EXPECT_TRUE(date.has_value()) << iso8601;
    return date.value_or(Date());
}

inline UUID uuid(std::string_view text) {
    auto id = UUID::fromString(text);
    EXPECT_TRUE(id.has_value()) << text;
    return id.value_or(UUID());
}

// The DecodingError that `decode` throws; fails the test when it throws nothing.
inline std::optional<DecodingError> decodingError(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a DecodingError";
    return std::nullopt;
}

}  // namespace zolvat::testing

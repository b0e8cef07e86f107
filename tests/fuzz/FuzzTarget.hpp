#pragma once

// Shared by the fuzz targets: the input in the forms the decoders take, and the checks that turn a
// broken promise into a finding. A refusal (any exception) is an answer, never a finding; a crash,
// a sanitizer report or a failed check is one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/Coding.hpp"

namespace zolvat::fuzz {

[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
    std::abort();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline Bytes bytes(const std::uint8_t* data, std::size_t size) { return Bytes(data, data + size); }

// A fixed "now" for decoders that judge times, so a finding replays the same way.
inline constexpr double kNowSinceReferenceDate = 800000000.0;

// A record that decodes must survive encode → decode unchanged; returns it for further checks.
template <class Record>
std::optional<Record> checkRecordRoundTrip(std::string_view json, const CodingOptions& options = {}) {
    std::optional<Record> record;
    try {
        record = decodeJSON<Record>(json, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string encoded = encodeJSON(*record, options);
    if (!(decodeJSON<Record>(encoded, options) == *record)) fail("decode(encode(record)) == record", __FILE__, __LINE__);
    return record;
}

}  // namespace zolvat::fuzz

#define ZOLVAT_FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::zolvat::fuzz::fail(#condition, __FILE__, __LINE__))

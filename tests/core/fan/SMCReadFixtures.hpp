/*
 * Builds raw SMC readings from plain numbers, so that a test can supply one key read twice with
 * values of its choice.
 */
#pragma once

// SMC readings as the guardian's two read passes take them: 0.5 s apart from kReadStart.

#include <bit>
#include <string>
#include <vector>

#include "core/sensors/SMCRawReading.hpp"

namespace zolvat::testing_fan {

inline const Date kReadStart(7000);

inline SMCRawReading byteRead(std::string key, std::uint8_t value, Date at, std::string type = "ui8 ") {
    return {std::move(key), std::move(type), {value}, at};
}

inline SMCRawReading floatRead(std::string key, float value, Date at) {
    // The bits are stored lowest byte first whatever the host order: 1.0f is 0x3F800000 and
    // becomes 00 00 80 3F.
    auto bits = std::bit_cast<std::uint32_t>(value);
    return {std::move(key), "flt ",
            {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits >> 16),
             static_cast<std::uint8_t>(bits >> 24)},
            at};
}

// Element 0 is the earlier read, so a test can show a change between passes by giving two
// different values.
inline std::vector<SMCRawReading> bytePair(const std::string& key, std::uint8_t first, std::uint8_t second) {
    return {byteRead(key, first, kReadStart), byteRead(key, second, kReadStart + 0.5)};
}

inline std::vector<SMCRawReading> floatPair(const std::string& key, float first, float second) {
    return {floatRead(key, first, kReadStart), floatRead(key, second, kReadStart + 0.5)};
}

}  // namespace zolvat::testing_fan

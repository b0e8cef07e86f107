#pragma once

// SMC value bytes in the controller's own encodings, for simulated keys and fixture readings.

#include <cstdint>
#include <vector>

namespace zolvat::testing {

// Signed 7.8 fixed point, big-endian.
inline std::vector<std::uint8_t> sp78(double value) {
    auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(value * 256));
    return {static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF)};
}

// Unsigned 14.2 fixed point, big-endian.
inline std::vector<std::uint8_t> fpe2(double value) {
    auto raw = static_cast<std::uint16_t>(value * 4);
    return {static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF)};
}

}  // namespace zolvat::testing

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolvat {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesFromString(std::string_view text);
std::string stringFromBytes(const Bytes& bytes);

// Lower-case hexadecimal, two digits per byte.
std::string hexEncoded(const Bytes& bytes);
std::string hexEncoded(const std::uint8_t* data, std::size_t size);
// Either case; nullopt for an odd length or a non-hex character.
std::optional<Bytes> hexDecoded(std::string_view text);

// Standard base64 with padding (the JSON form of data).
std::string base64Encoded(const Bytes& bytes);
std::optional<Bytes> base64Decoded(std::string_view text);

}  // namespace zolvat

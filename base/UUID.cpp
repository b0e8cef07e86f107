/*
 * Makes, reads and writes 16-byte identifiers. Random bytes or parsed hex digits fill a local
 * array that is handed to the constructor whole, so a failed parse yields no identifier. The
 * string form copies the fixed text array, and the hash mixes the same bytes that equality
 * compares.
 */
#include "base/UUID.hpp"

#include "base/Crypto.hpp"

namespace zolvat {

UUID UUID::random() {
    Storage bytes;
    Crypto::fillRandom(bytes.data(), bytes.size());
    // The high four bits of byte 6 carry the version and the top two of byte 8 the variant: 0xAB
    // in byte 6 becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return UUID(bytes);
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Storage bytes{};
    std::size_t index = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int high = digit(text[i]);
        // The length check and the dash positions leave groups of even length, so i + 1 stays
        // inside the text.
        int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[index++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return UUID(bytes);
}

UUID::Text UUID::uuidText() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    Text out{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
        out[at++] = digits[bytes_[i] >> 4];
        out[at++] = digits[bytes_[i] & 0x0f];
    }
    return out;
}

std::string UUID::uuidString() const {
    const Text text = uuidText();
    return std::string(text.data(), text.size());
}

}  // namespace zolvat

std::size_t std::hash<zolvat::UUID>::operator()(const zolvat::UUID& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
}

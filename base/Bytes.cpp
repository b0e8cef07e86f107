/*
 * Converts bytes to and from plain strings, hexadecimal and base64, without any shared state. The
 * encoders take any input, and empty input gives empty output. The decoders check the length first
 * and then each character, and return nullopt instead of a partial result.
 */
#include "base/Bytes.hpp"

namespace zolvat {

Bytes bytesFromString(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string stringFromBytes(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string hexEncoded(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0x2f becomes "2f".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

std::string hexEncoded(const Bytes& bytes) { return hexEncoded(bytes.data(), bytes.size()); }

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<Bytes> hexDecoded(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hexDigit(text[i]);
        int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encoded(const Bytes& bytes) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit digits: 77, 97, 110 give
        // 19, 22, 5, 46, which is "TWFu".
        std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out.push_back(kBase64[n >> 18 & 63]);
        out.push_back(kBase64[n >> 12 & 63]);
        out.push_back(kBase64[n >> 6 & 63]);
        out.push_back(kBase64[n & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // A single byte fills 8 of the 12 bits of two digits, the rest being zero: 77 gives 19 and
        // 16, so "TQ==".
        std::uint32_t n = bytes[i] << 16;
        out.push_back(kBase64[n >> 18 & 63]);
        out.push_back(kBase64[n >> 12 & 63]);
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8;
        out.push_back(kBase64[n >> 18 & 63]);
        out.push_back(kBase64[n >> 12 & 63]);
        out.push_back(kBase64[n >> 6 & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<Bytes> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding counts only in the last two places of the last group; elsewhere '=' falls
            // through to base64Digit and is refused.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++padding;
            } else {
                // A digit after padding, as in "TQ=A", is refused.
                if (padding > 0) return std::nullopt;
                v[k] = base64Digit(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        std::uint32_t n = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // Each '=' takes one byte off the group: "TQ==" yields one byte and "TWE=" two.
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8 & 0xff));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n & 0xff));
    }
    return out;
}

}  // namespace zolvat

#include "base/URL.hpp"

namespace zolvat {

std::optional<URL> URL::fromString(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    }
    return URL(std::string(text));
}

URL URL::fileURLWithPath(std::string_view absolutePath) {
    static constexpr std::string_view kPathCharacters = "-._~!$&'()*+,;=:@/";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "file://";
    for (unsigned char c : absolutePath) {
        bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alphanumeric || kPathCharacters.find(static_cast<char>(c)) != std::string_view::npos) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 0xF];
        }
    }
    return URL(std::move(text));
}

void Coding<URL>::encode(Encoder& encoder, const URL& value) { encoder.encode(std::string_view(value.absoluteString())); }

URL Coding<URL>::decode(const Decoder& decoder) {
    auto url = URL::fromString(decoder.decodeString());
    if (!url) decoder.dataCorrupted("Invalid URL string.");
    return *url;
}

}  // namespace zolvat

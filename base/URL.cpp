/*
 * Builds, parses and rewrites URLs held as plain text. Paths enter through a percent-encoder and
 * leave through filePath, which decodes them; standardized and appendingPath work on the decoded
 * path and encode the result again, so the query and fragment of a file URL are dropped on the
 * way.
 */
#include "base/URL.hpp"

#include <vector>

namespace zolvat {

std::optional<URL> URL::fromString(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Read as unsigned, so bytes from 0x80 up, as in UTF-8 text, pass; as signed char they would
    // be negative and fall under the 0x20 bound.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    }
    return URL(std::string(text));
}

namespace {

// The characters a path segment may hold as they are; every other byte is percent-encoded.
constexpr std::string_view kSegmentCharacters = "-._~!$&'()*+,;=:@";

// Works byte by byte, so a multi-byte character becomes several escapes: the bytes C3 A9 give
// "%C3%A9". A "%" in raw is escaped too, which lets filePath restore the exact bytes.
void appendPercentEncoded(std::string& text, std::string_view raw, std::string_view unencodedPunctuation) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : raw) {
        bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alphanumeric || unencodedPunctuation.find(static_cast<char>(c)) != std::string_view::npos) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 0xF];
        }
    }
}

}  // namespace

// The path must begin with "/", or its first segment would be read back as a host.
URL URL::fileURLWithPath(std::string_view absolutePath) {
    std::string text = "file://";
    appendPercentEncoded(text, absolutePath, std::string(kSegmentCharacters) + "/");
    return URL(std::move(text));
}

URL URL::mailtoURL(std::string_view address) {
    std::string text = "mailto:";
    appendPercentEncoded(text, address, kSegmentCharacters);
    return URL(std::move(text));
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}
}  // namespace

bool URL::isFileURL() const { return text_.size() >= 5 && equalsIgnoringCase(std::string_view(text_).substr(0, 5), "file:"); }

std::optional<std::string> URL::filePath() const {
    if (!isFileURL()) return std::nullopt;
    std::string_view rest = std::string_view(text_).substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !equalsIgnoringCase(host, "localhost")) return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    // Cut before decoding, so an escaped "?" stays in the path: "/a%3Fb?q" yields "/a?b".
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands.
        if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
            path += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

URL URL::standardized() const {
    auto path = filePath();
    if (!path) return *this;
    // These are views into path, which must outlive them. "/a/./b/../c/" leaves the segments a and
    // c, and so "/a/c/".
    std::vector<std::string_view> segments;
    std::string_view remaining = *path;
    while (!remaining.empty()) {
        std::size_t slash = remaining.find('/');
        std::string_view segment = remaining.substr(0, slash);
        remaining = slash == std::string_view::npos ? std::string_view() : remaining.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string resolved;
    for (std::string_view segment : segments) {
        resolved += '/';
        resolved += segment;
    }
    // With no segments left the result is the root "/". Calling back() is valid because filePath
    // returns no empty path.
    if (resolved.empty() || path->back() == '/') resolved += '/';
    return fileURLWithPath(resolved);
}

// Trailing slashes go first, so that one separator joins the parts: "/a/" and "b" give "/a/b". A
// URL without a file path starts from the root.
URL URL::appendingPath(std::string_view relativePath) const {
    std::string path = filePath().value_or("/");
    while (!path.empty() && path.back() == '/') path.pop_back();
    path += '/';
    path += relativePath;
    return fileURLWithPath(path);
}

void Coding<URL>::encode(Encoder& encoder, const URL& value) { encoder.encode(std::string_view(value.absoluteString())); }

URL Coding<URL>::decode(const Decoder& decoder) {
    auto url = URL::fromString(decoder.decodeString());
    // This call has to throw, since url is dereferenced next. An empty placeholder URL encodes as
    // empty text and is refused here.
    if (!url) decoder.dataCorrupted("Invalid URL string.");
    return *url;
}

}  // namespace zolvat

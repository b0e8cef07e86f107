#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Coding.hpp"

namespace zolvat {

// A URL kept as its absolute text, the form records store and compare.
class URL {
public:
    // Empty text: only a placeholder in a record about to be filled.
    URL() = default;

    // nullopt for empty text or text holding white space or control characters.
    static std::optional<URL> fromString(std::string_view text);
    // "file://" and the absolute path, percent-encoded where a path needs it.
    static URL fileURLWithPath(std::string_view absolutePath);
    // "mailto:" and one address, percent-encoded like a path segment, so that nothing in the
    // address ("?", "#", "%", "/", white space) can be read as another part of the message.
    static URL mailtoURL(std::string_view address);

    const std::string& absoluteString() const { return text_; }

    // True for the "file" scheme, in any letter case.
    bool isFileURL() const;
    // The percent-decoded path of a file URL, without query or fragment; nullopt for other URLs
    // and for a file URL naming another host than "localhost".
    std::optional<std::string> filePath() const;
    // A file URL with its "." and ".." segments resolved (".." at the root stays at the root) and
    // repeated "/" collapsed; a trailing "/" is kept. Other URLs come back unchanged.
    URL standardized() const;
    // A file URL with `relativePath` added below this one's path, as given (not standardized).
    URL appendingPath(std::string_view relativePath) const;

    bool operator==(const URL&) const = default;

private:
    explicit URL(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Written as its absolute text; unreadable text is corrupted data ("Invalid URL string.").
ZOLVAT_DECLARE_CODING(URL)

}  // namespace zolvat

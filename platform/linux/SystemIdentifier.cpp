/*
 * Reduces a free-form name to a short identifier in two passes: the name is split into runs of
 * permitted bytes, then the runs are joined and, if too long, shortened with a digest. The result
 * depends on the arguments alone.
 */
#include "platform/linux/SystemIdentifier.hpp"

#include "base/Bytes.hpp"
#include "base/Crypto.hpp"

namespace zolvat::platform {

namespace {

constexpr std::size_t kKeptBytesOfLongIdentifier = 23;
constexpr std::size_t kDigestDigits = 8;

bool isWordByte(char c, const SystemIdentifierAlphabet& alphabet) {
    // Explicit ASCII ranges keep the result independent of the process's locale.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           alphabet.extraWordBytes.find(c) != std::string_view::npos;
}

}  // namespace

std::vector<std::string> SystemIdentifier::words(std::string_view name, const SystemIdentifierAlphabet& alphabet) {
    std::vector<std::string> found;
    std::string word;
    for (char c : name) {
        if (isWordByte(c, alphabet)) {
            word += c;
        } else if (!word.empty()) {
            found.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word.
            word.clear();
        }
    }
    if (!word.empty()) found.push_back(std::move(word));
    return found;
}

std::string SystemIdentifier::make(std::string_view name, const SystemIdentifierAlphabet& alphabet) {
    std::string identifier;
    for (const auto& word : words(name, alphabet)) {
        if (!identifier.empty()) identifier += alphabet.separator;
        identifier += word;
    }
    if (identifier.empty()) return identifier;
    // With the build alphabet "6.8.0-rc1+" gives "6.8.0-rc1_". The name has at least one byte
    // here, since an empty one returned above.
    if (alphabet.edges == SystemIdentifierAlphabet::Edges::kept) {
        if (!isWordByte(name.front(), alphabet)) identifier.insert(identifier.begin(), alphabet.separator);
        if (!isWordByte(name.back(), alphabet)) identifier += alphabet.separator;
    }
    if (identifier.size() <= maximumBytes) return identifier;
    // Hashes the full identifier, edge separators included, before it is cut; 23 + 1 + 8 bytes
    // give exactly the maximum of 32.
    const std::string digest = hexEncoded(Crypto::sha256(identifier)).substr(0, kDigestDigits);
    return identifier.substr(0, kKeptBytesOfLongIdentifier) + alphabet.separator + digest;
}

}  // namespace zolvat::platform

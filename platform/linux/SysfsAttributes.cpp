/*
 * Turns small kernel files into trimmed text or integers, and lists folders by name prefix. Each
 * reader builds on the one before, from raw text through trimmed text to a number, and passes an
 * empty result upwards, so a missing attribute needs no exception handling by the caller. Nothing
 * is cached; a second call reads the file again.
 */
#include "platform/linux/SysfsAttributes.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "base/Files.hpp"

namespace zolvat::platform::sysfs {

namespace {
// The kernel reports every attribute as one page long, whatever it holds.
constexpr std::size_t kMaximumAttributeBytes = 4096;
constexpr std::string_view kWhiteSpace = " \t\n";
}  // namespace

std::optional<std::string> readText(const std::filesystem::path& path, std::size_t maxBytes) {
    try {
        Bytes bytes = Files::readFile(path, maxBytes);
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::optional<std::string> readAttribute(const std::filesystem::path& path) {
    std::optional<std::string> read = readText(path, kMaximumAttributeBytes);
    if (!read) return std::nullopt;
    const std::string& text = *read;
    auto first = text.find_first_not_of(kWhiteSpace);
    // Blank text ends here, so the trimming below has at least one character to keep.
    if (first == std::string::npos) return std::nullopt;
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

std::optional<std::int64_t> readIntegerAttribute(const std::filesystem::path& path) {
    auto text = readAttribute(path);
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be the number: "12 kB" stops at the blank and is refused, as is a value
    // beyond 64 bits.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

std::vector<std::filesystem::path> entries(const std::filesystem::path& folder, std::string_view prefix) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // An error midway ends the loop but keeps the entries already found.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
    }
    // Directory order is unspecified; sorting is bytewise, so "cpu10" comes before "cpu2".
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace zolvat::platform::sysfs

/*
 * Builds a boot's name from the btime line of a /proc/stat file. currentBootIdentifier passes the
 * real path down to bootTimeSecondsFromProcStat, which reads the file anew on each call and leaves
 * the text to parseBootTime; a missing value travels back up as nullopt.
 */
#include "platform/BootIdentifier.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "base/Files.hpp"

namespace zolvat::platform {

namespace {

// /proc/stat grows with the number of CPUs and interrupts; far below this on any machine.
constexpr std::size_t kMaximumStatBytes = 16 * 1024 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::optional<std::int64_t> parseBootTime(std::string_view text) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves the text empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        constexpr std::string_view kKey = "btime";
        // The key must be followed by a blank, so "btimes 5" is passed over; the size test comes
        // first to keep the index within the line.
        if (line.substr(0, kKey.size()) != kKey || line.size() == kKey.size() || !isBlank(line[kKey.size()])) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && (isBlank(line.back()) || line.back() == '\r')) line.remove_suffix(1);

        std::int64_t seconds = 0;
        auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), seconds);
        // The number must fill the whole line: "btime 17x" or an overflowing value gives nullopt,
        // and no later btime line is tried.
        if (error != std::errc() || next != line.data() + line.size() || line.empty()) return std::nullopt;
        return seconds;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> bootTimeSecondsFromProcStat(const std::filesystem::path& statPath) {
    std::string text;
    try {
        text = stringFromBytes(Files::readFile(statPath, kMaximumStatBytes));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return parseBootTime(text);
}

std::optional<std::string> bootIdentifierFromProcStat(const std::filesystem::path& statPath) {
    std::optional<std::int64_t> seconds = bootTimeSecondsFromProcStat(statPath);
    if (!seconds) return std::nullopt;
    // A btime of 1700000000 gives "boot-1700000000-0".
    return "boot-" + std::to_string(*seconds) + "-0";
}

std::optional<std::string> currentBootIdentifier() { return bootIdentifierFromProcStat("/proc/stat"); }

}  // namespace zolvat::platform

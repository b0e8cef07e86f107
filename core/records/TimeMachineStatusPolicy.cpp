/*
 * Searches a tool's output for one exact line, decoding the text scalar by scalar and collecting
 * it until a line break. Each finished line is trimmed and compared as a whole, so the wanted
 * words inside a longer line do not count.
 */
#include "core/records/TimeMachineStatusPolicy.hpp"

#include <string>

#include "base/Unicode.hpp"

namespace zolvat {

namespace {

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Tab and the Unicode space separators (general category Zs).
bool isBlank(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isRunningLine(std::u32string_view line) {
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    // Inner spacing has to match too: "Running=1;" is not accepted.
    return line == U"Running = 1;";
}

}  // namespace

bool TimeMachineStatusPolicy::isBackupRunning(std::string_view standardOutput, std::int32_t exitStatus) {
    if (exitStatus != 0) return false;
    std::u32string line;
    std::size_t index = 0;
    while (index < standardOutput.size()) {
        char32_t scalar = Unicode::nextScalar(standardOutput, index);
        if (!isLineBreak(scalar)) {
            line += scalar;
            continue;
        }
        // Empty lines, a carriage return before a line feed included, are simply skipped.
        if (!line.empty() && isRunningLine(line)) return true;
        line.clear();
    }
    // The last line may end without a line break, so whatever is still collected is tested here.
    return !line.empty() && isRunningLine(line);
}

}  // namespace zolvat

#include "tests/support/MacWords.hpp"

#include <array>

namespace zolvat::testing {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A word matches as a whole word: no letter right before or after it ("applesmc" and "Machine"
// are not "Apple" and "Mac"; "Mac's" and "Mac16,1" are "Mac").
bool isWholeWordAt(std::string_view text, std::size_t at, std::size_t length) {
    if (at > 0 && isLetter(text[at - 1])) return false;
    const std::size_t end = at + length;
    return end >= text.size() || !isLetter(text[end]);
}

}  // namespace

std::vector<std::string> macWordsIn(std::string_view text) {
    // The Mac itself, its services, and the machinery its frameworks are built on: a text naming
    // those describes a mechanism this computer does not have.
    static constexpr std::array<std::string_view, 33> kWords{
        "Mac",       "macOS",     "MacBook",    "Apple",       "Siri",         "Shortcuts", "Shortcut",
        "Keychain",  "keychain",  "Bonjour",    "Finder",      "Dock",         "Time Machine",
        "System Settings",        "\u2318",     "IOKit",       "NSWorkspace",  "XPC",       "launchd",
        "Mach service",           "App Group",  "Bundle ID",   "Bundle IDs",   "Clamshell", "clamshell",
        // The Mac's sensor sources, where hwmon and RAPL are read here; and the place of the
        // Mac's status items, where the desktop's panel shows a tray.
        "SMC",       "powermetrics",            "menu bar",    "Menu Bar",
        // The Mac's pointing device and its way of shipping outside the store.
        "trackpad",  "Trackpad",  "direct build",            "direct builds"};
    std::vector<std::string> found;
    for (std::string_view word : kWords) {
        const bool symbol = !isLetter(word.front());
        for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
            if (symbol || isWholeWordAt(text, at, word.size())) found.emplace_back(word);
        }
    }
    return found;
}

}  // namespace zolvat::testing

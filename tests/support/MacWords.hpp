#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolvat::testing {

// The words in `text` that name the Mac or its services ("Mac", "macOS", "MacBook", "Apple",
// "Siri", "Shortcuts" or "Shortcut" as the app, "Keychain", "Bonjour", "Finder", "Time Machine", "System
// Settings", "⌘"), each as often as it occurs; empty for a text that speaks of this computer.
std::vector<std::string> macWordsIn(std::string_view text);

}  // namespace zolvat::testing

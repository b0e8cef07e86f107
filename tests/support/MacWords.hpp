#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolvat::testing {

// The words in `text` that name the Mac, its services or its machinery ("Mac", "macOS", "MacBook",
// "Apple", "Siri", "Shortcuts" or "Shortcut" as the app, "Keychain", "Bonjour", "Finder", "Dock", "Time
// Machine", "System Settings", "⌘", "IOKit", "NSWorkspace", "XPC", "launchd", "Mach service", "App
// Group", "Bundle ID", "Clamshell"), its sensor sources ("SMC", "powermetrics"), the place of its
// status items ("menu bar"), its pointing device ("trackpad") and its builds outside the store
// ("direct build"), each as often as it occurs; empty for a text that speaks of this computer.
std::vector<std::string> macWordsIn(std::string_view text);

}  // namespace zolvat::testing

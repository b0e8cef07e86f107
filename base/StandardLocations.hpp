#pragma once

#include <filesystem>
#include <optional>

namespace zolvat {

// The user's home folder: $HOME, else the password database's entry; nullopt when neither names one.
std::optional<std::filesystem::path> homeDirectory();

// The user's Application Support folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share; nullopt when no home folder is known. Links on the way are resolved, so the
// answer names the real folder; nothing is created.
std::optional<std::filesystem::path> applicationSupportDirectory();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config;
// nullopt when no home folder is known. Links on the way are resolved, as above.
std::optional<std::filesystem::path> configurationDirectory();

// The temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temporaryDirectory();

}  // namespace zolvat

#pragma once

#include <filesystem>
#include <optional>

#include "platform/ShortcutCommands.hpp"

namespace zolvat::platform {

// The user's own lid-hook programs, by name, in an owner-only folder ("zolvat/hooks" in the
// user's configuration folder). A name is a single path component naming a regular file of the
// user, not a link, writable by nobody else and executable; it runs as it is, with no arguments.
class HookScriptFolder final : public ShortcutCommands {
public:
    // "zolvat/hooks" under $XDG_CONFIG_HOME (else ~/.config); nothing without a home.
    static std::optional<std::filesystem::path> defaultFolder();

    // Nothing: no folder at all, so every name is refused.
    explicit HookScriptFolder(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

    // Creates the folder 700 when it is missing; false (and nothing created) when it cannot.
    bool prepare() const;

    Resolution resolve(const std::string& name) const override;
    std::optional<std::filesystem::path> folder() const override { return folder_; }

private:
    std::optional<std::filesystem::path> folder_;
};

}  // namespace zolvat::platform

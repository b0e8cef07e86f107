#pragma once

#include "platform/ShortcutCommands.hpp"

namespace zolvat::platform {

// The Mac's own Shortcuts tool, which finds the Shortcut in the user's library itself.
class SimulatedShortcutCommands final : public ShortcutCommands {
public:
    static constexpr const char* kShortcutsExecutable = "/usr/bin/shortcuts";

    Resolution resolve(const std::string& name) const override {
        return {ShortcutCommand{kShortcutsExecutable, {"run", name}}, {}};
    }
    std::optional<std::filesystem::path> folder() const override { return std::nullopt; }
};

}  // namespace zolvat::platform

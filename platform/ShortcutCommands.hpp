#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zolvat::platform {

// A program to start exactly as given: no shell, no search of the path.
struct ShortcutCommand {
    std::string executable;
    std::vector<std::string> arguments;
    bool operator==(const ShortcutCommand&) const = default;
};

// What running a Shortcut by name means on this system: the command a lid hook starts for a
// name, or why that name cannot run.
class ShortcutCommands {
public:
    struct Resolution {
        std::optional<ShortcutCommand> command;
        std::string refusal;  // why there is no command; empty when there is one
        // The name itself is refused: nothing put in place later would let it run.
        bool refusesName = false;
    };

    virtual ~ShortcutCommands() = default;
    // Looked at anew on each call, just before a launch, so what runs is what is there now.
    // `name` is already trimmed and free of control characters.
    virtual Resolution resolve(const std::string& name) const = 0;
    // Where the user keeps what the names name; nothing where the system keeps them itself.
    virtual std::optional<std::filesystem::path> folder() const = 0;
};

}  // namespace zolvat::platform

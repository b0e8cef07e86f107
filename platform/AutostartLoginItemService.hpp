#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/LoginItemService.hpp"

namespace zolvat::platform {

// The login item as XDG autostart entries. Every entry in the autostart folder that starts
// `executable` counts, whatever its name (the desktop's own startup tool copies the application's
// entry under the application's id) and whatever path it names the program by (a link to it
// included). Registering writes the entry under the application's id, naming the program by the
// path the person's own entry uses where there is one. Without an executable to start there is no
// login item to offer (notFound).
class AutostartLoginItemService final : public LoginItemService {
public:
    AutostartLoginItemService(std::filesystem::path autostartDirectory, std::filesystem::path executable);
    // `$XDG_CONFIG_HOME/autostart`, else `~/.config/autostart`.
    static std::filesystem::path defaultAutostartDirectory();

    void registerItem() override;
    // Removes every entry that starts this program, and the entries of its names.
    void unregisterItem() override;
    LoginItemStatus status() const override;
    void openSystemSettingsLoginItems() override {}

    std::filesystem::path entryPath() const;

private:
    struct Entry {
        std::filesystem::path path;
        // The program the entry starts, as it names it; empty when it names none.
        std::string program;
        bool switchedOff = false;
        bool startsThisProgram = false;
    };
    // The entries of the autostart folder that start this program or bear one of its names.
    std::vector<Entry> entries() const;
    std::optional<Entry> readEntry(const std::filesystem::path& path) const;
    bool isOwnName(const std::filesystem::path& path) const;
    std::string entryText(const std::string& program) const;

    std::filesystem::path directory_;
    std::filesystem::path executable_;
};

}  // namespace zolvat::platform

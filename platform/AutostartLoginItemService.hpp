#pragma once

#include <filesystem>
#include <string>

#include "platform/LoginItemService.hpp"

namespace zolvat::platform {

// The login item as an XDG autostart entry: "zolvat.desktop" in the autostart folder, starting
// `executable`. Without an executable to start there is no login item to offer (notFound); an
// entry of that name other than the one registering writes starts another program.
class AutostartLoginItemService final : public LoginItemService {
public:
    AutostartLoginItemService(std::filesystem::path autostartDirectory, std::filesystem::path executable);
    // `$XDG_CONFIG_HOME/autostart`, else `~/.config/autostart`.
    static std::filesystem::path defaultAutostartDirectory();

    void registerItem() override;
    void unregisterItem() override;
    LoginItemStatus status() const override;
    void openSystemSettingsLoginItems() override {}

    std::filesystem::path entryPath() const { return directory_ / "zolvat.desktop"; }

private:
    // The entry that starts this installation, as registering writes it.
    std::string entryText() const;

    std::filesystem::path directory_;
    std::filesystem::path executable_;
};

}  // namespace zolvat::platform

#pragma once

#include <filesystem>
#include <memory>

#include "platform/DesktopServices.hpp"

namespace zolvat {
class MainLoop;
}

namespace zolvat::platform {

// Where the freedesktop tools are: xdg-open for URLs and folders, xdg-email for messages.
struct LinuxDesktopTools {
    std::filesystem::path open = "/usr/bin/xdg-open";
    std::filesystem::path mail = "/usr/bin/xdg-email";
};

// The desktop through the freedesktop tools, each started by absolute path with an argument
// vector, never through a shell; a request is done when its tool exits with status 0. Completions
// are posted to `mainLoop`, which must outlive the services.
std::unique_ptr<DesktopServices> makeLinuxDesktopServices(MainLoop& mainLoop, LinuxDesktopTools tools = {});

}  // namespace zolvat::platform

#include "platform/AutostartLoginItemService.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/Files.hpp"
#include "platform/ApplicationDesktopEntry.hpp"

namespace zolvat::platform {

namespace fs = std::filesystem;

AutostartLoginItemService::AutostartLoginItemService(fs::path autostartDirectory, fs::path executable)
    : directory_(std::move(autostartDirectory)), executable_(std::move(executable)) {}

fs::path AutostartLoginItemService::defaultAutostartDirectory() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        return fs::path(config) / "autostart";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "/") / ".config" / "autostart";
}

void AutostartLoginItemService::registerItem() {
    if (executable_.empty() || !fs::is_regular_file(executable_)) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "no executable to start");
    }
    std::error_code error;
    fs::create_directories(directory_, error);
    if (error) throw std::system_error(error, "cannot create the autostart folder");
    Files::writeAtomically(entryPath(), "[Desktop Entry]\nType=Application\nName=Zolvat\nExec=" +
                                            quotedExecArgument(executable_.string()) + "\n");
}

void AutostartLoginItemService::unregisterItem() {
    std::error_code error;
    fs::remove(entryPath(), error);
    if (error) throw std::system_error(error, "cannot remove the autostart entry");
}

LoginItemStatus AutostartLoginItemService::status() const {
    if (executable_.empty()) return LoginItemStatus::notFound;
    std::error_code error;
    return fs::is_regular_file(entryPath(), error) ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

}  // namespace zolvat::platform

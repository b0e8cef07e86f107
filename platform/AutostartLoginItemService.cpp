#include "platform/AutostartLoginItemService.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/ByteText.hpp"
#include "base/Files.hpp"
#include "platform/ApplicationDesktopEntry.hpp"

namespace zolvat::platform {

namespace fs = std::filesystem;

namespace {
// Far above the entry this program writes; a larger file is not that entry.
constexpr std::size_t kMaximumEntryBytes = 64 * 1024;
}  // namespace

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
    Files::writeAtomically(entryPath(), entryText());
}

void AutostartLoginItemService::unregisterItem() {
    std::error_code error;
    fs::remove(entryPath(), error);
    if (error) throw std::system_error(error, "cannot remove the autostart entry");
}

std::string AutostartLoginItemService::entryText() const {
    return "[Desktop Entry]\nType=Application\nName=Zolvat\nExec=" + quotedExecArgument(executable_.string()) + "\n";
}

LoginItemStatus AutostartLoginItemService::status() const {
    if (executable_.empty()) return LoginItemStatus::notFound;
    std::error_code error;
    if (!fs::is_regular_file(entryPath(), error)) return LoginItemStatus::notRegistered;
    // Only an entry that starts this installation's program counts as on: a hidden or switched-off
    // entry, or one left by another build (perhaps removed since), starts something else or nothing.
    std::string text;
    try {
        text = std::string(textView(Files::readFile(entryPath(), kMaximumEntryBytes)));
    } catch (const std::exception&) {
        return LoginItemStatus::startsAnotherProgram;
    }
    bool startsThisProgram = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return LoginItemStatus::startsAnotherProgram;
        if (line.starts_with("Exec=")) {
            const std::string command = quotedExecArgument(executable_.string());
            const std::string_view exec = line.substr(5);
            startsThisProgram = exec == command || exec.starts_with(command + " ");
        }
    }
    return startsThisProgram && fs::is_regular_file(executable_, error) ? LoginItemStatus::enabled
                                                                        : LoginItemStatus::startsAnotherProgram;
}

}  // namespace zolvat::platform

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
// The name of the entries this program wrote before it took the application's id.
constexpr const char* kEarlierFileName = "zolvat.desktop";

// The first word of an Exec line, its quoting undone.
std::string execProgram(std::string_view exec) {
    std::string program;
    if (!exec.starts_with('"')) return std::string(exec.substr(0, exec.find(' ')));
    for (std::size_t at = 1; at < exec.size(); ++at) {
        if (exec[at] == '"') return program;
        if (exec[at] == '\\' && at + 1 < exec.size()) ++at;
        program += exec[at];
    }
    return {};  // no closing quote: not a program
}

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

fs::path AutostartLoginItemService::entryPath() const { return directory_ / ApplicationDesktopEntry::kInstalledFileName; }

bool AutostartLoginItemService::isOwnName(const fs::path& path) const {
    return path.filename() == ApplicationDesktopEntry::kInstalledFileName || path.filename() == kEarlierFileName;
}

std::optional<AutostartLoginItemService::Entry> AutostartLoginItemService::readEntry(const fs::path& path) const {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::string text;
    try {
        text = std::string(textView(Files::readFile(path, kMaximumEntryBytes)));
    } catch (const std::exception&) {
        return Entry{.path = path};
    }
    Entry entry{.path = path};
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Only the entry's own group: its actions start the program in other ways.
        if (line.starts_with('[')) inMainGroup = line == "[Desktop Entry]";
        if (!inMainGroup) continue;
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") entry.switchedOff = true;
        if (line.starts_with("Exec=")) entry.program = execProgram(line.substr(5));
    }
    // The same file, however the entry names it: an update that replaces the file the link points
    // to still leaves the entry starting this program.
    if (!entry.program.empty() && fs::path(entry.program).is_absolute()) {
        entry.startsThisProgram = fs::equivalent(entry.program, executable_, error) && !error;
    }
    return entry;
}

std::vector<AutostartLoginItemService::Entry> AutostartLoginItemService::entries() const {
    std::vector<Entry> found;
    std::error_code error;
    for (fs::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".desktop") continue;
        auto entry = readEntry(it->path());
        if (entry && (entry->startsThisProgram || isOwnName(entry->path))) found.push_back(std::move(*entry));
    }
    return found;
}

void AutostartLoginItemService::registerItem() {
    std::error_code error;
    if (executable_.empty() || !fs::is_regular_file(executable_, error)) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "no executable to start");
    }
    // The path the person's entry names this program by is kept (a link that outlives updates);
    // else this program's own path.
    std::string program = executable_.string();
    for (const Entry& entry : entries()) {
        if (entry.startsThisProgram && !entry.switchedOff) return;  // it starts at login already
        if (entry.startsThisProgram) program = entry.program;
    }
    fs::create_directories(directory_, error);
    if (error) throw std::system_error(error, "cannot create the autostart folder");
    Files::writeAtomically(entryPath(), entryText(program));
    // An entry of the earlier name that starts nothing of ours would stand beside it.
    if (auto earlier = readEntry(directory_ / kEarlierFileName); earlier && !(earlier->startsThisProgram && !earlier->switchedOff)) {
        fs::remove(earlier->path, error);
    }
}

void AutostartLoginItemService::unregisterItem() {
    for (const Entry& entry : entries()) {
        std::error_code error;
        fs::remove(entry.path, error);
        if (error) throw std::system_error(error, "cannot remove the autostart entry " + entry.path.string());
    }
}

std::string AutostartLoginItemService::entryText(const std::string& program) const {
    return "[Desktop Entry]\nType=Application\nName=Zolvat\nExec=" + quotedExecArgument(program) + "\n";
}

LoginItemStatus AutostartLoginItemService::status() const {
    if (executable_.empty()) return LoginItemStatus::notFound;
    // On when any entry starts this installation's program; an entry of its names that is switched
    // off, or left by another build (perhaps removed since), starts something else or nothing.
    const std::vector<Entry> found = entries();
    if (found.empty()) return LoginItemStatus::notRegistered;
    std::error_code error;
    for (const Entry& entry : found) {
        if (entry.startsThisProgram && !entry.switchedOff && fs::is_regular_file(executable_, error)) {
            return LoginItemStatus::enabled;
        }
    }
    return LoginItemStatus::startsAnotherProgram;
}

}  // namespace zolvat::platform

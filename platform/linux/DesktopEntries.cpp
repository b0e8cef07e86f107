/*
 * Maps executables to the desktop entries that launch them. The folder list comes from the
 * environment; each ".desktop" file in it is then parsed for its command, and the command is
 * resolved to a canonical path that serves as the key. Folder order carries the precedence: an
 * identifier is settled by the first file that bears it, and an executable by the first usable
 * entry that leads to it. A file that cannot be read or a command that cannot be resolved is
 * skipped without an error.
 */
#include "platform/linux/DesktopEntries.hpp"

#include <cstdlib>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

namespace {

constexpr std::size_t kMaximumScannedEntryBytes = 256 * 1024;
constexpr std::string_view kSuffix = ".desktop";
// Compared with the command's file name, so "/usr/bin/env" is caught as well as "env".
const std::set<std::string, std::less<>> kLaunchers{"env", "sh", "bash", "dash", "zsh"};

struct ParsedEntry {
    std::string name;
    std::string command;  // TryExec, else the first word of Exec
    bool usable = false;
};

// Splits at white space and drops the arguments, so `"editor" %U` gives editor. An empty Exec
// gives an empty word, which makes the entry unusable.
std::string firstWord(const std::string& exec) {
    std::istringstream words(exec);
    std::string word;
    words >> word;
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
    return word;
}

std::optional<ParsedEntry> parseEntry(const std::filesystem::path& file) {
    std::optional<std::string> text = sysfs::readText(file, kMaximumScannedEntryBytes);
    if (!text) return std::nullopt;
    ParsedEntry entry;
    std::string exec;
    std::string tryExec;
    bool inMainGroup = false;
    bool isApplication = false;
    bool hidden = false;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[")) {
            // Keys of other groups, such as an action's own Name and Exec, must not overwrite
            // those of the main group.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        // Splits at the first "=", so a value may contain further ones. The key must match in
        // full, so a translated "Name[de]" does not replace Name.
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        if (key == "Name") entry.name = value;
        else if (key == "Exec") exec = value;
        else if (key == "TryExec") tryExec = value;
        else if (key == "Type") isApplication = value == "Application";
        else if (key == "Hidden") hidden = value == "true";
    }
    entry.command = tryExec.empty() ? firstWord(exec) : tryExec;
    // Type must be present and say Application, as the flag starts out false.
    entry.usable = isApplication && !hidden && !entry.command.empty() &&
                   !kLaunchers.contains(std::filesystem::path(entry.command).filename().string());
    return entry;
}

std::optional<std::filesystem::path> resolveCommand(const std::string& command) {
    std::error_code error;
    std::filesystem::path path(command);
    if (!path.is_absolute()) {
        // A relative path with a slash has no defined starting folder here, and a $PATH search is
        // for bare names, so it resolves to nothing.
        if (command.find('/') != std::string::npos) return std::nullopt;
        const char* searchPath = std::getenv("PATH");
        std::istringstream folders(searchPath != nullptr ? searchPath : "/usr/local/bin:/usr/bin:/bin");
        std::optional<std::filesystem::path> found;
        for (std::string folder; !found && std::getline(folders, folder, ':');) {
            if (folder.empty()) continue;
            if (std::filesystem::is_regular_file(std::filesystem::path(folder) / command, error)) {
                found = std::filesystem::path(folder) / command;
            }
        }
        if (!found) return std::nullopt;
        path = *found;
    }
    // Follows symbolic links, so entries that reach one program by different links share one key.
    // It also fails for a path that does not exist, which drops entries of uninstalled programs.
    auto canonical = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return canonical;
}

std::vector<std::filesystem::path> dataFolders(const char* variable, std::vector<std::filesystem::path> fallback) {
    const char* value = std::getenv(variable);
    // The fallback stands in for an unset or empty variable, not for one that holds just relative
    // folders: that gives an empty list.
    if (value == nullptr || *value == '\0') return fallback;
    std::vector<std::filesystem::path> folders;
    std::istringstream list(value);
    for (std::string folder; std::getline(list, folder, ':');) {
        // Relative entries are invalid by the base directory rules.
        if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
    }
    return folders;
}

}  // namespace

std::vector<std::filesystem::path> standardDesktopEntryFolders() {
    std::vector<std::filesystem::path> home;
    // Without an absolute HOME there is no default user folder, and the system folders alone
    // remain unless XDG_DATA_HOME names one.
    if (const char* userHome = std::getenv("HOME"); userHome != nullptr && *userHome == '/') {
        home.push_back(std::filesystem::path(userHome) / ".local" / "share");
    }
    std::vector<std::filesystem::path> folders = dataFolders("XDG_DATA_HOME", home);
    for (auto& folder : dataFolders("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"})) folders.push_back(folder);
    for (auto& folder : folders) folder /= "applications";
    return folders;
}

std::map<std::filesystem::path, DesktopEntry> desktopEntriesByExecutable(const std::vector<std::filesystem::path>& folders) {
    std::map<std::filesystem::path, DesktopEntry> entries;
    std::set<std::string> seen;
    for (const auto& folder : folders) {
        for (const auto& file : sysfs::entries(folder)) {
            std::string fileName = file.filename().string();
            if (!fileName.ends_with(kSuffix)) continue;
            std::string identifier = fileName.substr(0, fileName.size() - kSuffix.size());
            // Recorded before parsing, so a hidden or unusable entry in the user's folder still
            // masks the system's entry of the same identifier.
            if (!seen.insert(identifier).second) continue;
            auto entry = parseEntry(file);
            if (!entry || !entry->usable) continue;
            auto executable = resolveCommand(entry->command);
            if (!executable) continue;
            // try_emplace leaves an existing entry as it is, which is what lets the first one
            // found win.
            entries.try_emplace(*executable, DesktopEntry{identifier, entry->name});
        }
    }
    return entries;
}

}  // namespace zolvat::platform

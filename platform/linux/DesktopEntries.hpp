#pragma once

// The desktop's application entries (<data dir>/applications/<id>.desktop), as far as they tell
// which executable an application runs and what it is called.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zolvat::platform {

struct DesktopEntry {
    std::string identifier;  // the file's name without ".desktop": "org.example.Editor"
    std::string name;        // its Name; empty when it has none
    bool operator==(const DesktopEntry&) const = default;
};

// The applications folders of $XDG_DATA_HOME (else ~/.local/share) and $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share), the user's first.
std::vector<std::filesystem::path> standardDesktopEntryFolders();

// The application entries of `folders` by the canonical path of the executable they name (their
// TryExec, else the first word of their Exec, looked up on $PATH when it is a bare name). An entry
// in an earlier folder hides one of the same identifier in a later one; of two entries naming one
// executable the first found wins (folders in order, then names). Hidden entries are left out, and
// so are those that start through "env" or a shell: they name no executable of their own, and
// every shell the user runs would pass for them.
std::map<std::filesystem::path, DesktopEntry> desktopEntriesByExecutable(const std::vector<std::filesystem::path>& folders);

}  // namespace zolvat::platform

#include "platform/linux/BackupProcesses.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/Clock.hpp"

namespace zolvat::platform {

namespace {

// The longest task name the kernel keeps, without its terminating zero.
constexpr std::size_t kTaskNameBytes = 15;
constexpr std::string_view kDeletedSuffix = " (deleted)";

bool isProcessFolderName(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') return false;
    }
    return true;
}

// The file name of the program the process executes, when this user may see it; an executable
// replaced since it started still counts under its name.
std::string executableFileName(int processFD) {
    char target[4096];
    const ssize_t length = ::readlinkat(processFD, "exe", target, sizeof target - 1);
    if (length <= 0) return {};
    std::string path(target, static_cast<std::size_t>(length));
    if (path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The task name the kernel took from the file it executed: readable for every user's processes,
// and for a script it is the script's own name rather than its interpreter's.
std::string taskName(int processFD) {
    const int fd = ::openat(processFD, "comm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char name[64];
    const ssize_t length = ::read(fd, name, sizeof name);
    ::close(fd);
    if (length <= 0) return {};
    std::string text(name, static_cast<std::size_t>(length));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

bool BackupProcesses::isBackupProgramName(std::string_view name) {
    if (name.empty()) return false;
    return std::any_of(kBackupProgramNames.begin(), kBackupProgramNames.end(), [&](std::string_view program) {
        return program == name || (name.size() == kTaskNameBytes && program.starts_with(name));
    });
}

bool BackupProcesses::isBackupRunning(double limitSeconds) {
    const double deadline = clock_.continuousSeconds() + limitSeconds;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(procFolder_.c_str()), ::closedir);
    if (!folder) return false;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (clock_.continuousSeconds() >= deadline) return false;
        if (!isProcessFolderName(entry->d_name)) continue;
        const int processFD = ::openat(::dirfd(folder.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (processFD < 0) continue;  // ended meanwhile
        const bool backup = isBackupProgramName(executableFileName(processFD)) || isBackupProgramName(taskName(processFD));
        ::close(processFD);
        if (backup) return true;
    }
    return false;
}

}  // namespace zolvat::platform

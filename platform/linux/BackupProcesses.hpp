#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "platform/BackupActivity.hpp"

namespace zolvat {
class Clock;
}

namespace zolvat::platform {

// A backup runs while a process of one of the common backup programs runs: seen in the process
// folder and matched by the file name of the program it executes, never by its command line.
class BackupProcesses final : public BackupActivity {
public:
    // The backup programs Linux users run, by executable name: restic, Borg and borgmatic,
    // duplicity and Déjà Dup, Timeshift, rsnapshot, Kopia, rdiff-backup, btrbk, Duplicati.
    static constexpr std::array<std::string_view, 13> kBackupProgramNames{
        "restic",    "borg",      "borgmatic", "duplicity", "deja-dup",        "timeshift",       "rsnapshot",
        "kopia",     "rdiff-backup", "btrbk",  "duplicati", "duplicati-cli", "duplicati-server"};

    // `clock`'s continuous reading bounds each scan; both outlive the object.
    BackupProcesses(const Clock& clock, std::filesystem::path procFolder = "/proc")
        : clock_(clock), procFolder_(std::move(procFolder)) {}

    // Whether one of the processes listed now is a backup program's. A process folder that cannot
    // be read, or a scan that outlives the limit, answers false.
    bool isBackupRunning(double limitSeconds) override;

    // Whether a program of this file name is a backup program. The kernel keeps a task's name cut
    // to 15 bytes, so a name of that length matches a longer program name it begins.
    static bool isBackupProgramName(std::string_view name);

private:
    const Clock& clock_;
    std::filesystem::path procFolder_;
};

}  // namespace zolvat::platform

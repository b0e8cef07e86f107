#include "platform/linux/BackupProcesses.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Clock.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::platform {
namespace {

namespace fs = std::filesystem;

// A process folder of the test's own: each process with the program its "exe" link names (none:
// unreadable, as for another user's process), its task name and its command line.
class BackupProcessFolderTests : public ::testing::Test {
protected:
    void addProcess(const std::string& pid, const std::string& executable, const std::string& taskName,
                    const std::string& commandLine = "") {
        const fs::path folder = proc / pid;
        fs::create_directories(folder);
        if (!executable.empty()) fs::create_symlink(executable, folder / "exe");
        testing::writeTextFile(folder / "comm", taskName + "\n");
        testing::writeTextFile(folder / "cmdline", commandLine);
    }
    bool backupRuns() { return BackupProcesses(clock, proc.path()).isBackupRunning(3); }

    testing::TemporaryDirectory proc{"zolvat-proc"};
    ManualClock clock;
};

TEST_F(BackupProcessFolderTests, ABackupProgramsProcessIsSeenByTheNameOfWhatItExecutes) {
    addProcess("1", "/usr/lib/systemd/systemd", "systemd");
    addProcess("200", "/usr/bin/bash", "bash", std::string("sh\0-c\0restic backup ~\0", 23));
    addProcess("201", "/usr/bin/vim", "vim", std::string("vim\0/etc/borgmatic/config.yaml\0", 31));
    addProcess("202", "/usr/local/bin/resticky", "resticky");
    addProcess("203", "/usr/bin/Restic", "Restic");
    testing::writeTextFile(proc / "uptime", "1.0 1.0\n");
    fs::create_directories(proc / "self");
    // Mentioned on a command line, or a name that only looks alike: no backup.
    EXPECT_FALSE(backupRuns());

    struct Case {
        const char* label;
        std::string executable;
        std::string taskName;
    } cases[] = {
        {"a program of the list", "/usr/bin/restic", "restic"},
        {"replaced since it started", "/usr/bin/kopia (deleted)", "kopia"},
        {"another user's, whose program cannot be read", "", "timeshift"},
        {"a script, executed by its interpreter", "/usr/bin/python3.11", "borgmatic"},
        {"a name the kernel cut to 15 bytes", "", "duplicati-serve"},
        {"Deja Dup", "/usr/bin/deja-dup", "deja-dup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        addProcess("300", c.executable, c.taskName);
        EXPECT_TRUE(backupRuns());
        fs::remove_all(proc / "300");
    }
    EXPECT_FALSE(backupRuns());
    EXPECT_FALSE(BackupProcesses(clock, proc / "missing").isBackupRunning(3));
}

TEST_F(BackupProcessFolderTests, EveryListedProgramCountsAndAScanPastItsLimitAnswersFalse) {
    for (std::string_view name : BackupProcesses::kBackupProgramNames) {
        EXPECT_TRUE(BackupProcesses::isBackupProgramName(name)) << name;
        EXPECT_FALSE(BackupProcesses::isBackupProgramName(std::string(name) + "x")) << name;
    }
    EXPECT_FALSE(BackupProcesses::isBackupProgramName(""));
    EXPECT_FALSE(BackupProcesses::isBackupProgramName("duplicati-serve" "r-x"));

    addProcess("300", "/usr/bin/restic", "restic");
    // A limit already spent: the scan gives up before it reads a process.
    EXPECT_FALSE(BackupProcesses(clock, proc.path()).isBackupRunning(0));
}

}  // namespace
}  // namespace zolvat::platform

/*
 * Checks two things: which executable is admitted as the powermetrics tool, and how the backend
 * runs an admitted one and judges its output. The admission tests feed faked file and signature
 * facts to the check, then try the real Linux examiner. The backend tests run small shell scripts
 * as real processes on the system clock, with a replaceable admission function that is asked
 * before and after a run. Between them they cover decoding, failure states, the output limit, the
 * deadline and a tool replaced during its run.
 */
#include "daemons/hardware-helper/PowermetricsSensorBackend.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include "base/ProcessLauncher.hpp"
#include "platform/linux/LinuxSystemExecutableExaminer.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using PowermetricsProbeState = HardwareSensorProbeState;
namespace Admission = PowermetricsExecutableAdmission;
namespace fs = std::filesystem;

// The vendor's tool as a Mac shows it: every check passes.
class FakeExaminer : public platform::SystemExecutableExaminer {
public:
    // Works on a copy, so `status` keeps the values a test has set. From the second look on the
    // inode is shifted: with a change of 1 the first look sees 77 and later ones see 78, as if the
    // file had been swapped in between.
    platform::SystemExecutableFileStatus fileStatus(const fs::path&) const override {
        if (missing) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
        auto result = status;
        if (++looks > 1) result.inodeNumber += inodeChangeOnSecondLook;
        return result;
    }
    // A path resolves to itself unless a test sets another target.
    fs::path canonicalPath(const fs::path& path) const override { return canonical.value_or(path); }
    std::optional<std::string> signingIdentifier(const fs::path&) const override { return identifier; }
    bool satisfiesPlatformRequirement(const fs::path&, std::string_view) const override { return requirement; }

    // The first seven values make up the file identity and reappear unchanged in an admitted
    // snapshot. After them come the mode, root as the owner and the system protection flag.
    platform::SystemExecutableFileStatus status{1, 77, 1024, 100, 5, 200, 6, S_IFREG | 0755, 0, true};
    bool missing = false;
    std::uint64_t inodeChangeOnSecondLook = 0;
    std::optional<fs::path> canonical;
    std::optional<std::string> identifier = "com.apple.powermetrics";
    bool requirement = true;
    // Mutable because fileStatus() is const but has to count its calls.
    mutable int looks = 0;
};

TEST(PowermetricsExecutableAdmissionTests, AdmitsOnlyTheProtectedSignedToolThatStaysTheSame) {
    struct Row {
        const char* name;
        std::function<void(FakeExaminer&)> change;
        bool admitted;
    };
    // Each row alters one fact of an examiner that otherwise passes, so a refusal can only come
    // from that fact.
    const Row rows[] = {
        {"the vendor's tool", [](FakeExaminer&) {}, true},
        {"absent", [](FakeExaminer& f) { f.missing = true; }, false},
        {"symbolic link", [](FakeExaminer& f) { f.status.mode = S_IFLNK | 0755; }, false},
        {"not owned by root", [](FakeExaminer& f) { f.status.ownerUserID = 501; }, false},
        {"group-writable", [](FakeExaminer& f) { f.status.mode = S_IFREG | 0775; }, false},
        {"other-writable", [](FakeExaminer& f) { f.status.mode = S_IFREG | 0757; }, false},
        {"not protected", [](FakeExaminer& f) { f.status.systemRestricted = false; }, false},
        {"another identifier", [](FakeExaminer& f) { f.identifier = "com.example.tool"; }, false},
        {"unsigned", [](FakeExaminer& f) { f.identifier.reset(); }, false},
        {"not the vendor's", [](FakeExaminer& f) { f.requirement = false; }, false},
        {"resolves elsewhere", [](FakeExaminer& f) { f.canonical = "/opt/tools/powermetrics"; },
         false},
        {"replaced between the looks", [](FakeExaminer& f) { f.inodeChangeOnSecondLook = 1; },
         false},
        {"negative size", [](FakeExaminer& f) { f.status.size = -1; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new examiner per row, as both the altered fields and the count of looks would carry
        // over.
        FakeExaminer examiner;
        row.change(examiner);
        const auto result = Admission::snapshot(examiner);
        ASSERT_EQ(result.has_value(), row.admitted);
        // The snapshot has to carry the identity that was examined, since the backend compares it
        // with a second look after the run.
        if (result) EXPECT_EQ(result->fileIdentity, (TrustedSystemExecutableFileIdentity{1, 77, 1024, 100, 5, 200, 6}));
    }
}

TEST(PowermetricsExecutableAdmissionTests, ThisSystemAdmitsNoTool) {
    // The real examiner, not the fake, so this test depends on the system it runs on.
    platform::LinuxSystemExecutableExaminer examiner;
    EXPECT_EQ(Admission::snapshot(examiner), std::nullopt);
    // Linux carries no vendor signature, so even a root-owned system program is refused.
    EXPECT_EQ(examiner.signingIdentifier("/bin/sh"), std::nullopt);
    EXPECT_FALSE(examiner.satisfiesPlatformRequirement("/bin/sh", "com.apple.powermetrics"));
    // Shows that looking at files does work here, so the refusal does not come from a broken look.
    // Some distributions install this program as a link, hence both kinds are accepted.
    EXPECT_TRUE(S_ISREG(examiner.fileStatus("/bin/true").mode) || S_ISLNK(examiner.fileStatus("/bin/true").mode));
}

// Runs fixture programs in place of the tool, with an admission that vouches for them.
class PowermetricsSensorBackendTest : public ::testing::Test {
protected:
    // Powers are in milliwatts, so 1500 is expected back as 1.5. The record has no timestamp and
    // contains no single quote; the scripts below rely on the latter when they print it inside
    // single quotes.
    static constexpr const char* kRecord =
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>processor</key><dict>)"
        R"(<key>cpu_power</key><integer>1500</integer><key>gpu_power</key><integer>250</integer></dict></dict></plist>)";

    // Every call writes a new file under a new number, so scripts of one test never overwrite each
    // other. The owner's execute permission is needed to launch it.
    fs::path script(const std::string& body) {
        const fs::path path = folder / ("tool-" + std::to_string(++scripts));
        testing::writeTextFile(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // The wrapper counts the looks and hands the count to `admission`, which is read at call time,
    // so a test can replace it between runs. The count goes on across all backends of one test.
    // The watchdog is in seconds of real time, because real processes run here.
    PowermetricsSensorBackend backend(const fs::path& program, double watchdog = 2.5) {
        return PowermetricsSensorBackend({program.string(),
                                          [this] {
                                              ++admissions;
                                              return admission(admissions);
                                          },
                                          &SystemClock::shared(), watchdog});
    }

    // The snapshot names the tool's official path, although the program started is a script in the
    // temporary folder. Only the inode varies, which is enough to make two looks differ.
    static Admission::Result admitted(std::uint64_t inode = 77) {
        return Admission::Snapshot{{Admission::executablePath, Admission::executablePath, 0, 0755, true, false, true,
                                    "com.apple.powermetrics", true},
                                   {1, inode, 1024, 100, 5, 200, 6}};
    }

    testing::TemporaryDirectory folder{"zolvat-powermetrics"};
    int scripts = 0;
    int admissions = 0;
    // By default each look gets the same identity, so the check after the run passes.
    std::function<Admission::Result(int)> admission = [](int) { return admitted(); };
};

TEST_F(PowermetricsSensorBackendTest, DecodesTheToolsOutputRunWithOnlyItsOwnArgumentsAndEnvironment) {
    ::setenv("ZOLVAT_HELPER_SECRET", "inherited", 1);
    // The script records its arguments and its environment in files before it prints a valid
    // record, so the run can be inspected afterwards.
    const auto program = script("printf '%s\\n' \"$*\" > '" + (folder / "arguments").string() + "'\n/usr/bin/env > '" +
                                (folder / "environment").string() + "'\nprintf '%s' '" + kRecord + "'");
    const Date before = SystemClock::shared().now();
    // The backend runs while the secret is set in this process, and the variable is removed
    // straight afterwards so that later tests do not inherit it.
    const auto outcome = backend(program).sample();
    ::unsetenv("ZOLVAT_HELPER_SECRET");

    EXPECT_EQ(outcome.state, PowermetricsProbeState::qualified);
    // Three samplers are asked for, but the record holds only two powers, and the absent one
    // yields no sample.
    ASSERT_EQ(outcome.samples.size(), 2u);
    EXPECT_EQ(outcome.samples[0].value, 1.5);
    // Without a timestamp the samples are dated at the end of the run.
    EXPECT_GE(outcome.observedAt, before);
    EXPECT_EQ(outcome.samples[0].capturedAt, outcome.observedAt);
    // One look before the run and one after it.
    EXPECT_EQ(admissions, 2);
    // The script joined its arguments with single spaces, so their order and number show in this
    // one line.
    EXPECT_EQ(testing::readTextFile(folder / "arguments"), "-n 1 -i 1000 -f plist -s cpu_power,gpu_power,ane_power\n");
    const auto environment = testing::readTextFile(folder / "environment");
    EXPECT_NE(environment.find("PATH=/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos);
    EXPECT_NE(environment.find("LANG=C\n"), std::string::npos);
    // The helper's own environment must not reach the tool.
    EXPECT_EQ(environment.find("ZOLVAT_HELPER_SECRET"), std::string::npos);
}

TEST_F(PowermetricsSensorBackendTest, EveryWayARunFailsHasItsState) {
    // Swaps the six characters of the inner "<dict>" for the same tag followed by a timestamp,
    // which leaves the rest of the record valid. The date lies far before the run, so only the
    // time can be the reason for refusal.
    const std::string outside = std::string(kRecord).replace(
        std::string(kRecord).find("<dict><key>processor"), 6, "<dict><key>timestamp</key><date>2020-01-01T00:00:00Z</date>");
    struct Row {
        const char* name;
        std::string body;
        PowermetricsProbeState state;
    };
    // The first row prints a valid record and then fails, so the exit status outweighs good
    // output. The hanging row uses exec, so that the sleep replaces the shell and killing the tool
    // leaves no child behind.
    const Row rows[] = {
        {"exit status 1", std::string("printf '%s' '") + kRecord + "'; exit 1", PowermetricsProbeState::executionFailed},
        {"another signal", "kill -TERM $$", PowermetricsProbeState::executionFailed},
        {"not a property list", "echo hello", PowermetricsProbeState::invalidPayload},
        {"captured outside the run", "printf '%s' '" + outside + "'", PowermetricsProbeState::invalidPayload},
        {"hangs", "exec sleep 20", PowermetricsProbeState::timedOut},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The short watchdog keeps the hanging row brief, while the other scripts have to finish
        // within it.
        EXPECT_EQ(backend(script(row.body), 0.3).sample().state, row.state);
    }
    // Admission passes here, so the failure comes from starting a program that does not exist.
    EXPECT_EQ(backend(folder / "no-such-tool").sample().state, PowermetricsProbeState::executionFailed);
}

TEST_F(PowermetricsSensorBackendTest, OutputPastTheLimitKillsTheToolAtOnce) {
    const auto started = std::chrono::steady_clock::now();
    // This writes one byte more than 2 MiB and then lingers. The watchdog is 30 seconds and the
    // sleep 20, so an end within the 10 seconds allowed below can only come from stopping the tool
    // at the limit.
    const auto outcome = backend(script("head -c 2097153 /dev/zero; exec sleep 20"), 30).sample();
    // The outcome's own time is put into the expected value, so the comparison covers just the
    // empty samples and the state.
    EXPECT_EQ(outcome, (PowermetricsSensorBackend::Outcome{{}, PowermetricsProbeState::invalidPayload, outcome.observedAt}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A process still running, neither gone nor a zombie waiting for its parent.
bool isRunning(pid_t pid) {
    // The kernel's line reads like "4242 (sleep) S 1 ...", with the state letter two characters
    // after the closing bracket.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No such file, or nothing to read from it, means that the process is gone.
    if (!std::getline(stat, line)) return false;
    const auto state = line.find(") ");
    return state != std::string::npos && line.compare(state + 2, 1, "Z") != 0;
}

TEST_F(PowermetricsSensorBackendTest, WhatTheToolStartedCannotHoldTheReplyPastTheDeadline) {
    struct Row {
        const char* name;
        const char* starter;  // runs the descendant that holds the output open
        bool endsWithTheTool;
    };
    // A descendant in the tool's group is expected to die with the tool. One in its own session
    // survives, so the test has to end it itself.
    const Row rows[] = {
        {"in the tool's process group", "", true},
        {"in a session of its own", "/usr/bin/setsid ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Named before script() raises the counter, so each row gets a file of its own.
        const auto pidFile = folder / ("descendant-" + std::to_string(scripts));
        // The tool exits at once with a valid record, but the background sleep has inherited its
        // output and keeps the pipe open, so the end of the output never comes. The shell notes
        // the sleep's process id through $!, which also holds with setsid, as it replaces itself
        // with the command when it does not lead a group.
        const auto program = script(std::string(row.starter) + "sleep 20 &\necho $! > '" + pidFile.string() +
                                    "'\nprintf '%s' '" + kRecord + "'\nexit 0");
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(backend(program, 0.5).sample().state, PowermetricsProbeState::timedOut);
        // Well below the 20 seconds of the sleep, so the reply cannot have waited for it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

        const pid_t descendant = std::stoi(testing::readTextFile(pidFile));
        if (row.endsWithTheTool) {
            // A killed process does not vanish at once, so this polls for up to 5 seconds. That is
            // still far short of the sleep's natural end, which therefore cannot pass for a kill.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (isRunning(descendant) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_FALSE(isRunning(descendant));
        } else {
            ::kill(descendant, SIGKILL);  // beyond the tool's reach: the test's own to end
        }
    }
}

TEST_F(PowermetricsSensorBackendTest, ReadsExactlyTheLimitAndNotAByteMore) {
    // The limit is inclusive: a read of exactly that size returns the text, and one byte more
    // returns OverLimit instead of a shortened text.
    for (std::size_t size : {PowermetricsSensorBackend::outputLimit, PowermetricsSensorBackend::outputLimit + 1}) {
        auto child = ProcessLauncher::launch("/usr/bin/head", {"-c", std::to_string(size), "/dev/zero"},
                                             ProcessLauncher::StandardOutput::pipe, ProcessLauncher::StandardError::inherit,
                                             std::nullopt, ProcessLauncher::ProcessGroup::own);
        const auto read = PowermetricsSensorBackend::readBoundedOutput(
            child.standardOutputDescriptor(), child.processIdentifier(),
            std::chrono::steady_clock::now() + std::chrono::seconds(30));
        // Comes after the read, because head could block on a full pipe if nobody emptied it, and
        // the wait would then not return.
        child.waitUntilExit();
        if (size == PowermetricsSensorBackend::outputLimit) {
            // Fatal, as std::get below would throw on another alternative.
            ASSERT_TRUE(std::holds_alternative<std::string>(read));
            EXPECT_EQ(std::get<std::string>(read).size(), size);
        } else {
            EXPECT_TRUE(std::holds_alternative<PowermetricsSensorBackend::OverLimit>(read));
        }
    }
}

TEST_F(PowermetricsSensorBackendTest, TheToolMustBeAdmittedBeforeAndBeTheSameFileAfter) {
    // The script creates this file when it runs, which tells a tool that was never started from
    // one whose output was thrown away.
    const auto marker = folder / "ran";
    const auto program = script("touch '" + marker.string() + "'; printf '%s' '" + kRecord + "'");

    // Refused, missing from the system included: never started.
    admission = [](int) { return Admission::Result(); };
    EXPECT_EQ(backend(program).sample().state, PowermetricsProbeState::integrityRejected);
    // Has to be checked before the later runs, which may create the marker.
    EXPECT_FALSE(fs::exists(marker));

    // Replaced while it ran: valid output does not count.
    admission = [](int look) { return admitted(look % 2 == 1 ? 77 : 78); };
    // The answers alternate between inodes 77 and 78, so the two looks of one run differ whichever
    // of them comes first.
    EXPECT_EQ(backend(program).sample().state, PowermetricsProbeState::integrityRejected);
    admission = [](int look) { return look % 2 == 1 ? admitted() : Admission::Result(); };
    EXPECT_EQ(backend(program).sample().state, PowermetricsProbeState::integrityRejected);
    // The marker was absent after the first refusal, so a tool did start since then and its valid
    // output was still rejected.
    EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace zolvat

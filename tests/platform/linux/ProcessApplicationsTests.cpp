// The running applications from /proc and the desktop entries, with real child processes, and
// their exit notices through the workspace.

#include "platform/linux/ProcessApplications.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/ProcessLauncher.hpp"
#include "platform/linux/DesktopEntries.hpp"
#include "platform/linux/LogindWorkspace.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ReceivedValues.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using platform::DesktopEntry;
using platform::RunningApplication;

// Gives a test an executable path of its own that still runs as a plain sleep. The target must not
// exist yet, since copy_file without options fails on an existing file. The path is returned in
// canonical form because the tests compare it with resolved executable paths.
std::filesystem::path copyOfSleep(const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file("/bin/sleep", to);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
    return std::filesystem::canonical(to);
}

void writeEntry(const std::filesystem::path& file, const std::string& body) {
    std::filesystem::create_directories(file.parent_path());
    testing::writeTextFile(file, body);
}

TEST(DesktopEntriesTests, MapsTheExecutableEachApplicationEntryNames) {
    testing::TemporaryDirectory folder{"zolvat-entries"};
    const auto sleeper = copyOfSleep(folder / "bin" / "sleeper");
    const auto viewer = copyOfSleep(folder / "bin" / "viewer");
    const auto linked = copyOfSleep(folder / "opt" / "linked");
    std::filesystem::create_symlink(linked, folder / "bin" / "linked-launcher");
    // PATH holds just this folder, so the bare name "viewer" finds the copy, while "sh", "env" and
    // "open-it" find nothing.
    testing::ScopedEnvironment path("PATH", (folder / "bin").c_str());
    const auto user = folder / "user";
    const auto system = folder / "system";

    // The action group has a Name and an Exec too; they must not replace those of the main group.
    writeEntry(user / "org.example.Sleeper.desktop",
               "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=" + sleeper.string() + " 30\n"
               "[Desktop Action Other]\nName=Other\nExec=/bin/true\n");
    writeEntry(system / "org.example.Sleeper.desktop",  // hidden by the user's entry of that name
               "[Desktop Entry]\nType=Application\nName=System Sleeper\nExec=" + viewer.string() + "\n");
    // The spaces around "=" are no part of the name. Exec names a program that cannot be found, so
    // the viewer is reached through TryExec.
    writeEntry(system / "viewer.desktop", "[Desktop Entry]\nType=Application\nName = Viewer\nTryExec=viewer\nExec=open-it %f\n");
    // The quoted path is a link, and the expected key is the file it leads to. Without a Name line
    // the entry is kept with an empty name.
    writeEntry(system / "linked.desktop", "[Desktop Entry]\nType=Application\nExec=\"" + (folder / "bin" / "linked-launcher").string() + "\"\n");
    // Names the same executable as the user's Sleeper entry, but being hidden it must not take its
    // place.
    writeEntry(system / "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=" + sleeper.string() + "\nHidden=true\n");
    writeEntry(system / "shell.desktop", "[Desktop Entry]\nType=Application\nName=Shell\nExec=sh -c 'sleeper 5'\n");
    writeEntry(system / "env.desktop", "[Desktop Entry]\nType=Application\nName=Env\nExec=env A=1 viewer\n");
    writeEntry(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nExec=" + viewer.string() + "\n");
    writeEntry(system / "missing.desktop", "[Desktop Entry]\nType=Application\nName=Missing\nExec=no-such-program\n");
    // A valid body is not enough: a file without the .desktop ending is no entry.
    writeEntry(system / "notes.txt", "[Desktop Entry]\nType=Application\nExec=" + viewer.string() + "\n");

    // Three of the ten files give a mapping. The folder "none" does not exist and must simply add
    // nothing.
    const std::map<std::filesystem::path, DesktopEntry> expected{
        {sleeper, {"org.example.Sleeper", "Sleeper"}}, {viewer, {"viewer", "Viewer"}}, {linked, {"linked", ""}}};
    EXPECT_EQ(platform::desktopEntriesByExecutable({user, system, folder / "none"}), expected);
}

// Runs a workspace over the real /proc but with a single desktop entry, which names the copied
// sleep. The members are initialized before the constructor's body writes that entry, so the tests
// need the entries to be read no earlier than that.
class ProcessApplicationsTests : public ::testing::Test {
protected:
    ProcessApplicationsTests() {
        writeEntry(folder / "applications" / "org.example.Sleeper.desktop",
                   "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=" + sleeper.string() + "\n");
    }
    // Finds one process in a fresh listing. The whole listing can be handed back through `all`, so
    // that several processes are compared within one snapshot. Calling it has an effect as well:
    // while an observer is registered, a listed process is watched from then on.
    std::optional<RunningApplication> listed(pid_t pid, std::vector<RunningApplication>* all = nullptr) {
        std::vector<RunningApplication> applications = workspace.runningApplications();
        if (all) *all = applications;
        for (const auto& application : applications) {
            if (application.processIdentifier == pid) return application;
        }
        return std::nullopt;
    }
    // Sends the signal and returns without waiting, so callers poll for whatever should follow.
    static void end(testing::ChildProcess& child) { ::kill(child.pid(), SIGTERM); }

    testing::TemporaryDirectory folder{"zolvat-processes"};
    const std::filesystem::path sleeper = copyOfSleep(folder / "bin" / "sleeper");
    platform::LogindWorkspace workspace{nullptr, std::nullopt, {"/proc", {folder / "applications"}, ::getuid()}};
    // Declared after the workspace and so destroyed before it: an observer that adds to this must
    // be removed before the test ends.
    testing::ReceivedValues<RunningApplication> terminations;
};

TEST_F(ProcessApplicationsTests, ListsTheUsersProcessesInLaunchOrderWithTheirDesktopEntry) {
    // std::time drops the fraction of the second, which together with the rounded boot time is why
    // the lower bound below allows two seconds.
    const Date before = Date::fromTimeIntervalSince1970(static_cast<double>(std::time(nullptr)));
    testing::ChildProcess first(sleeper, {"30"});
    // No desktop entry names /bin/sleep, so this process is listed without an identifier or a
    // name.
    testing::ChildProcess second("/bin/sleep", {"30"});
    std::vector<RunningApplication> all;
    auto app = listed(first.pid(), &all);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleIdentifier, "org.example.Sleeper");
    EXPECT_EQ(app->localizedName, "Sleeper");
    EXPECT_EQ(app->executablePath, sleeper.string());
    EXPECT_FALSE(app->isTerminated);
    ASSERT_TRUE(app->launchDate);
    // The boot time is known to the second.
    EXPECT_GE(app->launchDate->timeIntervalSinceReferenceDate, before.timeIntervalSinceReferenceDate - 2);
    EXPECT_LE(app->launchDate->timeIntervalSinceReferenceDate, before.timeIntervalSinceReferenceDate + 60);
    EXPECT_EQ(listed(first.pid())->launchDate, app->launchDate);  // one date for the process's life
    // Who runs it and how, to tell it from other processes of the same name.
    EXPECT_EQ(app->commandLine, sleeper.string() + " 30");
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(app->ownerName, std::string(user->pw_name));
    EXPECT_TRUE(app->isOwnedByCurrentUser);

    auto plain = listed(second.pid());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->bundleIdentifier, std::nullopt);
    EXPECT_EQ(plain->localizedName, std::nullopt);
    auto position = [&](pid_t pid) {
        return std::find_if(all.begin(), all.end(), [&](const auto& a) { return a.processIdentifier == pid; }) - all.begin();
    };
    EXPECT_LT(position(first.pid()), position(second.pid()));
    // The test's own process is listed too, and it was running before either child.
    EXPECT_LT(position(::getpid()), position(first.pid()));
    const auto identifiers = workspace.runningApplicationBundleIdentifiers();
    EXPECT_NE(std::find(identifiers.begin(), identifiers.end(), "org.example.Sleeper"), identifiers.end());
    end(first);
    end(second);
}

TEST_F(ProcessApplicationsTests, EachListedProcessThatEndsIsNoticedOnceWhileObserved) {
    // Already running when the observer is added and never looked up by this test, so its notice
    // shows that adding an observer takes in existing processes.
    testing::ChildProcess early(sleeper, {"30"});
    auto token = workspace.addApplicationTerminationObserver([this](const RunningApplication& app) { terminations.add(app); });
    testing::ChildProcess late(sleeper, {"30"});
    ASSERT_TRUE(listed(late.pid()));  // watched once listed

    // Other processes of this user may end meanwhile; only the children are looked at.
    auto noticesOf = [&](pid_t pid) {
        std::vector<RunningApplication> notices;
        for (const auto& app : terminations.values()) {
            if (app.processIdentifier == pid) notices.push_back(app);
        }
        return notices;
    };
    end(early);
    ASSERT_TRUE(testing::waitUntil([&] { return noticesOf(early.pid()).size() == 1; }));
    // The end of one process must not be told for another that runs the same executable.
    EXPECT_TRUE(noticesOf(late.pid()).empty());
    end(late);
    ASSERT_TRUE(testing::waitUntil([&] { return noticesOf(late.pid()).size() == 1; }));
    for (pid_t pid : {early.pid(), late.pid()}) {
        // The executable of an ended process can no longer be read from /proc, so these details
        // must have been gathered while it was running.
        const RunningApplication app = noticesOf(pid).at(0);
        EXPECT_TRUE(app.isTerminated);
        EXPECT_EQ(app.bundleIdentifier, "org.example.Sleeper");
        EXPECT_EQ(app.executablePath, sleeper.string());
    }
    // Read before finish(), so the check below does not depend on what the object holds
    // afterwards.
    const pid_t earlyPID = early.pid();
    early.finish();
    EXPECT_EQ(noticesOf(earlyPID).size(), 1u);  // reaping is no second end
    workspace.removeObserver(token);
}

// A zombie, or a process just reaped, has no executable to read: it leaves the list all the same,
// but only once its end has been told, so a reader never sees it gone without a notice. The
// watching thread is held in its telling until the process has been looked for.
TEST_F(ProcessApplicationsTests, AWatchedProcessLeavesTheListOnlyOnceItsEndHasBeenTold) {
    // The mutex guards `released`, the gate that holds the watching thread inside the observer.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    const auto testThread = std::this_thread::get_id();
    auto token = workspace.addApplicationTerminationObserver([&](const RunningApplication& app) {
        // A listing can tell an end itself, on the test's thread. That thread is the one that
        // opens the gate, so waiting here would block it for good.
        if (std::this_thread::get_id() != testThread) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return released; });
        }
        terminations.add(app);
    });
    // The flag changes under the lock, so a waiting thread cannot miss the change between testing
    // it and going to sleep.
    const auto release = [&](bool value) {
        {
            std::lock_guard lock(mutex);
            released = value;
        }
        changed.notify_all();
    };
    // Reaped at once, the process soon vanishes from /proc; reaped late, it stays there as a
    // zombie through all the checks.
    enum class Reaping { atOnce, late };
    const struct {
        std::string name;
        int signal;  // 0: it exits by itself
    } ends[] = {{"exit", 0}, {"SIGTERM", SIGTERM}, {"SIGKILL", SIGKILL}};
    for (const auto& end : ends) {
        for (Reaping reaping : {Reaping::atOnce, Reaping::late}) {
            SCOPED_TRACE(end.name + (reaping == Reaping::atOnce ? ", reaped at once" : ", reaped late"));
            // The round before left the gate open, so it is closed again before the next process
            // starts.
            release(false);
            // The shell blocks reading its standard input, a pipe held here. Closing the pipe ends
            // the read, and with it the shell, without a signal.
            ProcessLauncher process = ProcessLauncher::launch(
                "/bin/sh", {"-c", "read line"}, ProcessLauncher::StandardOutput::discard,
                ProcessLauncher::StandardError::inherit, std::nullopt, ProcessLauncher::ProcessGroup::inherit,
                ProcessLauncher::StandardInput::pipe);
            const pid_t pid = process.processIdentifier();
            // Watched once listed as the shell, not as the launcher's copy before its exec.
            ASSERT_TRUE(testing::waitUntil([&] {
                auto app = listed(pid);
                return app && app->commandLine && app->commandLine->find("read line") != std::string::npos;
            }));
            const auto noticesOf = [&] {
                const auto values = terminations.values();
                return std::count_if(values.begin(), values.end(),
                                     [&](const RunningApplication& app) { return app.processIdentifier == pid; });
            };
            const auto earlier = noticesOf();  // of another process that had this pid before
            std::thread reaper;
            // Waits on a second thread, because the test's thread must go on to cause the exit.
            if (reaping == Reaping::atOnce) reaper = std::thread([&] { process.waitUntilExit(); });
            if (end.signal == 0) {
                process.closeStandardInput();
            } else {
                ::kill(pid, end.signal);
            }
            // The link cannot be read for a zombie nor for a reaped process, and read_symlink then
            // returns an empty path. One wait therefore covers both ways of reaping.
            const auto exe = "/proc/" + std::to_string(pid) + "/exe";
            ASSERT_TRUE(testing::waitUntil([&] {
                std::error_code error;
                return std::filesystem::read_symlink(exe, error).empty();
            }));
            // Listed while the watching thread is still telling its end; told here otherwise.
            const bool stillListed = listed(pid).has_value();
            // With earlier at 0, a process still listed must have 0 notices, as the watching
            // thread is held before it records one. A process gone from the list must have 1, told
            // during that very listing.
            EXPECT_EQ(noticesOf(), stillListed ? earlier : earlier + 1);
            release(true);
            EXPECT_TRUE(testing::waitUntil([&] { return noticesOf() == earlier + 1; }));
            EXPECT_FALSE(listed(pid));
            // The listing just made must not tell the end again, whichever thread told it first.
            EXPECT_EQ(noticesOf(), earlier + 1);  // told once
            // The reaper must be joined before it goes out of scope, since destroying a joinable
            // std::thread ends the program. In the late case the wait after it is what reaps the
            // child.
            if (reaper.joinable()) reaper.join();
            process.waitUntilExit();
        }
    }
    release(true);
    // The observer refers to the mutex, the condition and the flag on this stack, so it must be
    // gone before they are.
    workspace.removeObserver(token);
}

// The proc folder is never created. Listings come back empty, and an observer can still be added
// and removed.
TEST(ProcessApplicationsMissingTests, WithoutAProcFolderNothingRuns) {
    testing::TemporaryDirectory folder{"zolvat-processes"};
    platform::LogindWorkspace workspace{nullptr, std::nullopt, {folder / "proc", {}, ::getuid()}};
    EXPECT_TRUE(workspace.runningApplications().empty());
    EXPECT_TRUE(workspace.runningApplicationBundleIdentifiers().empty());
    auto token = workspace.addApplicationTerminationObserver([](const RunningApplication&) {});
    workspace.removeObserver(token);
}

}  // namespace
}  // namespace zolvat

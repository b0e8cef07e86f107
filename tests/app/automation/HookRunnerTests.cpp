#include "app/automation/HookRunner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/linux/HookScriptFolder.hpp"
#include "platform/sim/SimulatedShortcutCommands.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

// A process that ends by itself after a number of checks, or never, and leaves nothing running.
class ScriptedProcess final : public HookProcess {
public:
    explicit ScriptedProcess(int runningChecks) : remaining_(runningChecks) {}
    bool isRunning() override {
        std::lock_guard lock(mutex_);
        if (terminated_ || remaining_ == 0) return false;
        if (remaining_ > 0) --remaining_;  // below zero: runs until terminated
        return true;
    }
    bool holdsProcesses() override {
        std::lock_guard lock(mutex_);
        return !terminated_ && remaining_ != 0;
    }
    void terminate() override {
        std::lock_guard lock(mutex_);
        ++terminations_;
        terminated_ = true;
    }
    void terminateAndReap() override { terminate(); }
    int terminations() {
        std::lock_guard lock(mutex_);
        return terminations_;
    }

private:
    std::mutex mutex_;
    int remaining_;
    bool terminated_ = false;
    int terminations_ = 0;
};

// Launches scripted processes, records each launch and moves virtual time at every pause.
class HookRunnerTests : public ::testing::Test {
protected:
    ManualClock clock;
    platform::SimulatedShortcutCommands shortcuts;
    std::mutex mutex;
    std::vector<std::vector<std::string>> launches;  // executable first
    std::vector<std::shared_ptr<ScriptedProcess>> processes;
    std::vector<double> launchTimes;
    int runningChecks = 0;
    bool launchFails = false;
    int pauses = 0;

    HookRunner makeRunner(HookRunner::Pause pause = {}) {
        if (!pause) {
            pause = [this](double seconds) {
                std::lock_guard lock(mutex);
                ++pauses;
                clock.advance(seconds);
            };
        }
        return HookRunner(
            clock, shortcuts,
            [this](const std::string& executable, const std::vector<std::string>& arguments)
                -> std::unique_ptr<HookProcess> {
                std::lock_guard lock(mutex);
                std::vector<std::string> launch{executable};
                launch.insert(launch.end(), arguments.begin(), arguments.end());
                launches.push_back(launch);
                launchTimes.push_back(clock.continuousSeconds());
                if (launchFails) throw std::runtime_error("not found");
                auto process = std::make_shared<ScriptedProcess>(runningChecks);
                processes.push_back(process);
                return std::make_unique<Forwarding>(process);
            },
            std::move(pause));
    }

    static void runAndWait(HookRunner& runner, std::vector<LidHook> hooks, LidEvent event) {
        std::promise<void> done;
        runner.runHooks(std::move(hooks), event, [&done] { done.set_value(); });
        done.get_future().wait();
    }

    static LidHook hook(std::string shortcut, LidEvent event = LidEvent::lidClose, bool enabled = true) {
        return LidHook{UUID::random(), "hook", event, HookAction{HookAction::Shortcut{std::move(shortcut)}}, enabled};
    }

private:
    // The runner owns its process; the test keeps a view of it.
    class Forwarding final : public HookProcess {
    public:
        explicit Forwarding(std::shared_ptr<ScriptedProcess> process) : process_(std::move(process)) {}
        bool isRunning() override { return process_->isRunning(); }
        bool holdsProcesses() override { return process_->holdsProcesses(); }
        void terminate() override { process_->terminate(); }
        void terminateAndReap() override { process_->terminateAndReap(); }

    private:
        std::shared_ptr<ScriptedProcess> process_;
    };
};

TEST_F(HookRunnerTests, RunsTheEnabledShortcutsOfTheEventInOrderUnderTheirTrimmedNames) {
    LidHook script{UUID::random(), "script", LidEvent::lidClose, HookAction{HookAction::ShellScript{"rm -rf ~"}}, true};
    std::vector<LidHook> hooks{hook("  Dock Setup \n"),
                               hook("Disabled", LidEvent::lidClose, false),
                               hook("Other event", LidEvent::lidOpen),
                               script,
                               hook("Second")};
    auto runner = makeRunner();
    runAndWait(runner, hooks, LidEvent::lidClose);
    std::vector<std::vector<std::string>> expected{{"/usr/bin/shortcuts", "run", "Dock Setup"},
                                                   {"/usr/bin/shortcuts", "run", "Second"}};
    EXPECT_EQ(launches, expected);
    // Each process had already ended at its first check: no pause at all.
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(runner.runningProcessCount(), 0u);

    launches.clear();
    runAndWait(runner, {}, LidEvent::lidClose);
    runAndWait(runner, {hook("Only on close")}, LidEvent::lidOpen);
    EXPECT_TRUE(launches.empty());
}

TEST_F(HookRunnerTests, PassesOverNamesThatAreEmptyTooLongOrHoldControlCharacters) {
    std::string threeByte = "\u20AC";  // 3 bytes in UTF-8
    std::string fortyThreeEuros;
    for (int i = 0; i < 43; ++i) fortyThreeEuros += threeByte;  // 43 characters, 129 bytes
    struct Case {
        std::string name;
        bool runs;
    } cases[] = {
        {std::string(128, 'a'), true},
        {" " + std::string(128, 'a') + "\n", true},
        {std::string(129, 'a'), false},
        {fortyThreeEuros, false},
        {"   \n\t", false},
        {"", false},
        {"Inner\ttab", false},
        {"Inner\nbreak", false},
        {"Zero\u200Dwidth", false},
        {"\uFEFFMark", false},
        {"Caf\u00E9 & $(id)", true},  // no shell ever sees it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HookRunner::runnableShortcutName(hook(c.name)).has_value(), c.runs);
    }
    auto runner = makeRunner();
    runAndWait(runner, {hook("Caf\u00E9 & $(id)")}, LidEvent::lidClose);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].back(), "Caf\u00E9 & $(id)");
}

TEST_F(HookRunnerTests, AProcessPastItsDeadlineIsTerminatedAndTheNextHookStartsAtOnce) {
    runningChecks = -1;  // never ends by itself
    auto runner = makeRunner();
    double start = clock.continuousSeconds();
    runAndWait(runner, {hook("Slow"), hook("Next")}, LidEvent::lidClose);
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0]->terminations(), 1);
    // The first check at or after 30 seconds ends the wait; the next hook follows without delay.
    EXPECT_GE(launchTimes[1] - start, 30.0);
    EXPECT_LT(launchTimes[1] - start, 30.0 + 0.2 + 1e-6);
    EXPECT_EQ(runner.runningProcessCount(), 0u);
}

TEST_F(HookRunnerTests, AFailedLaunchIsSkippedAndTheNextHookTried) {
    launchFails = true;
    auto runner = makeRunner();
    runAndWait(runner, {hook("Missing"), hook("Also missing")}, LidEvent::lidClose);
    EXPECT_EQ(launches.size(), 2u);
    EXPECT_EQ(runner.runningProcessCount(), 0u);
}

TEST_F(HookRunnerTests, TerminateAllEndsEveryWaitingRunAndRunsOverlapAcrossLidChanges) {
    runningChecks = -1;
    std::promise<void> bothWaiting;
    std::once_flag once;
    HookRunner* runnerPointer = nullptr;
    // Real pauses would take 30 s; these only yield until both processes are registered.
    auto runner = makeRunner([&](double) {
        if (runnerPointer && runnerPointer->runningProcessCount() == 2) {
            std::call_once(once, [&] { bothWaiting.set_value(); });
        }
        std::this_thread::yield();
    });
    runnerPointer = &runner;
    std::promise<void> closeDone, openDone;
    runner.runHooks({hook("Close")}, LidEvent::lidClose, [&] { closeDone.set_value(); });
    runner.runHooks({hook("Open", LidEvent::lidOpen)}, LidEvent::lidOpen, [&] { openDone.set_value(); });
    bothWaiting.get_future().wait();  // the close hook's process and the open hook's run side by side

    runner.terminateAll();
    EXPECT_EQ(runner.runningProcessCount(), 0u);
    closeDone.get_future().wait();
    openDone.get_future().wait();
    for (auto& process : processes) EXPECT_EQ(process->terminations(), 1);
    runner.terminateAll();  // nothing left: harmless
    EXPECT_EQ(runner.runningProcessCount(), 0u);
}

TEST(HookRunnerProcessTests, RealProcessesAreWaitedForAndTheirOutputDiscarded) {
    // The real launcher against a real program: the run returns once it has ended.
    platform::SimulatedShortcutCommands shortcuts;
    HookRunner runner(SystemClock::shared(), shortcuts, ZOLVAT_BUNDLED_HOOK_TOOL);
    auto start = std::chrono::steady_clock::now();
    runner.runShortcut("/bin/sh", {"-c", "echo noise; echo more >&2; sleep 0.3"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(runner.runningProcessCount(), 0u);
    runner.runShortcut("/nonexistent/shortcuts", {"run", "x"});  // discarded
    EXPECT_EQ(runner.runningProcessCount(), 0u);
}

// Real hook programs in a real hooks folder: each writes its pid under its own name, then
// sleeps, ignoring the termination request when told to.
class HookProcessReapingTest : public ::testing::Test {
protected:
    void writeHook(const std::string& name, bool ignoresTermination) {
        const std::string pidFile = (marks / name).string();
        testing::writeTextFile(hooks / name, std::string("#!/bin/sh\n") + (ignoresTermination ? "trap '' TERM\n" : "") +
                                                 "echo $$ > \"" + pidFile + ".tmp\"\n" + "mv \"" + pidFile + ".tmp\" \"" +
                                                 pidFile + ".pid\"\nexec sleep 60\n");
        std::filesystem::permissions(hooks / name, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }

    // The pid the hook of that name wrote, once it has.
    pid_t pidOf(const std::string& name) {
        const auto file = marks / (name + ".pid");
        while (!std::filesystem::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::stoi(testing::readTextFile(file));
    }

    // Neither running nor a zombie: reaped.
    static bool isGone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

    static LidHook hookNamed(const std::string& name) {
        return LidHook{UUID::random(), name, LidEvent::lidClose, HookAction{HookAction::Shortcut{name}}, true};
    }

    testing::TemporaryDirectory hooks{"zolvat-hooks"};
    testing::TemporaryDirectory marks{"zolvat-marks"};
    platform::HookScriptFolder scripts{hooks.path()};
    ManualClock clock;
    const HookRunner::Launcher launcher = HookRunner::supervisedLauncher(ZOLVAT_BUNDLED_HOOK_TOOL);
};

TEST_F(HookProcessReapingTest, AHookPastItsDeadlineIsEndedAndReapedEvenWhenItIgnoresTheRequest) {
    for (bool ignoresTermination : {false, true}) {
        SCOPED_TRACE(ignoresTermination ? "ignores the request" : "ends on request");
        const std::string name = ignoresTermination ? "Stubborn" : "Willing";
        writeHook(name, ignoresTermination);
        // Virtual time moves only once the hook is ready for the request.
        HookRunner runner(clock, scripts, launcher, [&](double seconds) {
            pidOf(name);
            clock.advance(seconds);
        });
        std::promise<void> done;
        runner.runHooks({hookNamed(name)}, LidEvent::lidClose, [&done] { done.set_value(); });
        done.get_future().wait();
        EXPECT_TRUE(isGone(pidOf(name)));
    }
}

TEST_F(HookProcessReapingTest, NoHookOutlivesTheRunnerThatTerminationEnds) {
    writeHook("First", true);
    writeHook("Second", true);
    pid_t first = 0;
    {
        // Real pauses, and a deadline that never comes: only termination ends the hook.
        HookRunner runner(clock, scripts, launcher);
        runner.runHooks({hookNamed("First"), hookNamed("Second")}, LidEvent::lidClose);
        first = pidOf("First");
        runner.terminateAll();
        EXPECT_FALSE(isGone(first));  // the request alone does not end it
    }
    EXPECT_TRUE(isGone(first));
    // The run stopped with the runner: its second hook never started.
    EXPECT_FALSE(std::filesystem::exists(marks / "Second.pid"));
}

// Orphans of this process's descendants fall to it while this lives.
class SubreaperScope {
public:
    SubreaperScope() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~SubreaperScope() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    SubreaperScope(const SubreaperScope&) = delete;
    SubreaperScope& operator=(const SubreaperScope&) = delete;
};

// Hooks that start processes of their own, each writing its pid to "<mark>.<n>"; the hook names
// itself once all of them have, then sleeps past its bound or exits at once.
TEST_F(HookProcessReapingTest, EverythingAHookStartedEndsAtItsBoundAndAtTerminationWhetherOrNotTheHookEndedFirst) {
    struct Script {
        std::string name;
        int processes;
        std::string starts;  // shell lines, "$m" being the mark
    };
    const Script started[] = {
        {"Background", 1, "sleep 600 & echo $! > \"$m.1\"\n"},
        {"Grandchild", 2,
         "sh -c 'sleep 600 & echo $! > \"$1.2\"; wait' sh \"$m\" & echo $! > \"$m.1\"\n"},
        // Its parent gone at once: it falls to the supervisor.
        {"DoubleFork", 1, "sh -c 'sleep 600 & echo $! > \"$1.1\"' sh \"$m\" &\n"},
        {"IgnoresTermination", 1, "(trap '' TERM; exec sleep 600) & echo $! > \"$m.1\"\n"},
        {"Nohup", 1, "nohup sleep 600 > /dev/null 2>&1 & echo $! > \"$m.1\"\n"},
        {"OwnGroup", 1,
         "python3 -c 'import os; os.setpgid(0, 0); os.execvp(\"sleep\", [\"sleep\", \"600\"])' & echo $! > \"$m.1\"\n"},
        // Left the hook's group and session, its parent gone at once.
        {"Escaped", 1, "setsid -f sh -c 'sleep 600 & echo $! > \"$1.1\"' sh \"$m\"\n"},
    };
    enum class Hook { staysRunning, exitsAtOnce };
    // The application killed is played by a shell that starts the supervisor as the application
    // does, as its child, and is killed with SIGKILL.
    enum class Ending { bound, termination, applicationKilled };
    const auto isLive = [](pid_t pid) {
        const std::string stat = testing::readTextFile("/proc/" + std::to_string(pid) + "/stat");
        return !stat.empty() && stat.find(") Z ") == std::string::npos;
    };
    for (Hook kind : {Hook::staysRunning, Hook::exitsAtOnce}) {
        for (Ending ending : {Ending::bound, Ending::termination, Ending::applicationKilled}) {
            for (const Script& script : started) {
                const std::string name = script.name + (kind == Hook::staysRunning ? "Staying" : "Leaving") +
                                         (ending == Ending::bound         ? "AtBound"
                                          : ending == Ending::termination ? "AtTermination"
                                                                          : "AtKill");
                SCOPED_TRACE(name);
                const std::string mark = (marks / name).string();
                std::string text = "#!/bin/sh\nm=\"" + mark + "\"\n" + script.starts;
                for (int n = 1; n <= script.processes; ++n) {
                    text += "until [ -s \"$m." + std::to_string(n) + "\" ]; do sleep 0.01; done\n";
                }
                text += "echo $$ > \"$m.tmp\"\nmv \"$m.tmp\" \"$m.pid\"\n";
                if (kind == Hook::staysRunning) text += "sleep 600\n";
                testing::writeTextFile(hooks / name, text);
                std::filesystem::permissions(hooks / name, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace);
                const auto startedPids = [&] {
                    std::vector<pid_t> pids;
                    for (int n = 1; n <= script.processes; ++n) {
                        pids.push_back(std::stoi(testing::readTextFile(mark + "." + std::to_string(n))));
                    }
                    return pids;
                };
                // Ready for the ending once everything of the hook runs and a leaving hook has
                // ended: what it started must then still run.
                const auto ready = [&] {
                    const pid_t hook = pidOf(name);
                    if (kind == Hook::staysRunning) return;
                    ASSERT_TRUE(testing::waitUntil([&] { return isGone(hook); }));
                    for (pid_t pid : startedPids()) EXPECT_TRUE(isLive(pid)) << "ended with the hook: " << pid;
                };

                std::promise<void> done;
                const auto completion = [&done] { done.set_value(); };
                if (ending == Ending::bound) {
                    // Virtual time moves only once the hook is ready.
                    std::once_flag once;
                    HookRunner runner(clock, scripts, launcher, [&](double seconds) {
                        std::call_once(once, ready);
                        clock.advance(seconds);
                    });
                    runner.runHooks({hookNamed(name)}, LidEvent::lidClose, completion);
                    done.get_future().wait();
                } else if (ending == Ending::termination) {
                    // A deadline that never comes: the application's termination ends the hook.
                    HookRunner runner(clock, scripts, launcher);
                    runner.runHooks({hookNamed(name)}, LidEvent::lidClose, completion);
                    ready();
                    runner.terminateAll();
                    done.get_future().wait();
                } else {
                    // The killed application's supervisor falls to this process, which waits for
                    // it: it exits once it has ended everything.
                    const SubreaperScope subreaper;
                    testing::ChildProcess application(
                        "/bin/sh", {"-c", "\"$0\" \"$1\" > /dev/null 2>&1 & echo $!; wait", ZOLVAT_BUNDLED_HOOK_TOOL,
                                    (hooks / name).string()});
                    ASSERT_TRUE(application.waitForOutputLines(1));
                    const pid_t supervisor = std::stoi(application.outputSoFar());
                    ready();
                    ::kill(application.pid(), SIGKILL);
                    application.finish();
                    int status = 0;
                    EXPECT_EQ(::waitpid(supervisor, &status, 0), supervisor);
                }
                EXPECT_TRUE(isGone(pidOf(name)));
                for (pid_t pid : startedPids()) {
                    EXPECT_TRUE(isGone(pid)) << "process " << pid;
                    if (!isGone(pid)) ::kill(pid, SIGKILL);
                }
            }
        }
    }
}

TEST_F(HookProcessReapingTest, AHookThatEndsByItselfFreesItsTurnAndWhatItLeftEndsAtItsBound) {
    const std::string leftPid = (marks / "left").string();
    const std::string state = (marks / "state").string();
    auto write = [&](const std::string& name, const std::string& body) {
        testing::writeTextFile(hooks / name, "#!/bin/sh\n" + body + "echo $$ > \"" + (marks / name).string() +
                                                 ".tmp\"\nmv \"" + (marks / name).string() + ".tmp\" \"" +
                                                 (marks / name).string() + ".pid\"\n");
        std::filesystem::permissions(hooks / name, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    };
    write("Leaver", "sleep 600 & echo $! > \"" + leftPid + "\"\n");
    write("Next", "kill -0 \"$(cat \"" + leftPid + "\")\" && echo running > \"" + state + "\"\n");

    std::vector<std::pair<std::string, double>> launchedAt;
    const HookRunner::Launcher recording = [&](const std::string& executable, const std::vector<std::string>& arguments) {
        launchedAt.emplace_back(std::filesystem::path(executable).filename().string(), clock.continuousSeconds());
        return launcher(executable, arguments);
    };
    // Virtual time moves only once the hook of the turn has ended by itself.
    HookRunner runner(clock, scripts, recording, [&](double seconds) {
        const pid_t hook = pidOf(launchedAt.back().first);
        ASSERT_TRUE(testing::waitUntil([&] { return isGone(hook); }));
        clock.advance(seconds);
    });
    std::promise<double> endedAt;
    runner.runHooks({hookNamed("Leaver"), hookNamed("Next")}, LidEvent::lidClose,
                    [&] { endedAt.set_value(clock.continuousSeconds()); });
    const double ended = endedAt.get_future().get();

    ASSERT_EQ(launchedAt.size(), 2u);
    EXPECT_LT(launchedAt[1].second - launchedAt[0].second, 1.0);
    EXPECT_EQ(testing::readTextFile(state), "running\n");  // the next hook ran beside what the first left
    // What the first hook left ended at the first check past 30 seconds from its launch.
    const pid_t left = std::stoi(testing::readTextFile(leftPid));
    EXPECT_TRUE(isGone(left));
    if (!isGone(left)) ::kill(left, SIGKILL);
    EXPECT_GE(ended - launchedAt[0].second, 30.0 - 1e-6);
    EXPECT_LT(ended - launchedAt[0].second, 30.2 + 1e-6);
    EXPECT_EQ(runner.runningProcessCount(), 0u);
}

TEST_F(HookProcessReapingTest, OnlyTheUsersOwnExecutableFileInTheFolderRuns) {
    namespace fs = std::filesystem;
    const std::string marker = (marks / "ran").string();
    auto writeScript = [&](const fs::path& path) {
        testing::writeTextFile(path, "#!/bin/sh\necho \"$0 $#\" >> \"" + marker + "\"\n");
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    };
    writeScript(hooks / "Mark");
    writeScript(marks / "elsewhere");
    fs::create_symlink(marks / "elsewhere", hooks / "Linked");
    writeScript(hooks / "Shared");
    fs::permissions(hooks / "Shared", fs::perms::group_write, fs::perm_options::add);
    writeScript(hooks / "Open");
    fs::permissions(hooks / "Open", fs::perms::others_write, fs::perm_options::add);
    testing::writeTextFile(hooks / "Plain", "#!/bin/sh\ntouch \"" + marker + "\"\n");
    fs::permissions(hooks / "Plain", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    writeScript(hooks / ".hidden");
    fs::create_directory(hooks / "Folder");
    writeScript(hooks / "Folder" / "inside");

    struct Case {
        std::string name;
        std::string refusal;  // empty: it runs
    } cases[] = {
        {"Mark", ""},
        {"Linked", "\"Linked\" is a link; only a file itself can run."},
        {"Shared", "\"Shared\" can be changed by other users; only you may be able to write it."},
        {"Open", "\"Open\" can be changed by other users; only you may be able to write it."},
        {"Plain", "\"Plain\" is not executable."},
        {"Missing", "There is no \"Missing\" in the hooks folder."},
        {"Folder", "\"Folder\" is not a regular file."},
        {"Folder/inside", "A hook is named by a single file name, without \"/\" and not starting with \".\"."},
        {"../marks/elsewhere", "A hook is named by a single file name, without \"/\" and not starting with \".\"."},
        {"..", "A hook is named by a single file name, without \"/\" and not starting with \".\"."},
        {".hidden", "A hook is named by a single file name, without \"/\" and not starting with \".\"."},
    };
    HookRunner runner(SystemClock::shared(), scripts, launcher);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scripts.resolve(c.name).refusal, c.refusal);
        std::promise<void> done;
        runner.runHooks({hookNamed(c.name)}, LidEvent::lidClose, [&done] { done.set_value(); });
        done.get_future().wait();
    }
    // Only the one file ran, as itself and without arguments.
    EXPECT_EQ(testing::readTextFile(marker), (hooks / "Mark").string() + " 0\n");

    // A folder others may change runs nothing, whatever it holds.
    fs::permissions(hooks.path(), fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(scripts.resolve("Mark").refusal, "The hooks folder must be a folder of yours that only you can change.");
    EXPECT_FALSE(platform::HookScriptFolder(std::nullopt).resolve("Mark").command);
}

}  // namespace
}  // namespace zolvat

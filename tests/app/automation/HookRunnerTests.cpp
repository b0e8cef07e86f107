#include "app/automation/HookRunner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

// A process that ends by itself after a number of checks, or never.
class ScriptedProcess final : public HookProcess {
public:
    explicit ScriptedProcess(int runningChecks) : remaining_(runningChecks) {}
    bool isRunning() override {
        std::lock_guard lock(mutex_);
        if (terminated_) return false;
        if (remaining_ < 0) return true;  // runs until terminated
        return remaining_-- > 0;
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
            clock,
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
    HookRunner runner(SystemClock::shared());
    auto start = std::chrono::steady_clock::now();
    runner.runShortcut("/bin/sh", {"-c", "echo noise; echo more >&2; sleep 0.3"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(runner.runningProcessCount(), 0u);
    runner.runShortcut("/nonexistent/shortcuts", {"run", "x"});  // discarded
    EXPECT_EQ(runner.runningProcessCount(), 0u);
}

// Real hook processes in place of the shortcuts tool: each writes its pid under its shortcut
// name, then sleeps, ignoring the termination request when told to.
class HookProcessReapingTest : public ::testing::Test {
protected:
    void writeHook(bool ignoresTermination) {
        testing::writeTextFile(hook, std::string("#!/bin/sh\n") + (ignoresTermination ? "trap '' TERM\n" : "") +
                                         "echo $$ > \"" + folder.path().string() + "/$2.tmp\"\n" +
                                         "mv \"" + folder.path().string() + "/$2.tmp\" \"" +
                                         folder.path().string() + "/$2.pid\"\nexec sleep 60\n");
        std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    }

    HookRunner::Launcher launcher() {
        return [this](const std::string&, const std::vector<std::string>& arguments) {
            return HookRunner::launchProcess(hook.string(), arguments);
        };
    }

    // The pid the hook of that name wrote, once it has.
    pid_t pidOf(const std::string& name) {
        const auto file = folder / (name + ".pid");
        while (!std::filesystem::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::stoi(testing::readTextFile(file));
    }

    // Neither running nor a zombie: reaped.
    static bool isGone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

    static LidHook hookNamed(const std::string& name) {
        return LidHook{UUID::random(), name, LidEvent::lidClose, HookAction{HookAction::Shortcut{name}}, true};
    }

    testing::TemporaryDirectory folder{"zolvat-hooks"};
    std::filesystem::path hook = folder / "shortcuts";
    ManualClock clock;
};

TEST_F(HookProcessReapingTest, AHookPastItsDeadlineIsEndedAndReapedEvenWhenItIgnoresTheRequest) {
    for (bool ignoresTermination : {false, true}) {
        SCOPED_TRACE(ignoresTermination ? "ignores the request" : "ends on request");
        writeHook(ignoresTermination);
        const std::string name = ignoresTermination ? "Stubborn" : "Willing";
        // Virtual time moves only once the hook is ready for the request.
        HookRunner runner(clock, launcher(), [&](double seconds) {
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
    writeHook(true);
    pid_t first = 0;
    {
        // Real pauses, and a deadline that never comes: only termination ends the hook.
        HookRunner runner(clock, launcher());
        runner.runHooks({hookNamed("First"), hookNamed("Second")}, LidEvent::lidClose);
        first = pidOf("First");
        runner.terminateAll();
        EXPECT_FALSE(isGone(first));  // the request alone does not end it
    }
    EXPECT_TRUE(isGone(first));
    // The run stopped with the runner: its second hook never started.
    EXPECT_FALSE(std::filesystem::exists(folder / "Second.pid"));
}

}  // namespace
}  // namespace zolvat

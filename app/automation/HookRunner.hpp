#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/automation/HookRunning.hpp"
#include "base/Clock.hpp"
#include "base/UUID.hpp"

namespace zolvat::platform {
class ShortcutCommands;
}

namespace zolvat {

// One launched hook, as far as the runner needs it: the hook program, and what it started.
class HookProcess {
public:
    virtual ~HookProcess() = default;
    // Whether the hook program itself still runs: its turn lasts this long.
    virtual bool isRunning() = 0;
    // Whether anything of the hook still runs: the program, or what it started and left running.
    virtual bool holdsProcesses() = 0;
    // Asks the hook and what it started to end; neither waits nor escalates.
    virtual void terminate() = 0;
    // Ends the hook and what it started for good: asks them to end, kills what outlives a short
    // grace, and reaps; returns once nothing of it is left.
    virtual void terminateAndReap() = 0;
};

// Carries out the lid hooks: every enabled Shortcut hook of a lid change runs the command the
// platform names for its Shortcut (the Mac's "shortcuts run <name>", or the user's hook program
// of that name) as a child process, one after another, each waited for at most 30 seconds; a name
// the platform refuses is passed over like a launch that failed. Shell-script
// hooks are never run. Each lid change's run has its own worker thread, so the hooks of two
// changes close together run side by side, while the main thread never waits for a hook. A hook
// that ends by itself frees its turn at once; what it left running is ended 30 seconds after its
// launch at the latest. Every process is reaped by the run that started it, and neither it nor
// anything it started outlives its bound or the runner.
class HookRunner final : public HookRunning {
public:
    static constexpr std::size_t kMaximumShortcutNameBytes = 128;
    static constexpr double kProcessTimeoutSeconds = 30;
    static constexpr double kPollIntervalSeconds = 0.2;

    // Starts a process, its output and error sent to the null device; throws when it cannot.
    // `supervisedLauncher` makes the real one.
    using Launcher =
        std::function<std::unique_ptr<HookProcess>(const std::string& executable, const std::vector<std::string>&)>;
    // Waits about `seconds` between two checks of a process. Empty: a real wait on the worker,
    // cut short when the runner is destroyed.
    using Pause = std::function<void(double seconds)>;

    // Real processes, each run by the bundle's `zolvat-hook` at `supervisor`, which ends whatever
    // the hook started when the hook is ended.
    static Launcher supervisedLauncher(std::filesystem::path supervisor);

    // Real processes under `supervisor`; `clock`'s continuous reading bounds each run.
    // `commands` outlives the runner.
    HookRunner(const Clock& clock, const platform::ShortcutCommands& commands, std::filesystem::path supervisor);
    HookRunner(const Clock& clock, const platform::ShortcutCommands& commands, Launcher launcher, Pause pause = {});
    // Stops waiting, starts no further hook and ends every process still running, so that none
    // outlives the application.
    ~HookRunner() override;
    HookRunner(const HookRunner&) = delete;
    HookRunner& operator=(const HookRunner&) = delete;

    void runHooks(std::vector<LidHook> hooks, LidEvent event) override;
    // The same; `completion` runs on the worker (or at once when nothing is to run) once nothing
    // of the run's hooks is left: each has ended or been terminated, and so has what it started.
    void runHooks(std::vector<LidHook> hooks, LidEvent event, std::function<void()> completion);
    void terminateAll() override;

    // Runs one hook on the calling thread until nothing of it is left: until it and what it
    // started have ended, been terminated, or reached its deadline, where they are ended for good.
    void runShortcut(const std::string& executable, const std::vector<std::string>& arguments);

    // The shortcut name that a hook would run, or nothing when the hook is passed over: not a
    // Shortcut, or a trimmed name that is empty, longer than 128 UTF-8 bytes or holds a control
    // or format character.
    static std::optional<std::string> runnableShortcutName(const LidHook& hook);

    std::size_t runningProcessCount() const;

private:
    // A hook launched by a run, until nothing of it is left.
    struct Launch {
        UUID id;
        std::shared_ptr<HookProcess> process;
        double deadline = 0;  // on the clock's continuous reading
    };

    // Launches one hook and waits for its turn to end: the hook's own end, its termination or its
    // deadline. A hook that ended by itself while what it started runs on joins `leftOver`, whose
    // launches are looked after meanwhile.
    void takeTurn(const std::string& executable, const std::vector<std::string>& arguments,
                  std::vector<Launch>& leftOver);
    // Ends the launches past their deadline, or all of them once the runner is stopping, and
    // drops those of which nothing is left.
    void lookAfter(std::vector<Launch>& leftOver);
    // Waits until nothing of `leftOver` is left.
    void finish(std::vector<Launch>& leftOver);
    void forget(const Launch& launch);
    bool isStopping() const;
    void reapFinishedWorkers();
    void pause(double seconds);

    const Clock& clock_;
    const platform::ShortcutCommands& commands_;
    Launcher launcher_;
    Pause pause_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<UUID, std::shared_ptr<HookProcess>> runningProcesses_;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::list<Worker> workers_;  // touched by the caller's thread only
};

}  // namespace zolvat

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

// One launched hook process, as far as the runner needs it.
class HookProcess {
public:
    virtual ~HookProcess() = default;
    virtual bool isRunning() = 0;
    // Asks the process to end; neither waits nor escalates.
    virtual void terminate() = 0;
    // Ends the process for good: asks it to end, kills it when it outlives a short grace, and
    // reaps it; returns once it is gone.
    virtual void terminateAndReap() = 0;
};

// Carries out the lid hooks: every enabled Shortcut hook of a lid change runs the command the
// platform names for its Shortcut (the Mac's "shortcuts run <name>", or the user's hook program
// of that name) as a child process, one after another, each waited for at most 30 seconds; a name
// the platform refuses is passed over like a launch that failed. Shell-script
// hooks are never run. Each lid change's run has its own worker thread, so the hooks of two
// changes close together run side by side, while the main thread never waits for a hook. Every
// process is reaped by the run that started it, and neither it nor anything it started outlives
// its bound or the runner.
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
    // The same; `completion` runs on the worker (or at once when nothing is to run) after every
    // hook of the run has ended or been terminated.
    void runHooks(std::vector<LidHook> hooks, LidEvent event, std::function<void()> completion);
    void terminateAll() override;

    // Runs one process to its end, its termination or its deadline, on the calling thread; a
    // process past its deadline is ended for good.
    void runShortcut(const std::string& executable, const std::vector<std::string>& arguments);

    // The shortcut name that a hook would run, or nothing when the hook is passed over: not a
    // Shortcut, or a trimmed name that is empty, longer than 128 UTF-8 bytes or holds a control
    // or format character.
    static std::optional<std::string> runnableShortcutName(const LidHook& hook);

    std::size_t runningProcessCount() const;

private:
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

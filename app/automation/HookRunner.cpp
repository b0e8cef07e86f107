#include "app/automation/HookRunner.hpp"

#include <poll.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "base/ProcessLauncher.hpp"
#include "base/Unicode.hpp"
#include "core/records/TextChecks.hpp"
#include "platform/ShortcutCommands.hpp"

namespace zolvat {

namespace {

// The supervisor ends the hook's processes within its own grace and must not be killed before it
// has: whatever the hook started would then live on.
constexpr std::chrono::milliseconds kSupervisorGrace{5000};

// The waiting run and terminateAll reach the same process from two threads; checking and
// signalling under one lock also keeps a reaped pid from being signalled. The supervisor closes
// its standard output when the hook has ended; it runs on while what the hook started does.
class LaunchedHookProcess final : public HookProcess {
public:
    explicit LaunchedHookProcess(ProcessLauncher process) : process_(std::move(process)) {}
    bool isRunning() override {
        std::lock_guard lock(mutex_);
        if (!hookEnded_) {
            pollfd notice{process_.standardOutputDescriptor(), POLLIN, 0};
            hookEnded_ = ::poll(&notice, 1, 0) != 0 || !process_.isRunning();
        }
        return !hookEnded_;
    }
    bool holdsProcesses() override {
        std::lock_guard lock(mutex_);
        return process_.isRunning();
    }
    void terminate() override {
        std::lock_guard lock(mutex_);
        process_.terminate();
    }
    void terminateAndReap() override {
        std::lock_guard lock(mutex_);
        try {
            process_.terminateAndReap(kSupervisorGrace);
        } catch (const std::system_error&) {
            // Reaped elsewhere already: nothing of it is left.
        }
    }

private:
    std::mutex mutex_;
    ProcessLauncher process_;
    bool hookEnded_ = false;
};

}  // namespace

// A talkative Shortcut writes into the null device, so it can never block on a full pipe and
// nothing of it is buffered here; the supervisor's own output is only the notice of the hook's end.
HookRunner::Launcher HookRunner::supervisedLauncher(std::filesystem::path supervisor) {
    return [supervisor = std::move(supervisor)](const std::string& executable,
                                                const std::vector<std::string>& arguments) {
        std::vector<std::string> command{executable};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return std::make_unique<LaunchedHookProcess>(ProcessLauncher::launch(
            supervisor.string(), command, ProcessLauncher::StandardOutput::pipe,
            ProcessLauncher::StandardError::discard));
    };
}

HookRunner::HookRunner(const Clock& clock, const platform::ShortcutCommands& commands,
                       std::filesystem::path supervisor)
    : HookRunner(clock, commands, supervisedLauncher(std::move(supervisor))) {}

HookRunner::HookRunner(const Clock& clock, const platform::ShortcutCommands& commands, Launcher launcher, Pause pause)
    : clock_(clock), commands_(commands), launcher_(std::move(launcher)), pause_(std::move(pause)) {}

HookRunner::~HookRunner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (Worker& worker : workers_) worker.thread.join();
}

std::optional<std::string> HookRunner::runnableShortcutName(const LidHook& hook) {
    const auto* shortcut = std::get_if<HookAction::Shortcut>(&hook.action.value);
    if (shortcut == nullptr) return std::nullopt;  // shell scripts are never run, nor looked at
    std::string name = Unicode::trimmingWhitespacesAndNewlines(shortcut->name);
    if (name.empty() || name.size() > kMaximumShortcutNameBytes) return std::nullopt;
    if (containsControlCharacters(name)) return std::nullopt;
    return name;
}

void HookRunner::runHooks(std::vector<LidHook> hooks, LidEvent event) { runHooks(std::move(hooks), event, {}); }

void HookRunner::runHooks(std::vector<LidHook> hooks, LidEvent event, std::function<void()> completion) {
    // The list is the caller's copy: later edits do not reach a run in progress.
    std::vector<std::string> names;
    for (const LidHook& hook : hooks) {
        if (!hook.isEnabled || hook.event != event) continue;
        if (auto name = runnableShortcutName(hook)) names.push_back(std::move(*name));
    }
    reapFinishedWorkers();
    if (names.empty()) {
        if (completion) completion();
        return;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, names = std::move(names), completion = std::move(completion), finished] {
        std::vector<Launch> leftOver;
        for (const std::string& name : names) {
            if (isStopping()) break;
            // Resolved at its turn, so what runs is what the folder holds at that moment; a
            // refused name is discarded like a launch that failed.
            auto resolution = commands_.resolve(name);
            if (resolution.command) takeTurn(resolution.command->executable, resolution.command->arguments, leftOver);
        }
        finish(leftOver);
        if (completion) completion();
        finished->store(true);
    });
    workers_.push_back(Worker{std::move(thread), std::move(finished)});
}

void HookRunner::reapFinishedWorkers() {
    for (auto worker = workers_.begin(); worker != workers_.end();) {
        if (worker->finished->load()) {
            worker->thread.join();
            worker = workers_.erase(worker);
        } else {
            ++worker;
        }
    }
}

bool HookRunner::isStopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void HookRunner::runShortcut(const std::string& executable, const std::vector<std::string>& arguments) {
    std::vector<Launch> leftOver;
    takeTurn(executable, arguments, leftOver);
    finish(leftOver);
}

void HookRunner::takeTurn(const std::string& executable, const std::vector<std::string>& arguments,
                          std::vector<Launch>& leftOver) {
    Launch launch{UUID::random(), nullptr, 0};
    try {
        launch.process = launcher_(executable, arguments);
    } catch (const std::exception&) {
        return;  // a missing or refused tool: the next hook is tried
    }
    if (!launch.process) return;
    {
        std::lock_guard lock(mutex_);
        runningProcesses_.emplace(launch.id, launch.process);
    }
    launch.deadline = clock_.continuousSeconds() + kProcessTimeoutSeconds;
    while (launch.process->isRunning() && clock_.continuousSeconds() < launch.deadline && !isStopping()) {
        lookAfter(leftOver);
        pause(kPollIntervalSeconds);
    }
    // Past the deadline, or with the runner going away, the hook is ended and reaped here: the
    // application leaves no hook running and no zombie behind.
    if (launch.process->isRunning()) launch.process->terminateAndReap();
    if (launch.process->holdsProcesses()) {
        leftOver.push_back(std::move(launch));
    } else {
        forget(launch);
    }
}

void HookRunner::lookAfter(std::vector<Launch>& leftOver) {
    const bool stopping = isStopping();
    for (auto launch = leftOver.begin(); launch != leftOver.end();) {
        if (stopping || clock_.continuousSeconds() >= launch->deadline) launch->process->terminateAndReap();
        if (launch->process->holdsProcesses()) {
            ++launch;
        } else {
            forget(*launch);
            launch = leftOver.erase(launch);
        }
    }
}

void HookRunner::finish(std::vector<Launch>& leftOver) {
    for (;;) {
        lookAfter(leftOver);
        if (leftOver.empty()) return;
        pause(kPollIntervalSeconds);
    }
}

void HookRunner::forget(const Launch& launch) {
    std::lock_guard lock(mutex_);
    runningProcesses_.erase(launch.id);
}

void HookRunner::pause(double seconds) {
    if (pause_) {
        pause_(seconds);
        return;
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

void HookRunner::terminateAll() {
    std::map<UUID, std::shared_ptr<HookProcess>> processes;
    {
        std::lock_guard lock(mutex_);
        processes.swap(runningProcesses_);
    }
    // Each waiting run sees its process end at its next check and finishes on its own.
    for (auto& [id, process] : processes) {
        if (process->holdsProcesses()) process->terminate();
    }
}

std::size_t HookRunner::runningProcessCount() const {
    std::lock_guard lock(mutex_);
    return runningProcesses_.size();
}

}  // namespace zolvat

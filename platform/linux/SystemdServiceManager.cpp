#include "platform/linux/SystemdServiceManager.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/Files.hpp"
#include "base/MainLoop.hpp"
#include "base/ProcessLauncher.hpp"
#include "platform/PropertyList.hpp"
#include "platform/linux/DescriptorWatch.hpp"
#include "platform/linux/SystemdManager.hpp"

namespace zolvat::platform {

namespace {

constexpr std::size_t kMaximumPropertyListSize = 16384;

std::exception_ptr failed(int code, const std::string& what) {
    return std::make_exception_ptr(std::system_error(code, std::generic_category(), what));
}

// What the installer's end says of the change.
std::exception_ptr outcome(const ProcessTermination& termination, const std::string& what) {
    if (termination.reason == ProcessTermination::Reason::exit) {
        if (termination.status == 0) return nullptr;
        if (termination.status == SystemdServiceManager::authorizationDismissed) {
            return std::make_exception_ptr(ServiceAuthorizationUnavailable(
                "The polkit prompt was dismissed, or polkit does not let this user authorise the change."));
        }
        // pkexec ends so both when no polkit agent runs in the session to ask and when the
        // password was refused.
        if (termination.status == SystemdServiceManager::authorizationFailed) {
            return std::make_exception_ptr(ServiceAuthorizationUnavailable(
                "No polkit authentication agent answered (the desktop's agent must run), or the password was refused."));
        }
        return failed(EIO, what + ": the installer ended with status " + std::to_string(termination.status));
    }
    return failed(EIO, what + ": the installer ended by signal " + std::to_string(termination.status));
}

}  // namespace

// One installer child, watched through its pidfd on a thread of its own; its end is handed to the
// main loop once.
class SystemdServiceManager::InstallerRun {
public:
    InstallerRun(ProcessLauncher process, std::string what) : process_(std::move(process)), what_(std::move(what)) {
        pidfd_ = Files::FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, process_.processIdentifier(), 0)));
        if (!pidfd_.isOpen()) {
            const int error = errno;
            process_.terminateAndReap();
            throw std::system_error(error, std::generic_category(), "pidfd_open");
        }
    }

    // `ended` runs on the watch's thread, once; `done` is kept for it.
    void watch(Completion done, std::function<void()> ended) {
        done_ = std::move(done);
        watch_ = std::make_unique<DescriptorWatch>(pidfd_.get(), [this, ended = std::move(ended)] {
            if (!reported_.exchange(true)) ended();
        });
    }

    // On the loop, once the child has ended: reaps it and says what came of it.
    std::exception_ptr outcome() { return platform::outcome(process_.waitUntilExit(), what_); }
    Completion takeCompletion() { return std::move(done_); }

private:
    ProcessLauncher process_;
    std::string what_;
    Completion done_;
    Files::FileDescriptor pidfd_;
    std::atomic<bool> reported_{false};
    std::unique_ptr<DescriptorWatch> watch_;
};

SystemdServiceManager::SystemdServiceManager(MainLoop& loop, MessageBus* systemBus, Settings settings)
    : loop_(loop), bus_(systemBus), settings_(std::move(settings)) {}

// The watches stop with their runs; an installer still waiting for its prompt goes on alone.
SystemdServiceManager::~SystemdServiceManager() = default;

std::optional<std::string> SystemdServiceManager::unitName(const std::string& propertyListName) const {
    const auto list = readPropertyListDictionary(settings_.bundle / settings_.propertyListFolder / propertyListName,
                                                 kMaximumPropertyListSize);
    if (!list) return std::nullopt;
    auto label = list->find("Label");
    const std::string* text = label == list->end() ? nullptr : label->second.string();
    if (text == nullptr || text->empty() || text->find('/') != std::string::npos) return std::nullopt;
    return *text + ".service";
}

long long SystemdServiceManager::daemonStatus(const std::string& propertyListName) const {
    const auto unit = unitName(propertyListName);
    if (!unit) return 3;
    std::error_code error;
    if (!std::filesystem::exists(settings_.unitFolder / *unit, error)) return 0;
    if (bus_ == nullptr) return -1;
    const auto state = SystemdManager(*bus_).unitFileState(*unit);
    if (!state) return -1;
    return *state == "enabled" ? 1 : 0;
}

void SystemdServiceManager::registerDaemon(const std::string& propertyListName, Completion done) {
    runInstaller("install", propertyListName, std::move(done));
}

void SystemdServiceManager::unregisterDaemon(const std::string& propertyListName, Completion done) {
    runInstaller("remove", propertyListName, std::move(done));
}

void SystemdServiceManager::restartDaemon(const std::string& propertyListName, Completion done) {
    runInstaller("restart", propertyListName, std::move(done));
}

void SystemdServiceManager::runInstaller(const char* command, const std::string& propertyListName, Completion done) {
    const std::string what = std::string(command) + " " + propertyListName;
    std::shared_ptr<InstallerRun> run;
    try {
        if (::access(settings_.pkexec.c_str(), X_OK) != 0) {
            throw ServiceAuthorizationUnavailable("pkexec is not installed (Debian's package \"pkexec\").");
        }
        auto process = ProcessLauncher::launch(
            settings_.pkexec.string(), {(settings_.bundle / settings_.installerProgram).string(), command, propertyListName});
        run = std::make_shared<InstallerRun>(std::move(process), what);
    } catch (...) {
        loop_.post([done = std::move(done), error = std::current_exception()] { done(error); });
        return;
    }
    runs_.push_back(run);
    run->watch(std::move(done), [this, &loop = loop_, weak = std::weak_ptr<InstallerRun>(run)] {
        loop.post([this, weak] {
            // Gone with the manager.
            auto run = weak.lock();
            if (!run) return;
            const auto failure = run->outcome();
            auto done = run->takeCompletion();
            finish(run.get());
            done(failure);
        });
    });
}

void SystemdServiceManager::finish(const InstallerRun* run) {
    std::erase_if(runs_, [run](const auto& held) { return held.get() == run; });
}

}  // namespace zolvat::platform

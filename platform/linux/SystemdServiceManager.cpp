#include "platform/linux/SystemdServiceManager.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/Files.hpp"
#include "base/MainLoop.hpp"
#include "base/ProcessLauncher.hpp"
#include "platform/CodeSignature.hpp"
#include "platform/PropertyList.hpp"
#include "platform/linux/DescriptorWatch.hpp"
#include "platform/linux/MessageBus.hpp"
#include "platform/linux/SystemdManager.hpp"

namespace zolvat::platform {

namespace {

constexpr std::size_t kMaximumPropertyListSize = 16384;

std::exception_ptr failed(int code, const std::string& what) {
    return std::make_exception_ptr(std::system_error(code, std::generic_category(), what));
}

// What the installer's end says of the change. `polkitAnswers` tells pkexec's one status for every
// failure to authorise apart: polkit itself out of reach, or no agent and a refused password.
std::exception_ptr outcome(const ProcessTermination& termination, const std::string& what,
                           const std::function<bool()>& polkitAnswers) {
    if (termination.reason == ProcessTermination::Reason::exit) {
        if (termination.status == 0) return nullptr;
        if (termination.status == SystemdServiceManager::authorizationDismissed) {
            return std::make_exception_ptr(ServiceAuthorizationUnavailable(
                "The polkit prompt was dismissed, or polkit does not let this user authorise the change."));
        }
        // pkexec ends so when it cannot reach polkit, when no polkit agent runs in the session to
        // ask and when the password was refused.
        if (termination.status == SystemdServiceManager::authorizationFailed) {
            if (!polkitAnswers()) {
                return std::make_exception_ptr(ServiceAuthorizationUnavailable(
                    "pkexec could not reach polkit: org.freedesktop.PolicyKit1 does not answer on the system bus. "
                    "Install and start polkit (Debian's package \"polkitd\")."));
            }
            return std::make_exception_ptr(ServiceAuthorizationUnavailable(
                "No polkit authentication agent answered (the desktop's agent must run), or the password was refused."));
        }
        return failed(EIO, what + ": the installer ended with status " + std::to_string(termination.status));
    }
    return failed(EIO, what + ": the installer ended by signal " + std::to_string(termination.status));
}

}  // namespace

// One installer child, which takes changes a line each on its input and answers each with a line
// of its status. Its output is read on a thread of its own and handed to the main loop.
class SystemdServiceManager::InstallerRun {
public:
    struct Delivery {
        Completion done;
        std::exception_ptr failure;
    };

    explicit InstallerRun(ProcessLauncher process) : process_(std::move(process)) {}

    // `changed` runs on the watch's thread when answers came or the output ended.
    void watch(std::function<void()> changed) {
        watch_ = std::make_unique<DescriptorWatch>(process_.standardOutputDescriptor(),
                                                   [this, changed = std::move(changed)] {
                                                       if (readOutput()) changed();
                                                   });
    }

    // On the loop. A change the child no longer reads hears how the child ended.
    void send(const std::string& what, Completion done) {
        pending_.push_back({what, std::move(done)});
        process_.writeStandardInput(what + "\n");
    }
    void closeInput() { process_.closeStandardInput(); }
    // Whether the child's output has ended: it takes no more changes.
    bool hasEnded() const { return ended_; }

    // On the loop: the changes answered, and once the output has ended (the child is then reaped)
    // the changes left unanswered with how the child ended.
    std::vector<Delivery> takeDeliveries(const std::function<bool()>& polkitAnswers) {
        // Read first: all the output came before the end was seen.
        const bool ended = ended_;
        std::vector<Delivery> deliveries;
        std::string answers;
        {
            std::lock_guard guard(lock_);
            const auto lineEnd = output_.rfind('\n');
            if (lineEnd != std::string::npos) {
                answers = output_.substr(0, lineEnd + 1);
                output_.erase(0, lineEnd + 1);
            }
        }
        std::istringstream lines(answers);
        for (std::string line; std::getline(lines, line) && !pending_.empty();) {
            auto [what, done] = std::move(pending_.front());
            pending_.pop_front();
            deliveries.push_back({std::move(done), line == "0" ? nullptr
                                                               : failed(EIO, what + ": the installer failed with status " + line)});
        }
        if (ended && !reaped_) {
            watch_->stop();
            reaped_ = true;
            const auto termination = process_.waitUntilExit();
            for (auto& [what, done] : pending_) {
                auto failure = outcome(termination, what, polkitAnswers);
                if (!failure) failure = failed(EIO, what + ": the installer ended without answering");
                deliveries.push_back({std::move(done), failure});
            }
            pending_.clear();
        }
        return deliveries;
    }
    bool isDone() const { return reaped_; }

private:
    // On the watch's thread: whether anything came.
    bool readOutput() {
        if (ended_) return false;
        char buffer[512];
        ssize_t count;
        do {
            count = ::read(process_.standardOutputDescriptor(), buffer, sizeof buffer);
        } while (count < 0 && errno == EINTR);
        if (count <= 0) {
            ended_ = true;
            return true;
        }
        std::lock_guard guard(lock_);
        output_.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    ProcessLauncher process_;
    std::deque<std::pair<std::string, Completion>> pending_;  // on the loop, in the order sent
    bool reaped_ = false;
    std::atomic<bool> ended_{false};
    std::mutex lock_;
    std::string output_;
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
    std::shared_ptr<InstallerRun> run = groupRun_ && !groupRun_->hasEnded() ? groupRun_ : nullptr;
    if (!run) {
        try {
            if (::access(settings_.pkexec.c_str(), X_OK) != 0) {
                throw ServiceAuthorizationUnavailable("pkexec is not installed (Debian's package \"pkexec\").");
            }
            run = std::make_shared<InstallerRun>(ProcessLauncher::launch(
                settings_.pkexec.string(), {installerToRun().string()},
                ProcessLauncher::StandardOutput::pipe, ProcessLauncher::StandardError::inherit, std::nullopt,
                ProcessLauncher::ProcessGroup::inherit, ProcessLauncher::StandardInput::pipe));
        } catch (...) {
            loop_.post([done = std::move(done), error = std::current_exception()] { done(error); });
            return;
        }
        runs_.push_back(run);
        run->watch([this, &loop = loop_, weak = std::weak_ptr<InstallerRun>(run)] {
            loop.post([this, weak] {
                // Gone with the manager.
                if (auto run = weak.lock()) deliver(run);
            });
        });
        if (grouping_) groupRun_ = run;
    }
    run->send(std::string(command) + " " + propertyListName, std::move(done));
    if (!grouping_) run->closeInput();
}

std::filesystem::path SystemdServiceManager::installerToRun() const {
    const auto own = settings_.bundle / settings_.installerProgram;
    if (settings_.installedBundle.empty()) return own;
    // The signatures vouch for the programs' hashes: the same signatures, the same programs.
    for (const auto& program : settings_.suitePrograms) {
        try {
            if (Files::readFile(CodeSignature::pathFor(settings_.bundle / program), CodeSignature::maximumFileSize) !=
                Files::readFile(CodeSignature::pathFor(settings_.installedBundle / program),
                                CodeSignature::maximumFileSize)) {
                return own;
            }
        } catch (const std::exception&) {
            return own;
        }
    }
    return settings_.installedBundle / settings_.installerProgram;
}

void SystemdServiceManager::endChanges() {
    grouping_ = false;
    if (groupRun_) groupRun_->closeInput();
    groupRun_.reset();
}

void SystemdServiceManager::deliver(const std::shared_ptr<InstallerRun>& run) {
    auto deliveries = run->takeDeliveries([this] {
        if (bus_ == nullptr) return false;
        std::string failure;
        // Ping starts polkit where the bus would start it for pkexec.
        return bus_->call("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.DBus.Peer",
                          "Ping", nullptr, nullptr, failure, std::chrono::seconds(5));
    });
    if (run->isDone()) {
        std::erase(runs_, run);
        if (groupRun_ == run) groupRun_.reset();
    }
    for (auto& delivery : deliveries) delivery.done(delivery.failure);
}

}  // namespace zolvat::platform

#include "platform/linux/LinuxDesktopServices.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <thread>

#include "base/Files.hpp"
#include "base/MainLoop.hpp"
#include "base/ProcessLauncher.hpp"
#include "base/URL.hpp"

namespace zolvat::platform {

namespace {

// A started tool and the thread that waits for its exit status, then hands it on. Ending the wait
// early (the services going away) leaves the tool to run and tells nobody.
class LaunchedTool {
public:
    LaunchedTool(ProcessLauncher child, std::function<void(bool succeeded)> finished)
        : child_(std::move(child)),
          exited_(static_cast<int>(::syscall(SYS_pidfd_open, child_.processIdentifier(), 0))),
          wake_(::eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::thread([this, finished = std::move(finished)] {
            if (!exited_.isOpen() || !wake_.isOpen()) {
                // A kernel without pidfds: a wait that cannot be ended could hold the program at its
                // exit, so the tool counts as done once started.
                finished(true);
            } else if (waitForExit()) {
                const ProcessTermination end = child_.waitUntilExit();
                finished(end.reason == ProcessTermination::Reason::exit && end.status == 0);
            }
            ended_ = true;
        });
    }
    ~LaunchedTool() {
        const std::uint64_t one = 1;
        if (wake_.isOpen()) (void)!::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    LaunchedTool(const LaunchedTool&) = delete;
    LaunchedTool& operator=(const LaunchedTool&) = delete;

    bool hasEnded() const { return ended_; }

private:
    // True once the child has exited; false when woken first.
    bool waitForExit() {
        for (;;) {
            pollfd watched[2] = {{exited_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (watched[1].revents != 0) return false;
            if (watched[0].revents != 0) return true;
        }
    }

    ProcessLauncher child_;
    Files::FileDescriptor exited_;
    Files::FileDescriptor wake_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

class LinuxDesktopServices final : public DesktopServices {
public:
    LinuxDesktopServices(MainLoop& mainLoop, LinuxDesktopTools tools) : mainLoop_(mainLoop), tools_(std::move(tools)) {}

    void openURL(const std::string& url, Completion done) override { launch(tools_.open, {url}, std::move(done)); }

    void revealFiles(const std::vector<std::filesystem::path>& files, Completion done) override {
        if (files.empty()) return finish(std::move(done), true);
        launch(tools_.open, {files.front().parent_path().string()}, std::move(done));
    }

    bool canComposeMail() const override { return ::access(tools_.mail.c_str(), X_OK) == 0; }

    void composeMail(const std::vector<std::string>& recipients, const std::string& subject,
                     const std::vector<std::filesystem::path>& attachments, Completion done) override {
        std::vector<std::string> arguments{"--subject", subject};
        for (const auto& file : attachments) {
            arguments.push_back("--attach");
            arguments.push_back(file.string());
        }
        // Recipients go as mailto: URLs so that no address can be read as an option, encoded so
        // that none can add fields to the message.
        for (const auto& recipient : recipients) arguments.push_back(URL::mailtoURL(recipient).absoluteString());
        launch(tools_.mail, arguments, std::move(done));
    }

private:
    void finish(Completion done, bool succeeded) {
        if (done) mainLoop_.post([done = std::move(done), succeeded] { done(succeeded); });
    }

    void launch(const std::filesystem::path& tool, const std::vector<std::string>& arguments, Completion done) {
        // The tools that have exited are forgotten, so none lingers as a zombie.
        launched_.remove_if([](const LaunchedTool& each) { return each.hasEnded(); });
        std::optional<ProcessLauncher> child;
        try {
            child = ProcessLauncher::launch(tool.string(), arguments, ProcessLauncher::StandardOutput::discard,
                                            ProcessLauncher::StandardError::discard);
        } catch (const std::exception&) {
            return finish(std::move(done), false);
        }
        launched_.emplace_back(std::move(*child), [this, done = std::move(done)](bool succeeded) mutable {
            finish(std::move(done), succeeded);
        });
    }

    MainLoop& mainLoop_;
    LinuxDesktopTools tools_;
    std::list<LaunchedTool> launched_;
};

}  // namespace

std::unique_ptr<DesktopServices> makeLinuxDesktopServices(MainLoop& mainLoop, LinuxDesktopTools tools) {
    return std::make_unique<LinuxDesktopServices>(mainLoop, std::move(tools));
}

}  // namespace zolvat::platform

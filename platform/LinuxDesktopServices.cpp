/*
 * Opens URLs, folders and mail drafts by starting the desktop's helper programs, whose paths come
 * in through the tools value. Each request builds an argument list and goes through one launch
 * routine, which discards the helper's output and keeps its process handle. Nothing waits for a
 * helper to end.
 */
#include <unistd.h>

#include <algorithm>

#include "base/ProcessLauncher.hpp"
#include "base/URL.hpp"
#include "platform/DesktopServices.hpp"

namespace zolvat::platform {

namespace {

class LinuxDesktopServices final : public DesktopServices {
public:
    explicit LinuxDesktopServices(LinuxDesktopTools tools) : tools_(std::move(tools)) {}

    bool openURL(const std::string& url) override { return launch(tools_.open, {url}); }

    // Opens the folder of the first file only: for /tmp/a/x.log and /tmp/b/y.log that is /tmp/a.
    // An empty list counts as success and starts nothing.
    bool revealFiles(const std::vector<std::filesystem::path>& files) override {
        if (files.empty()) return true;
        return launch(tools_.open, {files.front().parent_path().string()});
    }

    // access() does not search PATH, so the mail tool must be given as a path, not a bare command
    // name.
    bool canComposeMail() const override { return ::access(tools_.mail.c_str(), X_OK) == 0; }

    void composeMail(const std::vector<std::string>& recipients, const std::string& subject,
                     const std::vector<std::filesystem::path>& attachments) override {
        std::vector<std::string> arguments{"--subject", subject};
        for (const auto& file : attachments) {
            arguments.push_back("--attach");
            arguments.push_back(file.string());
        }
        // Recipients go as mailto: URLs so that no address can be read as an option, encoded so
        // that none can add fields to the message.
        for (const auto& recipient : recipients) arguments.push_back(URL::mailtoURL(recipient).absoluteString());
        launch(tools_.mail, arguments);
    }

private:
    bool launch(const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
        // Reap the helpers that have finished so none lingers as a zombie.
        std::erase_if(children_, [](ProcessLauncher& child) { return !child.isRunning(); });
        try {
            // The handle is kept so that a later launch can reap the child once it has ended.
            children_.push_back(ProcessLauncher::launch(tool.string(), arguments, ProcessLauncher::StandardOutput::discard,
                                                        ProcessLauncher::StandardError::discard));
            // True means the helper was started, not that it did its work.
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    LinuxDesktopTools tools_;
    std::vector<ProcessLauncher> children_;
};

}  // namespace

std::unique_ptr<DesktopServices> makeLinuxDesktopServices(LinuxDesktopTools tools) {
    return std::make_unique<LinuxDesktopServices>(std::move(tools));
}

}  // namespace zolvat::platform

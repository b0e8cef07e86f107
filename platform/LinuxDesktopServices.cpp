#include <unistd.h>

#include <algorithm>

#include "base/ProcessLauncher.hpp"
#include "platform/DesktopServices.hpp"

namespace zolvat::platform {

namespace {

constexpr const char* kOpenTool = "/usr/bin/xdg-open";
constexpr const char* kMailTool = "/usr/bin/xdg-email";

class LinuxDesktopServices final : public DesktopServices {
public:
    bool openURL(const std::string& url) override { return launch(kOpenTool, {url}); }

    void revealFiles(const std::vector<std::filesystem::path>& files) override {
        if (files.empty()) return;
        launch(kOpenTool, {files.front().parent_path().string()});
    }

    bool canComposeMail() const override { return ::access(kMailTool, X_OK) == 0; }

    void composeMail(const std::vector<std::string>& recipients, const std::string& subject,
                     const std::vector<std::filesystem::path>& attachments) override {
        std::vector<std::string> arguments{"--subject", subject};
        for (const auto& file : attachments) {
            arguments.push_back("--attach");
            arguments.push_back(file.string());
        }
        // Recipients go as mailto: URLs so that no address can be read as an option.
        for (const auto& recipient : recipients) arguments.push_back("mailto:" + recipient);
        launch(kMailTool, arguments);
    }

private:
    bool launch(const char* tool, const std::vector<std::string>& arguments) {
        // Reap the helpers that have finished so none lingers as a zombie.
        std::erase_if(children_, [](ProcessLauncher& child) { return !child.isRunning(); });
        try {
            children_.push_back(ProcessLauncher::launch(tool, arguments, ProcessLauncher::StandardOutput::discard,
                                                        ProcessLauncher::StandardError::discard));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    std::vector<ProcessLauncher> children_;
};

}  // namespace

std::unique_ptr<DesktopServices> makeLinuxDesktopServices() { return std::make_unique<LinuxDesktopServices>(); }

}  // namespace zolvat::platform

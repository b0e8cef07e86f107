#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zolvat::platform {

// The user's own desktop applications: a URL opened in its default application, a file shown in
// the file manager, and a new mail message that the person completes and sends themselves.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Opens the URL (for example a mailto: URL) in its default application; false when that
    // could not be started.
    virtual bool openURL(const std::string& url) = 0;
    // Shows the file manager with these files' folder open; false when no file manager could be
    // started.
    virtual bool revealFiles(const std::vector<std::filesystem::path>& files) = 0;
    // Whether a mail application can be asked for a message with attachments.
    virtual bool canComposeMail() const = 0;
    // Opens a new, unsent message with these recipients, subject and attached files.
    virtual void composeMail(const std::vector<std::string>& recipients, const std::string& subject,
                             const std::vector<std::filesystem::path>& attachments) = 0;
};

// Where the freedesktop tools are: xdg-open for URLs and folders, xdg-email for messages.
struct LinuxDesktopTools {
    std::filesystem::path open = "/usr/bin/xdg-open";
    std::filesystem::path mail = "/usr/bin/xdg-email";
};

// The desktop through the freedesktop tools, each started by absolute path with an argument
// vector, never through a shell.
std::unique_ptr<DesktopServices> makeLinuxDesktopServices(LinuxDesktopTools tools = {});

}  // namespace zolvat::platform

#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zolvat::platform {

// The user's own desktop applications: a URL opened in its default application, a file shown in
// the file manager, and a new mail message that the person completes and sends themselves. Each
// request tells its completion, once and on the main loop, whether the desktop did it: false when
// no program could be started for it or the one started said it failed. A program that is still
// running has not failed.
class DesktopServices {
public:
    using Completion = std::function<void(bool succeeded)>;

    virtual ~DesktopServices() = default;

    // Opens the URL (for example a mailto: URL) in its default application.
    virtual void openURL(const std::string& url, Completion done) = 0;
    // Shows the file manager with these files' folder open.
    virtual void revealFiles(const std::vector<std::filesystem::path>& files, Completion done) = 0;
    // Whether a mail application can be asked for a message with attachments.
    virtual bool canComposeMail() const = 0;
    // Opens a new, unsent message with these recipients, subject and attached files.
    virtual void composeMail(const std::vector<std::string>& recipients, const std::string& subject,
                             const std::vector<std::filesystem::path>& attachments, Completion done) = 0;
};

}  // namespace zolvat::platform

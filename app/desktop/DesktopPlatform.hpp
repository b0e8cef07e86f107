#pragma once

#include <memory>

#include "platform/DesktopServices.hpp"
#include "platform/Pasteboard.hpp"

namespace zolvat::desktop {

// The session's clipboard, through the toolkit.
class DesktopClipboard final : public platform::Pasteboard {
public:
    void clearContents() override;
    void setString(const std::string& text) override;
    std::optional<std::string> string() const override;
};

// URLs and files opened through the desktop (its portal where there is one); mail still goes
// through the given services, since the toolkit cannot attach files to a message.
class ToolkitDesktopServices final : public platform::DesktopServices {
public:
    explicit ToolkitDesktopServices(std::unique_ptr<platform::DesktopServices> mail);
    bool openURL(const std::string& url) override;
    bool revealFiles(const std::vector<std::filesystem::path>& files) override;
    bool canComposeMail() const override;
    void composeMail(const std::vector<std::string>& recipients, const std::string& subject,
                     const std::vector<std::filesystem::path>& attachments) override;

private:
    std::unique_ptr<platform::DesktopServices> mail_;
};

}  // namespace zolvat::desktop

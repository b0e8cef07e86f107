#pragma once

#include <memory>

#include "platform/DesktopServices.hpp"
#include "platform/Pasteboard.hpp"

namespace zolvat {
class MainLoop;
}

namespace zolvat::desktop {

// The session's clipboard, through the toolkit.
class DesktopClipboard final : public platform::Pasteboard {
public:
    void clearContents() override;
    void setString(const std::string& text) override;
    std::optional<std::string> string() const override;
};

// Files shown selected by the session's file manager where one answers on the bus; everything
// else, and files where none answers, through the given freedesktop tools, whose exit status says
// whether they did it (the toolkit's own opening counts a started helper as done). Completions are
// posted to `mainLoop`.
class ToolkitDesktopServices final : public platform::DesktopServices {
public:
    ToolkitDesktopServices(MainLoop& mainLoop, std::unique_ptr<platform::DesktopServices> tools);
    void openURL(const std::string& url, Completion done) override;
    void revealFiles(const std::vector<std::filesystem::path>& files, Completion done) override;
    bool canComposeMail() const override;
    void composeMail(const std::vector<std::string>& recipients, const std::string& subject,
                     const std::vector<std::filesystem::path>& attachments, Completion done) override;

private:
    // Without tools nothing can be started.
    void refuse(Completion done);

    MainLoop& mainLoop_;
    std::unique_ptr<platform::DesktopServices> tools_;
};

}  // namespace zolvat::desktop

#pragma once

// A desktop that records the URLs, folders and mail messages it is asked to open.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/DesktopServices.hpp"

namespace zolvat::testing {

class FakeDesktop final : public platform::DesktopServices {
public:
    bool mailAvailable = true;
    // Whether a file manager answers a request to show files.
    bool fileManagerAvailable = true;
    std::vector<std::string> openedURLs;
    std::vector<std::filesystem::path> revealed;
    struct Mail {
        std::vector<std::string> recipients;
        std::string subject;
        std::vector<std::filesystem::path> attachments;
    };
    std::vector<Mail> mails;

    bool openURL(const std::string& url) override {
        openedURLs.push_back(url);
        return true;
    }
    bool revealFiles(const std::vector<std::filesystem::path>& files) override {
        if (!fileManagerAvailable) return false;
        revealed.insert(revealed.end(), files.begin(), files.end());
        return true;
    }
    bool canComposeMail() const override { return mailAvailable; }
    void composeMail(const std::vector<std::string>& recipients, const std::string& subject,
                     const std::vector<std::filesystem::path>& attachments) override {
        mails.push_back({recipients, subject, attachments});
    }
};

}  // namespace zolvat::testing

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
    // Whether a mail application, a file manager and a URL's default application answer.
    bool mailApplicationAnswers = true;
    bool fileManagerAvailable = true;
    bool urlHandlerAvailable = true;
    std::vector<std::string> openedURLs;
    std::vector<std::filesystem::path> revealed;
    struct Mail {
        std::vector<std::string> recipients;
        std::string subject;
        std::vector<std::filesystem::path> attachments;
    };
    std::vector<Mail> mails;

    // Each request is answered at once.
    void openURL(const std::string& url, Completion done) override {
        openedURLs.push_back(url);
        if (done) done(urlHandlerAvailable);
    }
    void revealFiles(const std::vector<std::filesystem::path>& files, Completion done) override {
        if (fileManagerAvailable) revealed.insert(revealed.end(), files.begin(), files.end());
        if (done) done(fileManagerAvailable);
    }
    bool canComposeMail() const override { return mailAvailable; }
    void composeMail(const std::vector<std::string>& recipients, const std::string& subject,
                     const std::vector<std::filesystem::path>& attachments, Completion done) override {
        mails.push_back({recipients, subject, attachments});
        if (done) done(mailApplicationAnswers);
    }
};

}  // namespace zolvat::testing

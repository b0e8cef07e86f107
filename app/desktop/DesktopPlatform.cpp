#include "app/desktop/DesktopPlatform.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include <set>

namespace zolvat::desktop {

void DesktopClipboard::clearContents() { QGuiApplication::clipboard()->clear(); }

void DesktopClipboard::setString(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

std::optional<std::string> DesktopClipboard::string() const {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isNull()) return std::nullopt;
    return text.toStdString();
}

ToolkitDesktopServices::ToolkitDesktopServices(std::unique_ptr<platform::DesktopServices> mail) : mail_(std::move(mail)) {}

bool ToolkitDesktopServices::openURL(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void ToolkitDesktopServices::revealFiles(const std::vector<std::filesystem::path>& files) {
    // The file manager opens each folder that holds one of the files.
    std::set<std::filesystem::path> folders;
    for (const auto& file : files) folders.insert(file.parent_path());
    for (const auto& folder : folders) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

bool ToolkitDesktopServices::canComposeMail() const { return mail_ && mail_->canComposeMail(); }

void ToolkitDesktopServices::composeMail(const std::vector<std::string>& recipients, const std::string& subject,
                                         const std::vector<std::filesystem::path>& attachments) {
    if (mail_) mail_->composeMail(recipients, subject, attachments);
}

}  // namespace zolvat::desktop

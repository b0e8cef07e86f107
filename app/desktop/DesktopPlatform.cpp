#include "app/desktop/DesktopPlatform.hpp"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include <set>

namespace zolvat::desktop {

namespace {
// A file manager that is not running is started by the bus first.
constexpr int kShowItemsTimeoutMilliseconds = 5000;
}  // namespace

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

bool ToolkitDesktopServices::revealFiles(const std::vector<std::filesystem::path>& files) {
    // The desktop's file manager shows the files selected in their folders.
    QStringList uris;
    for (const auto& file : files) {
        uris << QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
    }
    QDBusMessage showItems = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                            "org.freedesktop.FileManager1", "ShowItems");
    showItems << uris << QString();
    // A connection of its own, made for the call: the session a person reveals files in is the one
    // the environment names now.
    const QString connectionName = QStringLiteral("zolvat-show-items");
    QDBusMessage answer;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        if (bus.isConnected()) answer = bus.call(showItems, QDBus::Block, kShowItemsTimeoutMilliseconds);
    }
    QDBusConnection::disconnectFromBus(connectionName);
    if (answer.type() == QDBusMessage::ReplyMessage) return true;
    // Without one that answers, each folder that holds one of the files opens.
    std::set<std::filesystem::path> folders;
    for (const auto& file : files) folders.insert(file.parent_path());
    bool opened = true;
    for (const auto& folder : folders) {
        opened = QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string()))) && opened;
    }
    return opened;
}

bool ToolkitDesktopServices::canComposeMail() const { return mail_ && mail_->canComposeMail(); }

void ToolkitDesktopServices::composeMail(const std::vector<std::string>& recipients, const std::string& subject,
                                         const std::vector<std::filesystem::path>& attachments) {
    if (mail_) mail_->composeMail(recipients, subject, attachments);
}

}  // namespace zolvat::desktop

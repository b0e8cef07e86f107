#include "app/desktop/DesktopPlatform.hpp"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QUrl>

#include "base/MainLoop.hpp"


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

ToolkitDesktopServices::ToolkitDesktopServices(MainLoop& mainLoop, std::unique_ptr<platform::DesktopServices> tools)
    : mainLoop_(mainLoop), tools_(std::move(tools)) {}

void ToolkitDesktopServices::refuse(Completion done) {
    if (done) mainLoop_.post([done = std::move(done)] { done(false); });
}

void ToolkitDesktopServices::openURL(const std::string& url, Completion done) {
    if (!tools_) return refuse(std::move(done));
    tools_->openURL(url, std::move(done));
}

void ToolkitDesktopServices::revealFiles(const std::vector<std::filesystem::path>& files, Completion done) {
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
    if (answer.type() == QDBusMessage::ReplyMessage) {
        if (done) mainLoop_.post([done = std::move(done)] { done(true); });
        return;
    }
    // Without one that answers, the files' folder opens in the default file manager.
    if (!tools_) return refuse(std::move(done));
    tools_->revealFiles(files, std::move(done));
}

bool ToolkitDesktopServices::canComposeMail() const { return tools_ && tools_->canComposeMail(); }

void ToolkitDesktopServices::composeMail(const std::vector<std::string>& recipients, const std::string& subject,
                                         const std::vector<std::filesystem::path>& attachments, Completion done) {
    if (!tools_) return refuse(std::move(done));
    tools_->composeMail(recipients, subject, attachments, std::move(done));
}

}  // namespace zolvat::desktop

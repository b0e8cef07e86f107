#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/UserNotificationCenter.hpp"
#include "platform/UserNotificationResponseObservers.hpp"

namespace zolvat::platform {

class MessageBus;

// User notifications through the desktop's notification server (org.freedesktop.Notifications on
// the session bus). The server keeps no permission of its own: a reachable server counts as
// allowed. Its ActionInvoked and NotificationClosed signals reach the response observers, on the
// bus's dispatch thread, named by the request's identifier.
class FreedesktopNotificationCenter final : public UserNotificationCenter {
public:
    // `sessionBus` null: there is no session bus, for `busFailure`; requests are dropped.
    FreedesktopNotificationCenter(MessageBus* sessionBus, std::string busFailure);

    // Sent without waiting for the server; a request with the identifier of an earlier one asks
    // the server to replace that notification.
    void add(UserNotificationRequest request) override;
    // Asks the server to close it (at once, or when the server has answered the request). Its
    // closing is not reported: the application took it away itself.
    void withdraw(const std::string& identifier) override;
    // Granted when the server answers; an error (std::system_error) when there is none.
    void requestAuthorization(UserNotificationAuthorizationOptions options, AuthorizationHandler handler) override;
    NotificationObserverToken addResponseObserver(ResponseHandler handler) override;
    void removeResponseObserver(NotificationObserverToken token) override;

    // The server's number for the notification of `identifier`; nothing until the server answers.
    std::optional<std::uint32_t> serverID(const std::string& identifier) const;

private:
    // A notification asked for and not yet closed.
    struct Shown {
        std::optional<std::uint32_t> serverID;  // once the server has answered
        std::uint64_t latestRequest = 0;        // the add whose answer names it now
        bool latestReplacesShown = false;       // whether that add named the server's number
        bool withdrawn = false;                 // withdrawn before the server's answer
    };

    void subscribe();
    void answered(const std::string& identifier, std::uint64_t request, std::uint32_t serverID);
    void close(std::uint32_t serverID);
    // The identifier shown under the server's number; forgotten when `forget` (it closed).
    std::optional<std::string> identifierOf(std::uint32_t serverID, bool forget);

    MessageBus* bus_;
    std::string busFailure_;
    mutable std::mutex lock_;
    std::map<std::string, Shown> shown_;
    std::uint64_t requestCount_ = 0;
    UserNotificationResponseObservers observers_;
};

}  // namespace zolvat::platform

#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/UserNotificationCenter.hpp"

namespace zolvat::platform {

class MessageBus;

// User notifications through the desktop's notification server (org.freedesktop.Notifications on
// the session bus). The server keeps no permission of its own: a reachable server counts as
// allowed.
class FreedesktopNotificationCenter final : public UserNotificationCenter {
public:
    // `sessionBus` null: there is no session bus, for `busFailure`; requests are dropped.
    FreedesktopNotificationCenter(MessageBus* sessionBus, std::string busFailure);

    // Sent without waiting for the server; a request with the identifier of an earlier one asks
    // the server to replace that notification.
    void add(UserNotificationRequest request) override;
    // Granted when the server answers; an error (std::system_error) when there is none.
    void requestAuthorization(UserNotificationAuthorizationOptions options, AuthorizationHandler handler) override;

    // The server's number for the notification of `identifier`; nothing until the server answers.
    std::optional<std::uint32_t> serverID(const std::string& identifier) const;

private:
    MessageBus* bus_;
    std::string busFailure_;
    mutable std::mutex lock_;
    // The server's number for each request identifier it has shown.
    std::map<std::string, std::uint32_t> serverIDs_;
};

}  // namespace zolvat::platform

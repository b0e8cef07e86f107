#pragma once

#include <exception>
#include <functional>
#include <string>

namespace zolvat::platform {

// One notification for the user, delivered at once.
struct UserNotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    bool playsDefaultSound = true;
    // An icon of the desktop's theme by its freedesktop name; empty: the application's own.
    std::string iconName = {};
    bool operator==(const UserNotificationRequest&) const = default;
};

// What the application asks to be allowed to do with its notifications.
struct UserNotificationAuthorizationOptions {
    bool alert = false;
    bool sound = false;
    bool badge = false;
    bool operator==(const UserNotificationAuthorizationOptions&) const = default;
};

// The user-notification centre. Delivery is the system's business: a request it drops (the user
// has not allowed notifications) is not reported back.
class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;

    // A request with the identifier of an earlier one replaces it.
    virtual void add(UserNotificationRequest request) = 0;

    // The user's answer, or the error of a request that could not be asked; either may come on
    // any thread, possibly before this returns.
    using AuthorizationHandler = std::function<void(bool granted, std::exception_ptr error)>;
    virtual void requestAuthorization(UserNotificationAuthorizationOptions options, AuthorizationHandler handler) = 0;
};

}  // namespace zolvat::platform

#pragma once

#include <exception>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/NotificationObserver.hpp"

namespace zolvat::platform {

// A button on a notification; choosing it tells the response observers its identifier.
struct UserNotificationAction {
    std::string identifier;
    std::string title;
    bool operator==(const UserNotificationAction&) const = default;
};

// One notification for the user, delivered at once.
struct UserNotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    bool playsDefaultSound = true;
    // An icon of the desktop's theme by its freedesktop name; empty: the application's own.
    std::string iconName = {};
    // In the order they are shown; a server that shows no buttons drops them.
    std::vector<UserNotificationAction> actions = {};
    bool operator==(const UserNotificationRequest&) const = default;
};

// What the application asks to be allowed to do with its notifications.
struct UserNotificationAuthorizationOptions {
    bool alert = false;
    bool sound = false;
    bool badge = false;
    bool operator==(const UserNotificationAuthorizationOptions&) const = default;
};

// Why a shown notification went away.
enum class UserNotificationCloseReason { expired, dismissed, withdrawn, unknown };

// What became of a notification the application showed, named by its request's identifier.
struct UserNotificationResponse {
    // The user chose one of its actions.
    struct ActionInvoked {
        std::string actionIdentifier;
        bool operator==(const ActionInvoked&) const = default;
    };
    // It is no longer shown.
    struct Closed {
        UserNotificationCloseReason reason = UserNotificationCloseReason::unknown;
        bool operator==(const Closed&) const = default;
    };

    std::string identifier;
    std::variant<ActionInvoked, Closed> event;
    bool operator==(const UserNotificationResponse&) const = default;
};

// The user-notification centre. Delivery is the system's business: a request it drops (the user
// has not allowed notifications) is not reported back.
class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;

    // A request with the identifier of an earlier one replaces it.
    virtual void add(UserNotificationRequest request) = 0;
    // Takes the notification of `identifier` off the screen; nothing when none is shown.
    virtual void withdraw(const std::string& identifier) = 0;

    // The user's answer, or the error of a request that could not be asked; either may come on
    // any thread, possibly before this returns.
    using AuthorizationHandler = std::function<void(bool granted, std::exception_ptr error)>;
    virtual void requestAuthorization(UserNotificationAuthorizationOptions options, AuthorizationHandler handler) = 0;

    // Each observer hears every response to every notification, on any thread, until removed; a
    // main-thread component posts its work to its own loop.
    using ResponseHandler = std::function<void(const UserNotificationResponse& response)>;
    virtual NotificationObserverToken addResponseObserver(ResponseHandler handler) = 0;
    virtual void removeResponseObserver(NotificationObserverToken token) = 0;
};

}  // namespace zolvat::platform

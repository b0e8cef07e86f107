#pragma once

#include <string>

namespace zolvat::platform {

// One notification for the user, delivered at once.
struct UserNotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    bool playsDefaultSound = true;
    bool operator==(const UserNotificationRequest&) const = default;
};

// The user-notification centre. Delivery is the system's business: a request it drops (the user
// has not allowed notifications) is not reported back.
class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;

    // A request with the identifier of an earlier one replaces it.
    virtual void add(UserNotificationRequest request) = 0;
};

}  // namespace zolvat::platform

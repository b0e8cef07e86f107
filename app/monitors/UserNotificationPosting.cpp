/*
 * Wraps a title and body as one notification and adds it to the centre.
 */
#include "app/monitors/UserNotificationPosting.hpp"

#include "base/UUID.hpp"

namespace zolvat {

void postUserNotification(platform::UserNotificationCenter& center, std::string title, std::string body) {
    center.add({UUID::random().uuidString(), std::move(title), std::move(body), true});
}

}  // namespace zolvat

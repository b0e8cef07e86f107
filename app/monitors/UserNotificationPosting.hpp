#pragma once

#include <string>

#include "platform/UserNotificationCenter.hpp"

namespace zolvat {

// Hands one notification with the default sound to the centre for delivery now, under a fresh
// identifier so that it never replaces an earlier one.
void postUserNotification(platform::UserNotificationCenter& center, std::string title, std::string body);

}  // namespace zolvat

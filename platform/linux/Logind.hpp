#pragma once

// The names under which systemd-logind serves the login manager and the sessions.

#include <optional>
#include <string>

namespace zolvat::platform {

class MessageBus;

namespace logind {

inline constexpr const char* kService = "org.freedesktop.login1";
inline constexpr const char* kManagerPath = "/org/freedesktop/login1";
inline constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

// The object path of this program's session: logind resolves "auto" to the caller's own session,
// or to its user's graphical one when the caller runs outside any session. Nothing with `failure`
// set when logind knows none.
std::optional<std::string> sessionPath(MessageBus& bus, std::string& failure);

}  // namespace logind
}  // namespace zolvat::platform

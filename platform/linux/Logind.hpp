#pragma once

// The names under which systemd-logind serves the login manager and the sessions.

#include <optional>
#include <string>

#include "base/Files.hpp"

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

// How an inhibitor lock holds its operations back: "block" until released, "delay" until released
// or logind's InhibitDelayMaxSec has passed.
enum class InhibitMode { block, delay };

// Takes an inhibitor lock on `what` ("sleep:handle-lid-switch") for `why`. The lock lasts as long
// as the descriptor returned, which does not pass to child processes; a closed one with `failure`
// set when logind refuses.
Files::FileDescriptor inhibit(MessageBus& bus, const std::string& what, const std::string& why, InhibitMode mode,
                              std::string& failure);

}  // namespace logind
}  // namespace zolvat::platform

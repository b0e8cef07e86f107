#pragma once

#include <optional>
#include <string>

#include "platform/InputEventSource.hpp"

namespace zolvat {
class Clock;
}

namespace zolvat::platform {

class MessageBus;

// The session's input state as logind keeps it: the desktop sets the session's IdleHint once the
// user has left it alone for its idle delay, and IdleSinceHint to when that happened. Read afresh
// at every request.
class LogindInputEventSource final : public InputEventSource {
public:
    // `systemBus` may be null; `sessionPath` is this program's logind session, when it has one.
    LogindInputEventSource(MessageBus* systemBus, std::optional<std::string> sessionPath, const Clock& clock);

    // The seconds since the session went idle; 0 while it is not idle, or when logind or the
    // session cannot be asked (the user counts as present).
    double secondsSinceLastInputEvent() const override;

private:
    MessageBus* bus_;
    std::optional<std::string> sessionPath_;
    const Clock& clock_;
};

}  // namespace zolvat::platform

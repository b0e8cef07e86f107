#pragma once

namespace zolvat::platform {

// The combined input state of the login session.
class InputEventSource {
public:
    virtual ~InputEventSource() = default;

    // Seconds since the last input event of any kind. The system's reading may be anything,
    // including negative or NaN; callers judge it.
    virtual double secondsSinceLastInputEvent() const = 0;
};

}  // namespace zolvat::platform

#pragma once

#include <optional>
#include <string>

namespace zolvat {

// Output switching and room mode.
class AudioRouting {
public:
    virtual ~AudioRouting() = default;
    virtual bool roomModeActive() const = 0;
    // Ends room mode and gives the owned device its earlier mute state back; true when nothing
    // is owned any more.
    virtual bool restoreRoomSilence() = 0;
    // Makes the listed output with this UID the default, first remembering the current default's
    // UID in `previousDeviceUID`; false when no listed device has the UID or the system refuses.
    virtual bool switchOutputDevice(const std::string& deviceUID) = 0;
    virtual std::optional<std::string> previousDeviceUID() const = 0;
    virtual void clearPreviousDeviceUID() = 0;
};

}  // namespace zolvat

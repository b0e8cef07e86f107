#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/AudioHardware.hpp"

namespace zolvat {

// One output device as the audio settings list it.
struct AudioDevice {
    platform::AudioObjectID id = 0;
    std::string uid;
    // "Unknown output" when the device has no name.
    std::string name;

    bool operator==(const AudioDevice&) const = default;
};

// Output switching and room mode.
class AudioRouting {
public:
    virtual ~AudioRouting() = default;
    // The outputs of the last listing, in the system's order.
    virtual const std::vector<AudioDevice>& availableDevices() const = 0;
    virtual void refreshOutputDevices() = 0;
    virtual bool roomModeActive() const = 0;
    // Silences the default output for room mode; false when nothing was silenced.
    virtual bool activateRoomSilence() = 0;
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

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/EnumText.hpp"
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

enum class RoomSilenceRuntimeState {
    // Room mode off, nothing owned.
    inactive,
    // Room mode on over a mute that someone else made; ours to leave alone.
    alreadySilent,
    // Room mode on; the application muted the output and owns that mute.
    silenced,
    // No usable output for room silence, or a mute attempt was rolled back.
    unsupported,
    // A mute may have been left behind, or the journal could not be kept: the user reviews first.
    recoveryRequired,
};

ZOLVAT_DECLARE_ENUM_TEXT(RoomSilenceRuntimeState)

// The default output with what room silence needs of it.
struct DefaultAudioOutput {
    platform::AudioObjectID deviceID = 0;
    std::string uid;
    bool isMuted = false;

    bool operator==(const DefaultAudioOutput&) const = default;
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

    // Where room silence stands, for the energy view.
    virtual RoomSilenceRuntimeState roomSilenceState() const = 0;
    // The boot a room-silence journal belongs to; none when the boot is unknown.
    virtual const std::optional<std::string>& bootIdentifier() const = 0;
    virtual std::optional<DefaultAudioOutput> readDefaultOutput() const = 0;
    // Sets the open recovery's journal aside, accepting the mute state as it is now. Only while
    // recovery is required; true when archived.
    virtual bool archiveRoomSilenceRecovery() = 0;
};

}  // namespace zolvat

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zolvat::platform {

using AudioObjectID = std::uint32_t;

// The audio devices of the system object and the properties of one device, read on demand.
// Every query can fail on its own, as the system's can; nothing is cached or observed.
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // The byte size of the device list (one 32-bit identifier per device, input and output
    // devices alike); nullopt when the query fails.
    virtual std::optional<std::uint32_t> deviceListByteSize() const = 0;
    // The device identifiers, in the system's order; nullopt when the read fails.
    virtual std::optional<std::vector<AudioObjectID>> deviceList() const = 0;

    // The byte size of a device's output stream configuration; nullopt when the query fails.
    virtual std::optional<std::uint32_t> outputStreamConfigurationByteSize(AudioObjectID device) const = 0;
    // The number of output buffers in that configuration; nullopt when the read fails.
    virtual std::optional<std::uint32_t> outputBufferCount(AudioObjectID device) const = 0;

    // The persistent UID and the name; nullopt when the device has none or the read fails.
    virtual std::optional<std::string> deviceUID(AudioObjectID device) const = 0;
    virtual std::optional<std::string> deviceName(AudioObjectID device) const = 0;

    virtual std::optional<AudioObjectID> defaultOutputDevice() const = 0;
    // True when the system took the new default.
    virtual bool setDefaultOutputDevice(AudioObjectID device) = 0;

    // The output mute control: whether the device has one, whether it can be set (nullopt when
    // asking fails), its value (non-zero = muted; nullopt when the read fails) and a write.
    virtual bool hasOutputMute(AudioObjectID device) const = 0;
    virtual std::optional<bool> isOutputMuteSettable(AudioObjectID device) const = 0;
    virtual std::optional<std::uint32_t> outputMute(AudioObjectID device) const = 0;
    virtual bool setOutputMute(AudioObjectID device, std::uint32_t value) = 0;
};

}  // namespace zolvat::platform

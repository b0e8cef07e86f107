#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/AudioHardware.hpp"
#include "platform/sim/SimulatedMac.hpp"

namespace zolvat::platform {

// The simulated Mac's audio devices. The lid is read from the simulated Mac at every query, so
// closing it turns off the devices behind the display and moves the default output off them,
// as on the real machine. Safe to use from any thread.
class SimulatedAudioHardware final : public AudioHardware {
public:
    struct Device {
        AudioObjectID id = 0;
        std::optional<std::string> uid;
        std::optional<std::string> name;
        // 0 for an input-only device.
        std::uint32_t outputBuffers = 0;
        bool hasOutputMute = true;
        bool isOutputMuteSettable = true;
        bool isMuted = false;
        // False for the built-in devices that a closed lid turns off.
        bool presentWhileLidClosed = true;
        bool operator==(const Device&) const = default;
    };

    // Queries and writes that can be made to fail, for every device at once.
    enum class Failure {
        deviceListSize,
        deviceList,
        streamConfiguration,
        deviceStrings,
        defaultOutputRead,
        defaultOutputWrite,
        muteSettableQuery,
        muteRead,
        muteWrite,
        // Mute writes report success but change nothing.
        muteWriteIgnored,
    };

    static constexpr AudioObjectID kBuiltInSpeakersID = 0x40;
    static constexpr AudioObjectID kBuiltInMicrophoneID = 0x41;
    static constexpr const char* kBuiltInSpeakersUID = "BuiltInSpeakerDevice";
    static constexpr const char* kBuiltInMicrophoneUID = "BuiltInMicrophoneDevice";

    // Starts with the built-in speakers (the default output, unmuted) and the built-in
    // microphone, which the closed lid turns off.
    explicit SimulatedAudioHardware(const SimulatedMac& mac);

    // ---- The simulated state ----
    // Adds or replaces the device with the same identifier; new ones go at the end of the list.
    void addDevice(Device device);
    void removeDevice(AudioObjectID id);
    // The stored device, present or not.
    std::optional<Device> device(AudioObjectID id) const;
    // What the user does: choose the output, mute or unmute by hand.
    void selectDefaultOutput(AudioObjectID id);
    void setMuted(AudioObjectID id, bool muted);
    void setFailing(Failure failure, bool failing);
    // Every mute write that reached a device, in order.
    std::vector<std::pair<AudioObjectID, std::uint32_t>> muteWrites() const;

    // ---- AudioHardware ----
    std::optional<std::uint32_t> deviceListByteSize() const override;
    std::optional<std::vector<AudioObjectID>> deviceList() const override;
    std::optional<std::uint32_t> outputStreamConfigurationByteSize(AudioObjectID device) const override;
    std::optional<std::uint32_t> outputBufferCount(AudioObjectID device) const override;
    std::optional<std::string> deviceUID(AudioObjectID device) const override;
    std::optional<std::string> deviceName(AudioObjectID device) const override;
    std::optional<AudioObjectID> defaultOutputDevice() const override;
    bool setDefaultOutputDevice(AudioObjectID device) override;
    bool hasOutputMute(AudioObjectID device) const override;
    std::optional<bool> isOutputMuteSettable(AudioObjectID device) const override;
    std::optional<std::uint32_t> outputMute(AudioObjectID device) const override;
    bool setOutputMute(AudioObjectID device, std::uint32_t value) override;

private:
    // Callers hold the mutex.
    bool failing(Failure failure) const { return failures_.contains(failure); }
    const Device* present(AudioObjectID id) const;
    Device* present(AudioObjectID id);
    std::optional<AudioObjectID> currentDefaultOutput() const;
    std::vector<AudioObjectID> presentDevices() const;

    const SimulatedMac& mac_;
    mutable std::mutex mutex_;
    std::vector<Device> devices_;
    std::optional<AudioObjectID> selectedOutput_;
    std::set<Failure> failures_;
    std::vector<std::pair<AudioObjectID, std::uint32_t>> muteWrites_;
};

}  // namespace zolvat::platform

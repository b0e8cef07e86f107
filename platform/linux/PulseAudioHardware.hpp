#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioHardware.hpp"

struct pa_sink_info;
struct pa_source_info;

namespace zolvat::platform {

// One sink (an output) or one source (an input) of the sound server, as the device list shows it.
struct PulseAudioDevice {
    AudioObjectID id = 0;
    std::uint32_t index = 0;  // the server's index of the sink or source
    std::string name;         // persistent across restarts: the device's UID
    std::string description;  // what the desktop shows
    bool isOutput = false;
    bool isMuted = false;
    bool operator==(const PulseAudioDevice&) const = default;
};

// What one read of the server finds: its sinks, then its sources, and the default sink's name.
struct PulseAudioSnapshot {
    std::vector<PulseAudioDevice> devices;
    std::string defaultSinkName;

    // Sinks and sources number apart on the server; their identifiers never meet, and none is 0
    // (the unknown object).
    static AudioObjectID sinkID(std::uint32_t index) { return index * 2 + 2; }
    static AudioObjectID sourceID(std::uint32_t index) { return index * 2 + 3; }
    static PulseAudioDevice outputDevice(const pa_sink_info& sink);
    // Nothing for the monitor of a sink: it is the sink's own output, not a device.
    static std::optional<PulseAudioDevice> inputDevice(const pa_source_info& source);

    const PulseAudioDevice* device(AudioObjectID id) const;
    const PulseAudioDevice* defaultOutput() const;
};

// The audio devices of a PulseAudio server (PipeWire serves the same protocol). Every query reads
// the server afresh; with no server, every query fails as a missing device would. A lost server is
// sought again at the first query after its socket appears, else after a wait that starts at
// `reconnectInterval` and doubles with each failed attempt (up to five minutes); never in a loop.
// Safe to use from any thread.
class PulseAudioHardware final : public AudioHardware {
public:
    // `server`: nothing for the session's own server (PULSE_SERVER, else the user's socket).
    explicit PulseAudioHardware(std::optional<std::string> server = std::nullopt,
                                std::chrono::steady_clock::duration reconnectInterval = std::chrono::seconds(10));
    ~PulseAudioHardware() override;
    PulseAudioHardware(const PulseAudioHardware&) = delete;
    PulseAudioHardware& operator=(const PulseAudioHardware&) = delete;

    // Why the server cannot be reached; empty while it answers.
    std::string failure() const;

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
    class Connection;
    std::optional<PulseAudioSnapshot> snapshot() const;
    // The device as the server has it now; nothing when it is gone or the server does not answer.
    std::optional<PulseAudioDevice> find(AudioObjectID id) const;

    std::unique_ptr<Connection> connection_;
};

}  // namespace zolvat::platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/monitors/AudioRouting.hpp"
#include "base/Clock.hpp"
#include "base/EnumText.hpp"
#include "base/Observable.hpp"
#include "core/audio/RoomSilenceRecoveryStore.hpp"
#include "platform/AudioHardware.hpp"

namespace zolvat {

// The application's one gateway to the audio hardware: lists the outputs, switches the default
// output, and silences the room with a crash-safe journal, so that a mute the application made
// is never left behind unnoticed and a mute the user made is never undone. Every value is read
// when an operation runs; nothing is observed. Main thread; never throws.
class AudioRouter final : public AudioRouting {
public:
    // The observable state; only the router writes it. The device list notifies on every
    // refresh, the other fields only when their value changes.
    struct Fields {
        Observable<std::vector<AudioDevice>> availableDevices;
        Observable<bool> roomModeActive{false};
        Observable<RoomSilenceRuntimeState> roomSilenceState{RoomSilenceRuntimeState::inactive};
        Observable<std::optional<std::string>> previousDeviceUID;
        // The mute the application owns, as the journal on disk holds it.
        Observable<std::optional<RoomSilenceOwnership>> roomOwnership;
        // False while a recovery question is open; room mode is refused until it is archived.
        Observable<bool> recoveryReady{true};
    };

    // "Zolvat/room-silence-recovery.json" under the Application Support folder, or under the
    // temporary folder when none is known.
    static std::filesystem::path defaultRecoveryFileURL();

    // Lists the outputs and settles a journal left by an earlier run: a mute of this boot is
    // given back at once; one of an earlier boot, an unreadable journal or no boot identifier
    // waits for the user.
    AudioRouter(platform::AudioHardware& hardware, const Clock& clock,
                std::optional<RoomSilenceRecoveryStore> recoveryStore, std::optional<std::string> bootIdentifier);
    AudioRouter(const AudioRouter&) = delete;
    AudioRouter& operator=(const AudioRouter&) = delete;

    Fields& fields() { return fields_; }
    const std::vector<AudioDevice>& availableDevices() const override { return fields_.availableDevices; }
    bool roomModeActive() const override { return fields_.roomModeActive; }
    RoomSilenceRuntimeState roomSilenceState() const override { return fields_.roomSilenceState; }
    std::optional<std::string> previousDeviceUID() const override { return fields_.previousDeviceUID; }
    void clearPreviousDeviceUID() override { fields_.previousDeviceUID = std::nullopt; }
    const std::optional<RoomSilenceOwnership>& roomOwnership() const { return fields_.roomOwnership; }
    bool recoveryReady() const { return fields_.recoveryReady; }
    const RoomSilenceRecoveryStore& recoveryStore() const { return recoveryStore_; }
    const std::optional<std::string>& bootIdentifier() const override { return bootIdentifier_; }

    // A failed listing keeps the previous list.
    void refreshOutputDevices() override;
    // Looks the UID up in the last listing (a device plugged in since is not found).
    bool switchOutputDevice(const std::string& deviceUID) override;
    // True when room mode is on afterwards (silenced or already silent). The journal is written
    // before anything is muted.
    bool activateRoomSilence() override;
    bool restoreRoomSilence() override;
    // Sets the open recovery's journal aside and starts a fresh one, accepting the mute state as
    // it is now. Only while recovery is required; true when archived.
    bool archiveRoomSilenceRecovery() override;
    // Nothing when the default output, its UID or its mute cannot be read: an output without a
    // readable mute is no usable output for room silence.
    std::optional<DefaultAudioOutput> readDefaultOutput() const override;

private:
    std::optional<AudioDevice> describeOutputDevice(platform::AudioObjectID device) const;
    // Nothing when the device has no output mute or it cannot be read.
    std::optional<bool> readOutputMute(platform::AudioObjectID device) const;
    bool setOutputMute(platform::AudioObjectID device, bool muted);
    // Writes a journal without ownership; false when the store refuses.
    bool clearRoomSilenceJournal(const std::string& bootIdentifier);
    void bootstrapRoomSilenceRecovery();
    void requireRecovery();

    platform::AudioHardware& hardware_;
    const Clock& clock_;
    RoomSilenceRecoveryStore recoveryStore_;
    std::optional<std::string> bootIdentifier_;
    Fields fields_;
};

}  // namespace zolvat

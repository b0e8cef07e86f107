/*
 * Lists output devices, switches the default one, and mutes it for room silence in a way that can
 * be undone after a crash. Activation writes a journal of the claim before muting; restoration
 * undoes the mute and then writes a journal without a claim. The constructor reads that journal
 * and settles a leftover claim from the same boot. Whenever the device or the journal cannot be
 * confirmed, the router goes to recoveryRequired. After requireRecovery, activation stays blocked
 * until archiveRoomSilenceRecovery succeeds.
 */
#include "app/audio/AudioRouter.hpp"

#include <array>
#include <variant>

#include "base/LocalizedStrings.hpp"
#include "base/StandardLocations.hpp"
#include "core/audio/RoomSilencePolicy.hpp"

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 5> kStateNames{"inactive", "alreadySilent", "silenced", "unsupported",
                                                      "recoveryRequired"};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(RoomSilenceRuntimeState, kStateNames)

std::filesystem::path AudioRouter::defaultRecoveryFileURL() {
    return applicationSupportDirectory().value_or(temporaryDirectory()) / "Zolvat" /
           RoomSilenceRecoveryStore::defaultFileName;
}

AudioRouter::AudioRouter(platform::AudioHardware& hardware, const Clock& clock,
                         std::optional<RoomSilenceRecoveryStore> recoveryStore,
                         std::optional<std::string> bootIdentifier)
    : hardware_(hardware),
      clock_(clock),
      recoveryStore_(recoveryStore.value_or(RoomSilenceRecoveryStore{defaultRecoveryFileURL()})),
      bootIdentifier_(std::move(bootIdentifier)) {
    refreshOutputDevices();
    // Runs during construction, so a mute left by an earlier run is dealt with before a caller can
    // activate room silence.
    bootstrapRoomSilenceRecovery();
}

// ---- Devices ----

void AudioRouter::refreshOutputDevices() {
    std::optional<std::uint32_t> size = hardware_.deviceListByteSize();
    // A failed query leaves the previous list in place instead of emptying it.
    if (!size) return;
    std::optional<std::vector<platform::AudioObjectID>> ids = hardware_.deviceList();
    if (!ids) return;
    // The size and the list come from two separate queries, and devices may appear in between.
    // Only as many ids are kept as the size allows: 12 bytes of 4-byte ids give at most three.
    if (ids->size() > *size / sizeof(platform::AudioObjectID)) ids->resize(*size / sizeof(platform::AudioObjectID));

    std::vector<AudioDevice> devices;
    for (platform::AudioObjectID id : *ids) {
        if (std::optional<AudioDevice> device = describeOutputDevice(id)) devices.push_back(std::move(*device));
    }
    fields_.availableDevices.modify([&](std::vector<AudioDevice>& current) { current = std::move(devices); });
}

std::optional<AudioDevice> AudioRouter::describeOutputDevice(platform::AudioObjectID device) const {
    std::optional<std::uint32_t> size = hardware_.outputStreamConfigurationByteSize(device);
    // A device without output streams or buffers, such as a microphone, is left out of the list.
    if (!size || *size == 0) return std::nullopt;
    std::optional<std::uint32_t> buffers = hardware_.outputBufferCount(device);
    if (!buffers || *buffers == 0) return std::nullopt;
    std::optional<std::string> uid = hardware_.deviceUID(device);
    // The UID is required because switchOutputDevice finds devices by it; a missing name only gets
    // a placeholder.
    if (!uid) return std::nullopt;
    std::optional<std::string> name = hardware_.deviceName(device);
    return AudioDevice{device, std::move(*uid), name ? std::move(*name) : localizedString("Unknown output")};
}

// An empty result means that the mute state is unknown, which callers must not take for unmuted.
std::optional<bool> AudioRouter::readOutputMute(platform::AudioObjectID device) const {
    if (!hardware_.hasOutputMute(device)) return std::nullopt;
    std::optional<std::uint32_t> value = hardware_.outputMute(device);
    if (!value) return std::nullopt;
    return *value != 0;
}

// True means only that the hardware accepted the request; callers read the mute back to see
// whether it took effect.
bool AudioRouter::setOutputMute(platform::AudioObjectID device, bool muted) {
    if (!hardware_.hasOutputMute(device)) return false;
    std::optional<bool> settable = hardware_.isOutputMuteSettable(device);
    if (!settable || !*settable) return false;
    return hardware_.setOutputMute(device, muted ? 1 : 0);
}

std::optional<DefaultAudioOutput> AudioRouter::readDefaultOutput() const {
    std::optional<platform::AudioObjectID> device = hardware_.defaultOutputDevice();
    if (!device) return std::nullopt;
    std::optional<std::string> uid = hardware_.deviceUID(*device);
    if (!uid) return std::nullopt;
    std::optional<bool> muted = readOutputMute(*device);
    // An output whose mute cannot be read counts as no output at all, so activateRoomSilence
    // reports it as unsupported.
    if (!muted) return std::nullopt;
    return DefaultAudioOutput{*device, std::move(*uid), *muted};
}

bool AudioRouter::switchOutputDevice(const std::string& deviceUID) {
    // Remembered whatever follows, so the lid-open switch can go back to it.
    std::optional<platform::AudioObjectID> current = hardware_.defaultOutputDevice();
    fields_.previousDeviceUID = current ? hardware_.deviceUID(*current) : std::nullopt;

    const std::vector<AudioDevice>& devices = fields_.availableDevices;
    // The search uses the last refreshed list, so a device connected since then is not found until
    // refreshOutputDevices runs again.
    auto target = std::find_if(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.uid == deviceUID; });
    if (target == devices.end()) return false;
    return hardware_.setDefaultOutputDevice(target->id);
}

// ---- Room silence ----

void AudioRouter::requireRecovery() {
    fields_.recoveryReady = false;
    fields_.roomSilenceState = RoomSilenceRuntimeState::recoveryRequired;
}

// The journal is overwritten with one that has no ownership, which bootstrapRoomSilenceRecovery
// reads as nothing to undo.
bool AudioRouter::clearRoomSilenceJournal(const std::string& bootIdentifier) {
    const Date now = clock_.now();
    try {
        recoveryStore_.save(RoomSilenceRecoveryJournal{RoomSilenceRecoveryJournal::currentSchemaVersion, bootIdentifier,
                                                       now, std::nullopt},
                            now);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool AudioRouter::activateRoomSilence() {
    // A repeated call must stop here. Going on would read our own mute as the device's original
    // state and lose the claim to undo it.
    if (fields_.roomModeActive) return true;
    if (!fields_.recoveryReady) {
        fields_.roomSilenceState = RoomSilenceRuntimeState::recoveryRequired;
        return false;
    }
    std::optional<DefaultAudioOutput> output = bootIdentifier_ ? readDefaultOutput() : std::nullopt;
    if (!output) {
        fields_.roomSilenceState = RoomSilenceRuntimeState::unsupported;
        return false;
    }

    const Date now = clock_.now();
    std::optional<RoomSilenceOwnership> ownership = RoomSilencePolicy::ownershipToAcquire(output->uid, output->isMuted, now);
    if (!ownership) {
        // Someone else's silence: nothing to journal, nothing to undo later.
        fields_.roomOwnership = std::nullopt;
        fields_.roomModeActive = true;
        fields_.roomSilenceState = RoomSilenceRuntimeState::alreadySilent;
        return true;
    }

    // The journal goes first: a crash after the mute must find it.
    try {
        recoveryStore_.save(RoomSilenceRecoveryJournal{RoomSilenceRecoveryJournal::currentSchemaVersion,
                                                       *bootIdentifier_, now, ownership},
                            now);
    } catch (const std::exception&) {
        // Nothing has been muted yet and recoveryReady is left alone, so a later call may try
        // again.
        fields_.roomSilenceState = RoomSilenceRuntimeState::recoveryRequired;
        return false;
    }
    fields_.roomOwnership = ownership;

    // The mute is read back because an accepted request may still have no effect. An unreadable
    // state compares unequal to true and counts as a failure.
    if (setOutputMute(output->deviceID, true) && readOutputMute(output->deviceID) == true) {
        fields_.roomModeActive = true;
        fields_.roomSilenceState = RoomSilenceRuntimeState::silenced;
        return true;
    }

    // The mute did not take: put the device back as it was, then drop the claim.
    std::optional<bool> mute = readOutputMute(output->deviceID);
    // If the original was unmuted and the device still reads unmuted, no further write is needed.
    // If it reads muted or cannot be read, the original value is written and read back once more.
    bool rolledBack = mute == ownership->originalMuted;
    if (!rolledBack && setOutputMute(output->deviceID, ownership->originalMuted)) {
        rolledBack = readOutputMute(output->deviceID) == ownership->originalMuted;
    }
    // The claim is dropped only when both the device and the journal are back in order; otherwise
    // it stays in memory and recovery is required.
    if (rolledBack && clearRoomSilenceJournal(*bootIdentifier_)) {
        fields_.roomOwnership = std::nullopt;
        fields_.roomSilenceState = RoomSilenceRuntimeState::unsupported;
        return false;
    }
    requireRecovery();
    return false;
}

bool AudioRouter::restoreRoomSilence() {
    // The mode ends even if the restoration fails; the ownership that is kept then records what is
    // still to be undone.
    fields_.roomModeActive = false;
    // Without ownership the silence was not ours, as in the alreadySilent case, so the device is
    // not touched.
    if (!fields_.roomOwnership.value()) {
        fields_.roomSilenceState = RoomSilenceRuntimeState::inactive;
        return true;
    }
    const RoomSilenceOwnership ownership = *fields_.roomOwnership.value();

    std::optional<DefaultAudioOutput> output = bootIdentifier_ ? readDefaultOutput() : std::nullopt;
    bool settled = false;
    if (output) {
        RoomSilenceRestorationDecision decision =
            RoomSilencePolicy::restorationDecision(ownership, output->uid, output->isMuted);
        if (const auto* restore = std::get_if<RoomSilenceRestorationDecision::Restore>(&decision.value)) {
            // The order matters: the journal is cleared only after the mute has been read back as
            // restored. If an earlier step fails, the claim stays on disk for the next start.
            settled = setOutputMute(output->deviceID, restore->muted) &&
                      readOutputMute(output->deviceID) == restore->muted && clearRoomSilenceJournal(*bootIdentifier_);
        } else {
            // The user moved on (another output, or unmuted by hand): their change wins.
            settled = clearRoomSilenceJournal(*bootIdentifier_);
        }
    }
    // Also reached when no default output could be read, since nothing can then be confirmed.
    if (!settled) {
        requireRecovery();
        return false;
    }
    fields_.roomOwnership = std::nullopt;
    fields_.roomSilenceState = RoomSilenceRuntimeState::inactive;
    return true;
}

void AudioRouter::bootstrapRoomSilenceRecovery() {
    // Without a boot identifier a journal cannot be matched to the current boot.
    if (!bootIdentifier_) {
        requireRecovery();
        return;
    }
    std::optional<RoomSilenceRecoveryJournal> journal;
    try {
        journal = recoveryStore_.load(clock_.now());
    } catch (const std::exception&) {
        requireRecovery();
        return;
    }
    // No journal, or one without ownership, means that the last run left nothing to undo.
    if (!journal || !journal->ownership) return;
    if (journal->bootIdentifier == *bootIdentifier_) {
        // Our own mute from a run that ended early in this boot: give the sound back now.
        fields_.roomOwnership = journal->ownership;
        // The result can be ignored because restoreRoomSilence sets the state itself, including
        // recoveryRequired on failure.
        restoreRoomSilence();
        return;
    }
    // After a restart the device may be anything now; the user decides.
    requireRecovery();
}

// The way out of recoveryRequired: it sets the old journal aside, starts an empty one and allows
// activation again. The device's mute is left as it is, because the claim is given up and not
// carried out.
bool AudioRouter::archiveRoomSilenceRecovery() {
    if (fields_.roomSilenceState != RoomSilenceRuntimeState::recoveryRequired) return false;
    if (!bootIdentifier_ || !readDefaultOutput()) return false;
    try {
        recoveryStore_.quarantineJournal();
    } catch (const std::exception&) {
        return false;
    }
    // Activation is allowed again only once the empty journal is saved, which also shows that the
    // store can be written.
    if (!clearRoomSilenceJournal(*bootIdentifier_)) return false;
    fields_.roomOwnership = std::nullopt;
    fields_.recoveryReady = true;
    fields_.roomSilenceState = RoomSilenceRuntimeState::inactive;
    return true;
}

}  // namespace zolvat

/*
 * Imitates a machine's audio devices in memory, with their presence tied to the simulated Mac's
 * lid. Some methods set the scene: devices, selection, mute state and failures. The others answer
 * as hardware would, finding a device through present() and reporting an absent device or a
 * switched-on failure as no value or false. The helpers present, presentDevices and
 * currentDefaultOutput do not lock, so their callers must already hold mutex_.
 */
#include "platform/sim/SimulatedAudioHardware.hpp"

#include <algorithm>

namespace zolvat::platform {

SimulatedAudioHardware::SimulatedAudioHardware(const SimulatedMac& mac) : mac_(mac) {
    // The order of devices_ matters: the first present output is the fallback default.
    devices_.push_back(Device{.id = kBuiltInSpeakersID,
                              .uid = kBuiltInSpeakersUID,
                              .name = "Built-in Speakers",
                              .outputBuffers = 1,
                              .hasOutputMute = true,
                              .isOutputMuteSettable = true,
                              .isMuted = false,
                              .presentWhileLidClosed = true});
    devices_.push_back(Device{.id = kBuiltInMicrophoneID,
                              .uid = kBuiltInMicrophoneUID,
                              .name = "Built-in Microphone",
                              .outputBuffers = 0,
                              .hasOutputMute = false,
                              .isOutputMuteSettable = false,
                              .isMuted = false,
                              .presentWhileLidClosed = false});
    selectedOutput_ = kBuiltInSpeakersID;
}

void SimulatedAudioHardware::addDevice(Device device) {
    std::lock_guard lock(mutex_);
    // A known id is replaced in place, which keeps its position in the fallback order; the new
    // record brings its own mute state.
    auto existing = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.id == device.id; });
    if (existing != devices_.end()) {
        *existing = std::move(device);
    } else {
        devices_.push_back(std::move(device));
    }
}

void SimulatedAudioHardware::removeDevice(AudioObjectID id) {
    std::lock_guard lock(mutex_);
    // The selection is left alone, so a removed default becomes the default again when a device
    // with its id is added and present.
    std::erase_if(devices_, [&](const Device& d) { return d.id == id; });
}

// Returns a copy, usable after the lock is released, and ignores the lid, unlike the queries that
// go through present().
std::optional<SimulatedAudioHardware::Device> SimulatedAudioHardware::device(AudioObjectID id) const {
    std::lock_guard lock(mutex_);
    for (const Device& d : devices_) {
        if (d.id == id) return d;
    }
    return std::nullopt;
}

// Takes any id unchecked, unlike setDefaultOutputDevice; while that id is no present output,
// currentDefaultOutput falls back to another.
void SimulatedAudioHardware::selectDefaultOutput(AudioObjectID id) {
    std::lock_guard lock(mutex_);
    selectedOutput_ = id;
}

// Changes the state directly: the lid, the settable flag and the failure switches play no part,
// and nothing is added to muteWrites_. An unknown id changes nothing.
void SimulatedAudioHardware::setMuted(AudioObjectID id, bool muted) {
    std::lock_guard lock(mutex_);
    for (Device& d : devices_) {
        if (d.id == id) d.isMuted = muted;
    }
}

// Each failure is a switch of its own and stays on until it is turned off here.
void SimulatedAudioHardware::setFailing(Failure failure, bool isFailing) {
    std::lock_guard lock(mutex_);
    if (isFailing) {
        failures_.insert(failure);
    } else {
        failures_.erase(failure);
    }
}

std::vector<std::pair<AudioObjectID, std::uint32_t>> SimulatedAudioHardware::muteWrites() const {
    std::lock_guard lock(mutex_);
    return muteWrites_;
}

// Null for an unknown id, or for a device that is away while the lid is closed. The pointer leads
// into devices_, where adding or removing may move the elements, so it must not be used after
// mutex_ is released.
const SimulatedAudioHardware::Device* SimulatedAudioHardware::present(AudioObjectID id) const {
    const bool lidClosed = mac_.isLidClosed();
    for (const Device& d : devices_) {
        if (d.id == id) return (lidClosed && !d.presentWhileLidClosed) ? nullptr : &d;
    }
    return nullptr;
}

SimulatedAudioHardware::Device* SimulatedAudioHardware::present(AudioObjectID id) {
    // as_const picks the const overload; without it this would call itself forever. Casting const
    // away is allowed because this object is not const here.
    return const_cast<Device*>(std::as_const(*this).present(id));
}

// The chosen output while it is there; otherwise the system falls back to the first output
// that is, and returns to the chosen one when it comes back.
std::optional<AudioObjectID> SimulatedAudioHardware::currentDefaultOutput() const {
    if (selectedOutput_) {
        const Device* selected = present(*selectedOutput_);
        // Being present is not enough: a selected device without output buffers, such as the
        // microphone, is passed over too.
        if (selected != nullptr && selected->outputBuffers > 0) return selected->id;
    }
    for (const Device& d : devices_) {
        if (d.outputBuffers > 0 && present(d.id) != nullptr) return d.id;
    }
    return std::nullopt;
}

std::vector<AudioObjectID> SimulatedAudioHardware::presentDevices() const {
    std::vector<AudioObjectID> ids;
    for (const Device& d : devices_) {
        if (present(d.id) != nullptr) ids.push_back(d.id);
    }
    return ids;
}

// With only the two initial devices this is two ids' worth of bytes while the lid is open and one
// while it is closed. The lock is released between this call and deviceList, so the two may
// disagree if the scene changes meanwhile.
std::optional<std::uint32_t> SimulatedAudioHardware::deviceListByteSize() const {
    std::lock_guard lock(mutex_);
    if (failing(Failure::deviceListSize)) return std::nullopt;
    return static_cast<std::uint32_t>(presentDevices().size() * sizeof(AudioObjectID));
}

std::optional<std::vector<AudioObjectID>> SimulatedAudioHardware::deviceList() const {
    std::lock_guard lock(mutex_);
    if (failing(Failure::deviceList)) return std::nullopt;
    return presentDevices();
}

std::optional<std::uint32_t> SimulatedAudioHardware::outputStreamConfigurationByteSize(AudioObjectID id) const {
    std::lock_guard lock(mutex_);
    const Device* d = present(id);
    if (d == nullptr || failing(Failure::streamConfiguration)) return std::nullopt;
    // A buffer count followed by one buffer description (two words and a pointer) per buffer.
    return static_cast<std::uint32_t>(8 + 16 * d->outputBuffers);
}

// Shares its failure switch with the byte size query, so both fail together. An input-only device
// answers 0, not nothing.
std::optional<std::uint32_t> SimulatedAudioHardware::outputBufferCount(AudioObjectID id) const {
    std::lock_guard lock(mutex_);
    const Device* d = present(id);
    if (d == nullptr || failing(Failure::streamConfiguration)) return std::nullopt;
    return d->outputBuffers;
}

std::optional<std::string> SimulatedAudioHardware::deviceUID(AudioObjectID id) const {
    std::lock_guard lock(mutex_);
    const Device* d = present(id);
    if (d == nullptr || failing(Failure::deviceStrings)) return std::nullopt;
    return d->uid;
}

std::optional<std::string> SimulatedAudioHardware::deviceName(AudioObjectID id) const {
    std::lock_guard lock(mutex_);
    const Device* d = present(id);
    if (d == nullptr || failing(Failure::deviceStrings)) return std::nullopt;
    return d->name;
}

// No value can mean a switched-on failure or that no output is present.
std::optional<AudioObjectID> SimulatedAudioHardware::defaultOutputDevice() const {
    std::lock_guard lock(mutex_);
    if (failing(Failure::defaultOutputRead)) return std::nullopt;
    return currentDefaultOutput();
}

bool SimulatedAudioHardware::setDefaultOutputDevice(AudioObjectID id) {
    std::lock_guard lock(mutex_);
    const Device* d = present(id);
    // A refused change leaves the earlier selection in force.
    if (d == nullptr || d->outputBuffers == 0 || failing(Failure::defaultOutputWrite)) return false;
    selectedOutput_ = id;
    return true;
}

bool SimulatedAudioHardware::hasOutputMute(AudioObjectID id) const {
    std::lock_guard lock(mutex_);
    const Device* d = present(id);
    // An absent device answers false, and no failure switch is consulted here.
    return d != nullptr && d->outputBuffers > 0 && d->hasOutputMute;
}

std::optional<bool> SimulatedAudioHardware::isOutputMuteSettable(AudioObjectID id) const {
    std::lock_guard lock(mutex_);
    const Device* d = present(id);
    // No value means the question could not be answered; a mute that exists but is fixed answers
    // false.
    if (d == nullptr || !d->hasOutputMute || failing(Failure::muteSettableQuery)) return std::nullopt;
    return d->isOutputMuteSettable;
}

std::optional<std::uint32_t> SimulatedAudioHardware::outputMute(AudioObjectID id) const {
    std::lock_guard lock(mutex_);
    const Device* d = present(id);
    if (d == nullptr || !d->hasOutputMute || failing(Failure::muteRead)) return std::nullopt;
    return d->isMuted ? 1u : 0u;
}

bool SimulatedAudioHardware::setOutputMute(AudioObjectID id, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    Device* d = present(id);
    if (d == nullptr || !d->hasOutputMute || !d->isOutputMuteSettable || failing(Failure::muteWrite)) return false;
    // Logged once the write is accepted, with the raw value: writing 2 is logged as 2 but reads
    // back as 1. Refused writes are not logged.
    muteWrites_.emplace_back(id, value);
    // With muteWriteIgnored on, the caller is told of success and the write is logged, yet the
    // state stays as it was; only reading it back shows this.
    if (!failing(Failure::muteWriteIgnored)) d->isMuted = value != 0;
    return true;
}

}  // namespace zolvat::platform

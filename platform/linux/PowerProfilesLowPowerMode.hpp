#pragma once

#include <functional>
#include <mutex>
#include <optional>

namespace zolvat::platform {

class MessageBus;

// Low power mode as power-profiles-daemon has it: on while its active profile is "power-saver".
// It answers under org.freedesktop.UPower.PowerProfiles, or under its older name
// net.hadess.PowerProfiles. The profile is followed through the daemon's property changes and read
// afresh when the daemon comes or goes; without the daemon low power mode is off.
class PowerProfilesLowPowerMode {
public:
    // `systemBus` may be null (no system bus: always off).
    explicit PowerProfilesLowPowerMode(MessageBus* systemBus);

    // Safe from any thread.
    bool isEnabled();
    // `changed` is told, on the bus's dispatch thread, after each change of the profile or of the
    // daemon's presence; null: nobody is.
    void setChangeObserver(std::function<void()> changed);

private:
    std::optional<bool> readActiveProfile();
    void announceChange();

    MessageBus* bus_;
    std::mutex lock_;
    // Nothing until read, and again after the daemon came or went.
    std::optional<bool> enabled_;
    std::function<void()> changed_;
};

}  // namespace zolvat::platform

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "base/MainLoop.hpp"
#include "platform/ProcessInfoService.hpp"
#include "platform/linux/ThermalSensors.hpp"

namespace zolvat::platform {

class PowerProfilesLowPowerMode;

// The thermal state from the thermal zones and hwmon sensors (see ThermalSensors.hpp), read afresh
// at every request. The kernel announces no change, so once the service follows the application's
// main loop and while anyone observes, a repeating timer of that loop reads the temperatures every
// `pollInterval` and tells the observers (on the loop) when the state changed. The poll holds them
// against the zones, sensors and limits it read at most a minute before, which it reads again
// each minute. Low power mode is power-profiles-daemon's "power-saver" profile, off without it.
class LinuxProcessInfoService final : public ProcessInfoService {
public:
    // `thermalFolder` is /sys/class/thermal, `hwmonFolder` /sys/class/hwmon; `lowPowerMode` null:
    // always off.
    LinuxProcessInfoService(std::filesystem::path thermalFolder, std::filesystem::path hwmonFolder,
                            std::chrono::milliseconds pollInterval,
                            PowerProfilesLowPowerMode* lowPowerMode = nullptr);
    ~LinuxProcessInfoService() override;
    LinuxProcessInfoService(const LinuxProcessInfoService&) = delete;
    LinuxProcessInfoService& operator=(const LinuxProcessInfoService&) = delete;

    // From here on the observers hear of changes, read on `loop`, which must outlive the service.
    void follow(MainLoop& loop);

    int thermalState() const override;
    bool isLowPowerModeEnabled() const override;
    NotificationObserverToken addThermalStateObserver(NotificationHandler handler) override;
    // Told of power-profiles-daemon's profile changes as it announces them.
    NotificationObserverToken addLowPowerModeObserver(NotificationHandler handler) override;
    void removeObserver(NotificationObserverToken token) override;

private:
    // With the lock held: starts the poll once the loop is known and someone observes.
    void startPollingIfObserved();
    void poll();

    std::filesystem::path thermalFolder_;
    std::filesystem::path hwmonFolder_;
    std::chrono::milliseconds pollInterval_;
    PowerProfilesLowPowerMode* lowPowerMode_;
    std::mutex lock_;
    MainLoop* loop_ = nullptr;
    std::map<std::uint64_t, NotificationHandler> observers_;
    std::map<std::uint64_t, NotificationHandler> lowPowerModeObservers_;
    std::uint64_t nextObserverID_ = 1;
    // The state last told, from the first registration on.
    std::optional<int> observed_;
    // The poll's, on the loop.
    std::optional<ThermalSensorLayout> layout_;
    std::chrono::steady_clock::duration layoutAge_{};
    Timer poll_;
};

}  // namespace zolvat::platform

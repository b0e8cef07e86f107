#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ProcessInfoService.hpp"

namespace zolvat::platform {

class PowerProfilesLowPowerMode;

// The thermal state from the thermal zones and hwmon sensors (see ThermalSensors.hpp), read afresh
// at every request. The kernel announces no change, so while anyone observes, a thread of its own
// reads the state every `pollInterval` and tells the observers (on that thread) when it changed.
// Low power mode is power-profiles-daemon's "power-saver" profile, off without it.
class LinuxProcessInfoService final : public ProcessInfoService {
public:
    // `thermalFolder` is /sys/class/thermal, `hwmonFolder` /sys/class/hwmon; `lowPowerMode` null:
    // always off.
    LinuxProcessInfoService(std::filesystem::path thermalFolder, std::filesystem::path hwmonFolder,
                            std::chrono::milliseconds pollInterval = std::chrono::seconds(5),
                            PowerProfilesLowPowerMode* lowPowerMode = nullptr);
    ~LinuxProcessInfoService() override;
    LinuxProcessInfoService(const LinuxProcessInfoService&) = delete;
    LinuxProcessInfoService& operator=(const LinuxProcessInfoService&) = delete;

    int thermalState() const override;
    bool isLowPowerModeEnabled() const override;
    NotificationObserverToken addThermalStateObserver(NotificationHandler handler) override;
    void removeObserver(NotificationObserverToken token) override;

private:
    // Polls until destruction, from the state `last` seen before the first observer came.
    void watch(int last);

    std::filesystem::path thermalFolder_;
    std::filesystem::path hwmonFolder_;
    std::chrono::milliseconds pollInterval_;
    PowerProfilesLowPowerMode* lowPowerMode_;
    std::mutex lock_;
    std::condition_variable stopRequested_;
    bool stopping_ = false;
    std::map<std::uint64_t, NotificationHandler> observers_;
    std::uint64_t nextObserverID_ = 1;
    std::thread watcher_;
};

}  // namespace zolvat::platform

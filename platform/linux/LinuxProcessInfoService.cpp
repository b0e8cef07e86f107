#include "platform/linux/LinuxProcessInfoService.hpp"

#include <vector>

#include "platform/linux/PowerProfilesLowPowerMode.hpp"
#include "platform/linux/ThermalSensors.hpp"

namespace zolvat::platform {

LinuxProcessInfoService::LinuxProcessInfoService(std::filesystem::path thermalFolder, std::filesystem::path hwmonFolder,
                                                 std::chrono::milliseconds pollInterval,
                                                 PowerProfilesLowPowerMode* lowPowerMode)
    : thermalFolder_(std::move(thermalFolder)),
      hwmonFolder_(std::move(hwmonFolder)),
      pollInterval_(pollInterval),
      lowPowerMode_(lowPowerMode) {}

LinuxProcessInfoService::~LinuxProcessInfoService() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    stopRequested_.notify_all();
    if (watcher_.joinable()) watcher_.join();
}

int LinuxProcessInfoService::thermalState() const { return thermalStateOf(thermalFolder_, hwmonFolder_); }

bool LinuxProcessInfoService::isLowPowerModeEnabled() const {
    return lowPowerMode_ != nullptr && lowPowerMode_->isEnabled();
}

NotificationObserverToken LinuxProcessInfoService::addThermalStateObserver(NotificationHandler handler) {
    std::lock_guard guard(lock_);
    std::uint64_t id = nextObserverID_++;
    observers_.emplace(id, std::move(handler));
    if (!watcher_.joinable()) {
        // Changes count from the first registration on.
        int observed = thermalState();
        watcher_ = std::thread([this, observed] { watch(observed); });
    }
    return {id};
}

void LinuxProcessInfoService::removeObserver(NotificationObserverToken token) {
    std::lock_guard guard(lock_);
    observers_.erase(token.id);
}

void LinuxProcessInfoService::watch(int last) {
    std::unique_lock guard(lock_);
    while (!stopRequested_.wait_for(guard, pollInterval_, [this] { return stopping_; })) {
        guard.unlock();
        int state = thermalState();
        guard.lock();
        if (state == last) continue;
        last = state;
        std::vector<NotificationHandler> handlers;
        for (const auto& [id, handler] : observers_) handlers.push_back(handler);
        // Outside the lock, as observers read the state back or remove themselves.
        guard.unlock();
        for (const auto& handler : handlers) handler();
        guard.lock();
    }
}

}  // namespace zolvat::platform

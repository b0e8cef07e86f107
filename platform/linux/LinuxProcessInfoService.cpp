/*
 * Answers requests for the thermal state and low power mode, and tells observers when either
 * changes. Thermal changes are found by a repeating timer on the main loop, low power changes come
 * from the announcements of lowPowerMode_. Both paths copy the handlers under lock_ and call them
 * after releasing it. The timer needs both follow() and a registered thermal observer, in either
 * order.
 */
#include "platform/linux/LinuxProcessInfoService.hpp"

#include <vector>

#include "platform/linux/PowerProfilesLowPowerMode.hpp"

namespace zolvat::platform {

LinuxProcessInfoService::LinuxProcessInfoService(std::filesystem::path thermalFolder, std::filesystem::path hwmonFolder,
                                                 std::chrono::milliseconds pollInterval,
                                                 PowerProfilesLowPowerMode* lowPowerMode)
    : thermalFolder_(std::move(thermalFolder)),
      hwmonFolder_(std::move(hwmonFolder)),
      pollInterval_(pollInterval),
      lowPowerMode_(lowPowerMode) {
    if (lowPowerMode_ == nullptr) return;
    lowPowerMode_->setChangeObserver([this] {
        std::vector<NotificationHandler> handlers;
        {
            std::lock_guard guard(lock_);
            for (const auto& [id, handler] : lowPowerModeObservers_) handlers.push_back(handler);
        }
        for (const auto& handler : handlers) handler();
    });
}

LinuxProcessInfoService::~LinuxProcessInfoService() {
    // The observer set in the constructor captures this, so it is taken back before the members
    // go.
    if (lowPowerMode_ != nullptr) lowPowerMode_->setChangeObserver(nullptr);
}

int LinuxProcessInfoService::thermalState() const { return thermalStateOf(thermalFolder_, hwmonFolder_); }

bool LinuxProcessInfoService::isLowPowerModeEnabled() const {
    return lowPowerMode_ != nullptr && lowPowerMode_->isEnabled();
}

void LinuxProcessInfoService::follow(MainLoop& loop) {
    std::lock_guard guard(lock_);
    loop_ = &loop;
    startPollingIfObserved();
}

NotificationObserverToken LinuxProcessInfoService::addThermalStateObserver(NotificationHandler handler) {
    std::lock_guard guard(lock_);
    // One counter numbers both kinds of observer, so an id is in at most one of the two maps and
    // removeObserver() can erase it from both.
    std::uint64_t id = nextObserverID_++;
    observers_.emplace(id, std::move(handler));
    // Changes count from the first registration on.
    if (!observed_) observed_ = thermalState();
    startPollingIfObserved();
    return {id};
}

NotificationObserverToken LinuxProcessInfoService::addLowPowerModeObserver(NotificationHandler handler) {
    std::lock_guard guard(lock_);
    std::uint64_t id = nextObserverID_++;
    lowPowerModeObservers_.emplace(id, std::move(handler));
    return {id};
}

void LinuxProcessInfoService::removeObserver(NotificationObserverToken token) {
    std::lock_guard guard(lock_);
    observers_.erase(token.id);
    lowPowerModeObservers_.erase(token.id);
}

void LinuxProcessInfoService::startPollingIfObserved() {
    // Whichever of follow() and the first registration comes second starts the timer; a valid
    // poll_ keeps later calls from adding another.
    if (loop_ == nullptr || observers_.empty() || poll_.isValid()) return;
    poll_ = loop_->scheduleTimer(Seconds(pollInterval_), TimerRepeat::repeating, [this] { poll(); });
}

void LinuxProcessInfoService::poll() {
    // The layout's reads are most of a full reading: temperatures alone between them.
    constexpr std::chrono::steady_clock::duration kLayoutLifetime = std::chrono::minutes(1);
    // The age is counted in ticks, not read from a clock. At a 10 s interval the first tick reads
    // the layout and sets the age to 0, the next five raise it to 50 s, and the seventh reaches 60
    // s and reads again.
    layoutAge_ += pollInterval_;
    if (!layout_ || layoutAge_ >= kLayoutLifetime) {
        layout_ = ThermalSensorLayout::read(thermalFolder_, hwmonFolder_);
        layoutAge_ = {};
    }
    const int state = layout_->state();
    std::vector<NotificationHandler> handlers;
    {
        std::lock_guard guard(lock_);
        if (state == observed_) return;
        observed_ = state;
        for (const auto& [id, handler] : observers_) handlers.push_back(handler);
    }
    // Outside the lock, as observers read the state back or remove themselves.
    for (const auto& handler : handlers) handler();
}

}  // namespace zolvat::platform

#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/monitors/BatteryMonitoring.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/sensors/BatteryElectricalTelemetry.hpp"
#include "platform/PowerSourceService.hpp"
#include "platform/ProcessInfoService.hpp"
#include "platform/UserNotificationCenter.hpp"

namespace zolvat {

// Turns the first power source's description into observable battery facts, read at once when the
// system announces a change of the sources or of low power mode and polled at its owner's pace
// where it announces none, and warns the user once per discharge below the battery floor. Main
// thread.
class BatteryMonitor final : public BatteryMonitoring {
public:
    // The observable state; only the monitor writes it.
    struct Fields {
        Observable<int> batteryLevel{100};
        // The first power source's description was read in the last pass.
        Observable<bool> isBatteryAvailable{false};
        Observable<bool> isOnBattery{false};
        Observable<bool> isCharging{false};
        // Present only while charging.
        Observable<std::optional<int>> systemTimeToFullMinutes;
        Observable<std::optional<BatteryElectricalReading>> electricalReading;
        Observable<BatteryHealthStatus> health{BatteryHealthStatus::unknown};
        // At most 120 characters.
        Observable<std::optional<std::string>> healthCondition;
        Observable<bool> isLowPowerModeEnabled{false};
        Observable<int> thresholdPercent{15};
        Observable<int> recoveryMarginPercent{5};
        Observable<double> pollingInterval{60};
        // The low-battery warning has fired and is not yet armed again.
        Observable<bool> wasBelowThreshold{false};
    };

    static constexpr double kMinimumPollingInterval = 15;
    static constexpr std::size_t kMaximumHealthConditionCharacters = 120;

    BatteryMonitor(MainLoop& loop, platform::PowerSourceService& powerSources, platform::ProcessInfoService& processInfo,
                   platform::UserNotificationCenter& notifications);
    ~BatteryMonitor() override;
    BatteryMonitor(const BatteryMonitor&) = delete;
    BatteryMonitor& operator=(const BatteryMonitor&) = delete;

    Fields& fields() { return fields_; }
    int batteryLevel() const override { return fields_.batteryLevel; }
    bool isBatteryAvailable() const override { return fields_.isBatteryAvailable; }
    bool isOnBattery() const override { return fields_.isOnBattery; }
    bool isCharging() const override { return fields_.isCharging; }
    std::optional<int> systemTimeToFullMinutes() const override { return fields_.systemTimeToFullMinutes; }
    std::optional<BatteryElectricalReading> electricalReading() const override { return fields_.electricalReading; }
    BatteryHealthStatus health() const override { return fields_.health; }
    std::optional<std::string> healthCondition() const override { return fields_.healthCondition; }
    bool isLowPowerModeEnabled() const override { return fields_.isLowPowerModeEnabled; }
    int thresholdPercent() const override { return fields_.thresholdPercent; }
    // A floor raised above the present level warns at once, as a reading below it would.
    void setThresholdPercent(int percent) override;
    int recoveryMarginPercent() const override { return fields_.recoveryMarginPercent; }
    void setRecoveryMarginPercent(int percent) override { fields_.recoveryMarginPercent = percent; }
    double pollingInterval() const { return fields_.pollingInterval; }
    bool wasBelowThreshold() const { return fields_.wasBelowThreshold; }
    bool isRunning() const { return static_cast<bool>(onStateChange_); }

    // Stores the floor as given, polls once at once and then every interval (at least 15 s).
    // A repeated start replaces the values and the timer.
    void start(int thresholdPercent, StateChange onStateChange, double pollingInterval) override;
    void setPollingInterval(double seconds) override;
    // Keeps the last readings and the warning's armed state.
    void stop() override;
    void setLowBatteryResponse(LowBatteryResponseProvider provider) override { lowBatteryResponse_ = std::move(provider); }
    // The warning's body for a level and what Zolvat does at the floor.
    static std::string lowBatteryMessage(std::int64_t level, LowBatteryResponse response);
    // One pass over the power sources.
    void update() override;

private:
    void scheduleTimer();
    void followAnnouncedChanges();
    void stopFollowingAnnouncedChanges();
    // What the monitor reports when the power sources give no battery reading.
    struct FallbackReading {
        int level = 0;
        bool onBattery = false;
        bool wasBelowThreshold = false;
    };
    void applyFallback(FallbackReading reading);
    void readDescription(const JSONObject& description);
    void warnIfLow();

    MainLoop& loop_;
    platform::PowerSourceService& powerSources_;
    platform::ProcessInfoService& processInfo_;
    platform::UserNotificationCenter& notifications_;
    Fields fields_;
    Timer timer_;
    StateChange onStateChange_;
    LowBatteryResponseProvider lowBatteryResponse_;
    std::optional<platform::NotificationObserverToken> powerSourceObserver_;
    std::optional<platform::NotificationObserverToken> lowPowerModeObserver_;
    std::shared_ptr<std::atomic<bool>> refreshQueued_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<BatteryMonitor*> self_;
};

}  // namespace zolvat

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/monitors/ThermalMonitoring.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/missions/ThermalPerformanceEvidence.hpp"
#include "platform/ProcessInfoService.hpp"
#include "platform/UserNotificationCenter.hpp"

namespace zolvat {

// Follows the process thermal state, keeps the warning and critical flags, tells the user when
// the Mac becomes hot or critically hot, and hands every evaluation to its owner. Main thread.
class ThermalMonitor final : public ThermalMonitoring {
public:
    // The observable state; only the monitor writes it.
    struct Fields {
        Observable<int> currentState{platform::ProcessInfoService::kThermalStateNominal};
        Observable<Date> observedAt;
        Observable<bool> isWarning{false};
        Observable<bool> isCritical{false};
    };

    ThermalMonitor(MainLoop& loop, platform::ProcessInfoService& processInfo,
                   platform::UserNotificationCenter& notifications);
    ~ThermalMonitor() override;
    ThermalMonitor(const ThermalMonitor&) = delete;
    ThermalMonitor& operator=(const ThermalMonitor&) = delete;

    Fields& fields() { return fields_; }
    int currentState() const override { return fields_.currentState; }
    Date observedAt() const { return fields_.observedAt; }
    bool isWarning() const override { return fields_.isWarning; }
    bool isCritical() const override { return fields_.isCritical; }
    bool isStarted() const { return timer_.isValid(); }

    // Evaluates at once, then on every thermal-state notification and every 30 s.
    void start(StateChange onStateChange) override;
    void stop() override;
    void setCriticalResponse(CriticalResponseProvider provider) override { criticalResponse_ = std::move(provider); }
    void evaluate();
    // The critical notice's body for what Zolvat does about it.
    static std::string criticalMessage(ThermalCriticalResponse response);

    std::string stateTitle() const { return stateTitle(currentState()); }
    static std::string stateTitle(int state);
    // A state outside the known four counts as serious.
    ThermalPerformanceEvidence performanceEvidence() const;

private:
    MainLoop& loop_;
    platform::ProcessInfoService& processInfo_;
    platform::UserNotificationCenter& notifications_;
    Fields fields_;
    Timer timer_;
    std::optional<platform::NotificationObserverToken> observer_;
    StateChange onStateChange_;
    CriticalResponseProvider criticalResponse_;
    std::shared_ptr<ThermalMonitor*> self_;
};

}  // namespace zolvat

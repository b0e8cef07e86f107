#pragma once

#include <memory>
#include <vector>

#include "app/monitors/PresenceMonitoring.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "platform/InputEventSource.hpp"
#include "platform/Workspace.hpp"

namespace zolvat {

// Whether the user is at the Mac, from the input idle time and the session and screen
// notifications. Reports a change of state to its owner; in rapid wake detection it polls every
// 0.5 s and also reports fresh input without a change of state. Main thread.
class PresenceMonitor final : public PresenceMonitoring {
public:
    // The observable state; only the monitor writes it.
    struct Fields {
        Observable<PresenceState> state{PresenceState::active};
        Observable<double> idleSeconds{0};
        Observable<bool> isSessionActive{true};
        Observable<bool> isDisplayAwake{true};
        Observable<bool> rapidWakeDetection{false};
    };

    static constexpr double kPollInterval = 10;
    static constexpr double kRapidPollInterval = 0.5;
    // Smaller drops of the idle time are the reading's own jitter, not input.
    static constexpr double kFreshInputTolerance = 0.1;

    PresenceMonitor(MainLoop& loop, platform::InputEventSource& input, platform::Workspace& workspace);
    ~PresenceMonitor() override;
    PresenceMonitor(const PresenceMonitor&) = delete;
    PresenceMonitor& operator=(const PresenceMonitor&) = delete;

    Fields& fields() { return fields_; }
    PresenceState state() const override { return fields_.state; }
    double idleSeconds() const { return fields_.idleSeconds; }
    bool isSessionActive() const { return fields_.isSessionActive; }
    bool isDisplayAwake() const { return fields_.isDisplayAwake; }
    bool rapidWakeDetection() const { return fields_.rapidWakeDetection; }
    const PresencePolicy& policy() const { return policy_; }
    bool isStarted() const { return timer_.isValid(); }

    // Does nothing when already started.
    void start(StateChange onStateChange) override;
    void stop() override;
    void setRapidWakeDetection(bool enabled) override;
    void poll();

private:
    void schedulePolling();
    void observe(platform::WorkspaceNotification name, Observable<bool> Fields::*field, bool value);

    MainLoop& loop_;
    platform::InputEventSource& input_;
    platform::Workspace& workspace_;
    Fields fields_;
    const PresencePolicy policy_{120, 600};
    Timer timer_;
    std::vector<platform::NotificationObserverToken> observers_;
    StateChange onStateChange_;
    std::shared_ptr<PresenceMonitor*> self_;
};

}  // namespace zolvat

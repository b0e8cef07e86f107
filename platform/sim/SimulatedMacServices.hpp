/*
 * Adapts one SimulatedMac to the separate service interfaces that client code talks to. The
 * adapters forward to the Mac's own methods or work on its fields, so a change made through its
 * setters shows up in whichever service reads it next. They hold plain references to the Mac,
 * which owns them and must outlive their use. Observers added through the workspace, screen and
 * process services end up in the Mac's shared lists, while notification responses have a list of
 * their own.
 */
#pragma once

// The simulated Mac's system services beyond power assertions and the registry. Private to the
// simulated Mac: include only from its own sources.

#include "platform/UserNotificationResponseObservers.hpp"
#include "platform/sim/SimulatedMac.hpp"

namespace zolvat::platform {

// Reads through to the Mac on each call and caches nothing. An empty optional set by
// setPowerSources comes out unchanged.
class SimulatedMac::PowerSources final : public PowerSourceService {
public:
    explicit PowerSources(SimulatedMac& mac) : mac_(mac) {}
    std::optional<JSONValue> copyPowerSources() const override { return mac_.powerSources(); }

private:
    SimulatedMac& mac_;
};

// Sleep and shutdown requests are written to the Mac's request list and then accepted or refused
// by its two refusal flags.
class SimulatedMac::SystemPower final : public SystemPowerControl {
public:
    explicit SystemPower(SimulatedMac& mac) : mac_(mac) {}
    bool requestSystemSleep() override;
    // The loginwindow's dialog: its answer is never seen.
    ShutdownConfirmation requestShutdownConfirmation(double timeoutSeconds, RefusedLater refusedLater) override;
    // Does nothing: a confirmation leaves no pending state behind that could be taken back, and
    // the recorded request stays in the list.
    void withdrawShutdownConfirmation() override {}

private:
    SimulatedMac& mac_;
};

// The thermal state can be observed, but low power mode has no observer here and must be read
// again to notice a change.
class SimulatedMac::ProcessInfo final : public ProcessInfoService {
public:
    explicit ProcessInfo(SimulatedMac& mac) : mac_(mac) {}
    int thermalState() const override { return mac_.thermalState(); }
    bool isLowPowerModeEnabled() const override { return mac_.isLowPowerModeEnabled(); }
    NotificationObserverToken addThermalStateObserver(NotificationHandler handler) override {
        return mac_.addObserver(Notification::thermalStateDidChange, std::move(handler));
    }
    // Goes to the same removal as the workspace and screen services, since the tokens come from
    // one counter.
    void removeObserver(NotificationObserverToken token) override { mac_.removeObserver(token); }

private:
    SimulatedMac& mac_;
};

// Brings session, screen, sleep and application events together over the Mac's two observer lists.
// One removeObserver serves tokens from all three add methods, because the Mac searches both
// lists.
class SimulatedMac::SimWorkspace final : public Workspace {
public:
    explicit SimWorkspace(SimulatedMac& mac) : mac_(mac) {}
    NotificationObserverToken addObserver(WorkspaceNotification name, NotificationHandler handler) override;
    void removeObserver(NotificationObserverToken token) override { mac_.removeObserver(token); }
    bool isSessionActive() const override { return mac_.isSessionActive(); }
    // The answer is given before this returns, on the caller's thread. The holders are copied out
    // first, so the callback runs without the Mac's lock.
    void findSleepLocksOfOtherUsers(std::function<void(std::vector<std::string>)> answer) const override {
        answer(mac_.sleepLocksOfOtherUsers());
    }
    std::vector<std::string> runningApplicationBundleIdentifiers() const override {
        return mac_.runningApplicationBundleIdentifiers();
    }
    std::vector<RunningApplication> runningApplications() const override { return mac_.runningApplications(); }
    // Passes no process list, unlike addProcessTerminationObserver below.
    NotificationObserverToken addApplicationTerminationObserver(ApplicationTerminationHandler handler) override {
        return mac_.addApplicationTerminationObserver(std::move(handler));
    }
    // The Mac takes the handler first and the list second, the reverse of the order here. An empty
    // list still counts as a list, so its handler is never called.
    NotificationObserverToken addProcessTerminationObserver(std::vector<std::int32_t> processIdentifiers,
                                                            ApplicationTerminationHandler handler) override {
        return mac_.addApplicationTerminationObserver(std::move(handler), std::move(processIdentifiers));
    }

private:
    SimulatedMac& mac_;
};

class SimulatedMac::Screens final : public ScreenService {
public:
    explicit Screens(SimulatedMac& mac) : mac_(mac) {}
    // The screens and the online displays are the same set here: a display that is off (the
    // built-in one under a closed lid) is neither.
    std::vector<DisplayDescription> screens() const override { return mac_.displays(); }
    std::vector<DisplayDescription> onlineDisplays() const override { return mac_.displays(); }
    // Called when an external display is connected or disconnected, after the list has changed, so
    // the handler can read screens at once.
    NotificationObserverToken addScreenParametersObserver(NotificationHandler handler) override {
        return mac_.addObserver(Notification::screenParametersDidChange, std::move(handler));
    }
    void removeObserver(NotificationObserverToken token) override { mac_.removeObserver(token); }

private:
    SimulatedMac& mac_;
};

// Returns the stored number as it is. It does not grow with time, so it stays the same until
// setSecondsSinceLastInput changes it.
class SimulatedMac::Input final : public InputEventSource {
public:
    explicit Input(SimulatedMac& mac) : mac_(mac) {}
    double secondsSinceLastInputEvent() const override { return mac_.secondsSinceLastInput(); }

private:
    SimulatedMac& mac_;
};

// The requests themselves live in the Mac's list under its mutex; only the response observers are
// kept in this object.
class SimulatedMac::UserNotifications final : public UserNotificationCenter {
public:
    explicit UserNotifications(SimulatedMac& mac) : mac_(mac) {}
    void add(UserNotificationRequest request) override;
    void withdraw(const std::string& identifier) override;
    void requestAuthorization(UserNotificationAuthorizationOptions options, AuthorizationHandler handler) override;
    // These tokens are issued by observers and have to go back through removeResponseObserver, not
    // through the Mac's removeObserver.
    NotificationObserverToken addResponseObserver(ResponseHandler handler) override { return observers.add(std::move(handler)); }
    void removeResponseObserver(NotificationObserverToken token) override { observers.remove(token); }

    // Public so that respondToUserNotification can pass a response to it directly.
    UserNotificationResponseObservers observers;

private:
    SimulatedMac& mac_;
};

}  // namespace zolvat::platform

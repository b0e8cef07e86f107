#pragma once

#include <cstdint>
#include <optional>

#include "platform/PowerAssertionService.hpp"
#include "platform/RegistryService.hpp"

namespace zolvat {

// Holds the single keep-awake power assertion and reads the lid. Main thread only.
//
// Switching between the two kinds creates the new assertion before releasing the old one, so the
// Mac never goes without an assertion in between.
class SleepEngine {
public:
    static constexpr const char* kSystemSleepType = "PreventUserIdleSystemSleep";
    static constexpr const char* kDisplaySleepType = "PreventUserIdleDisplaySleep";
    static constexpr const char* kSystemSleepName = "Zolvat: Keeping Mac awake while allowing display sleep";
    static constexpr const char* kDisplaySleepName = "Zolvat: Keeping Mac and display awake during an active mission";

    SleepEngine(platform::PowerAssertionService& assertions, const platform::RegistryService& registry);
    ~SleepEngine();
    SleepEngine(const SleepEngine&) = delete;
    SleepEngine& operator=(const SleepEngine&) = delete;

    std::uint32_t assertionID() const { return assertionID_; }
    bool isAssertionActive() const { return isAssertionActive_; }
    bool keepsDisplayAwake() const { return keepsDisplayAwake_; }

    // True when an assertion of the requested kind is held on return; false when the system
    // refused a new one (whatever was held before stays held).
    bool acquireAssertion(bool keepsDisplayAwake);
    // Why the latest refused assertion was refused.
    platform::PowerAssertionRefusal latestRefusal() const { return assertions_.latestRefusal(); }
    void releaseAssertion();

    // True when the lid is closed; any failure to read it counts as open.
    bool readClamshellState() const;
    // `changed` hears (on any thread) each lid change the registry announces, until stopped;
    // where it announces none, only reading finds a change.
    void observeClamshellState(platform::NotificationHandler changed);
    void stopObservingClamshellState();
    // Whether the observers hear every lid change, so that nothing needs to read it again to find one.
    bool announcesClamshellChanges() const { return registry_.announcesClamshellChanges(); }

private:
    platform::PowerAssertionService& assertions_;
    const platform::RegistryService& registry_;
    std::optional<platform::NotificationObserverToken> clamshellObserver_;
    std::uint32_t assertionID_ = 0;
    bool isAssertionActive_ = false;
    bool keepsDisplayAwake_ = false;
};

}  // namespace zolvat

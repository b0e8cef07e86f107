/*
 * Combines the input idle time with the session and screen flags into one presence state and
 * reports it through the callback given at start. Workspace notifications and a repeating timer
 * both end in the same poll, which rereads the idle time, asks the policy for a state and stores
 * it. Callbacks hold only a weak handle, so one that outlives the monitor does nothing.
 */
#include "app/monitors/PresenceMonitor.hpp"

namespace zolvat {

using platform::WorkspaceNotification;

PresenceMonitor::PresenceMonitor(MainLoop& loop, platform::InputEventSource& input, platform::Workspace& workspace)
    : loop_(loop), input_(input), workspace_(workspace), self_(std::make_shared<PresenceMonitor*>(this)) {}

PresenceMonitor::~PresenceMonitor() { stop(); }

void PresenceMonitor::start(StateChange onStateChange) {
    if (timer_.isValid()) return;
    onStateChange_ = std::move(onStateChange);
    fields_.isSessionActive = workspace_.isSessionActive();
    observe(WorkspaceNotification::sessionDidBecomeActive, &Fields::isSessionActive, true);
    observe(WorkspaceNotification::sessionDidResignActive, &Fields::isSessionActive, false);
    observe(WorkspaceNotification::screensDidWake, &Fields::isDisplayAwake, true);
    observe(WorkspaceNotification::screensDidSleep, &Fields::isDisplayAwake, false);
    // Outside rapid wake detection, this first poll calls back only if the derived state differs
    // from the stored one, which begins as active.
    poll();
    schedulePolling();
}

void PresenceMonitor::observe(WorkspaceNotification name, Observable<bool> Fields::*field, bool value) {
    std::weak_ptr<PresenceMonitor*> weak = self_;
    observers_.push_back(workspace_.addObserver(name, [weak, field, value, &loop = loop_] {
        // Delivered on the main loop; a monitor stopped meanwhile ignores it.
        loop.post([weak, field, value] {
            auto self = weak.lock();
            // Stopping empties the observer list, so a notice already posted to the loop changes
            // no field afterwards.
            if (!self || (*self)->observers_.empty()) return;
            ((*self)->fields_.*field) = value;
            (*self)->poll();
        });
    }));
}

void PresenceMonitor::stop() {
    timer_.invalidate();
    for (auto token : observers_) workspace_.removeObserver(token);
    observers_.clear();
    onStateChange_ = nullptr;
}

void PresenceMonitor::setRapidWakeDetection(bool enabled) {
    if (fields_.rapidWakeDetection == enabled) return;
    fields_.rapidWakeDetection = enabled;
    // A fresh baseline, so that input from long ago is not taken for the user's return.
    if (enabled) fields_.idleSeconds = input_.secondsSinceLastInputEvent();
    // A new timer applies the changed interval at once; before a start there is no callback, and
    // polling stays off.
    if (onStateChange_) schedulePolling();
}

void PresenceMonitor::poll() {
    // Must be read before the field is overwritten: a fall from 300 to 0.2 s between two polls is
    // what reveals new input.
    double previous = fields_.idleSeconds;
    double current = input_.secondsSinceLastInputEvent();
    fields_.idleSeconds = current;
    PresenceState derived = policy_.state(PresenceSnapshot(current, fields_.isSessionActive, fields_.isDisplayAwake));
    bool freshInput = fields_.rapidWakeDetection &&
                      InputActivityDetector::detectsNewInput(previous, current, kFreshInputTolerance);
    bool changed = derived != fields_.state;
    fields_.state = derived;
    if ((changed || freshInput) && onStateChange_) onStateChange_(derived);
}

void PresenceMonitor::schedulePolling() {
    std::weak_ptr<PresenceMonitor*> weak = self_;
    timer_ = loop_.scheduleTimer(Seconds(fields_.rapidWakeDetection ? kRapidPollInterval : kPollInterval), TimerRepeat::repeating, [weak] {
        if (auto self = weak.lock()) (*self)->poll();
    });
}

}  // namespace zolvat

/*
 * Keeps the simulated Mac's system state in plain fields under mutex_ and tells observers when
 * parts of it change. A setter with an event writes its field under the lock, lets the lock go and
 * calls post, which copies the matching handlers and runs them on the calling thread, so a handler
 * that reads the state back finds the new value. Other setters, such as those for power sources
 * and low power mode, only store. The nested service classes work on these same fields through a
 * reference, and makeSystemServices must have built them before a service accessor is used.
 */
#include "platform/sim/SimulatedMacServices.hpp"

#include <algorithm>

namespace zolvat::platform {
namespace {

// The single power source that makeSystemServices installs: a battery at 80 of 100, charging on AC
// power. setBatteryDescription replaces the whole object, so no key from here carries over into a
// later description.
JSONObject defaultBatteryDescription() {
    return JSONObject{
        {"Type", "InternalBattery"},
        {"Current Capacity", 80},
        {"Max Capacity", 100},
        {"Power Source State", "AC Power"},
        {"Is Charging", true},
        {"Voltage", 12600},
        {"Current", 1500},
        {"Time to Full Charge", 45},
        {"BatteryHealth", "Good"},
    };
}

}  // namespace

// Maps the workspace's names onto the internal Notification set, so these observers share one list
// and one token counter with the thermal and screen observers. A new WorkspaceNotification needs
// its own case: without one, its handler would be registered under the starting value,
// sessionDidBecomeActive.
NotificationObserverToken SimulatedMac::SimWorkspace::addObserver(WorkspaceNotification name,
                                                                 NotificationHandler handler) {
    Notification notification = Notification::sessionDidBecomeActive;
    switch (name) {
        case WorkspaceNotification::sessionDidBecomeActive: notification = Notification::sessionDidBecomeActive; break;
        case WorkspaceNotification::sessionDidResignActive: notification = Notification::sessionDidResignActive; break;
        case WorkspaceNotification::screensDidWake: notification = Notification::screensDidWake; break;
        case WorkspaceNotification::screensDidSleep: notification = Notification::screensDidSleep; break;
        case WorkspaceNotification::willSleep: notification = Notification::willSleep; break;
        case WorkspaceNotification::didWake: notification = Notification::didWake; break;
        case WorkspaceNotification::willPowerOff: notification = Notification::willPowerOff; break;
    }
    return mac_.addObserver(notification, std::move(handler));
}

// Keeps at most one entry per identifier. A repeated identifier drops the old request and puts the
// new one at the end, so adding a, b and then a again leaves b, a.
void SimulatedMac::UserNotifications::add(UserNotificationRequest request) {
    std::lock_guard lock(mac_.mutex_);
    auto& list = mac_.userNotifications_;
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const UserNotificationRequest& r) { return r.identifier == request.identifier; });
    if (same != list.end()) list.erase(same);
    list.push_back(std::move(request));
}

// An identifier that is not listed changes nothing, and response observers are not told of a
// withdrawal.
void SimulatedMac::UserNotifications::withdraw(const std::string& identifier) {
    std::lock_guard lock(mac_.mutex_);
    std::erase_if(mac_.userNotifications_, [&](const UserNotificationRequest& r) { return r.identifier == identifier; });
}

// A Closed event takes the notification off the list before the observers hear of it, so they no
// longer find it in userNotifications; other events leave it listed. The observers are told even
// when no listed notification has the response's identifier.
void SimulatedMac::respondToUserNotification(const UserNotificationResponse& response) {
    if (std::holds_alternative<UserNotificationResponse::Closed>(response.event)) {
        std::lock_guard lock(mutex_);
        std::erase_if(userNotifications_,
                      [&](const UserNotificationRequest& r) { return r.identifier == response.identifier; });
    }
    // Told after the lock is released, so that an observer can add or withdraw notifications from
    // its callback.
    userNotificationCenter_->observers.tell(response);
}

// Answers before it returns, on the caller's thread, from the current setting and whatever the
// options ask for. A refusal is reported as false with a null second argument, not as an error.
void SimulatedMac::UserNotifications::requestAuthorization(UserNotificationAuthorizationOptions,
                                                            AuthorizationHandler handler) {
    bool allowed = false;
    {
        std::lock_guard lock(mac_.mutex_);
        allowed = mac_.userNotificationsAllowed_;
    }
    // The flag was copied under the lock, so the handler runs without it and may call add straight
    // away.
    handler(allowed, nullptr);
}

void SimulatedMac::setUserNotificationsAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    userNotificationsAllowed_ = allowed;
}

// The request is recorded whether or not it is refused. When it is accepted, the willSleep
// handlers have already run by the time true is returned; nothing here posts didWake afterwards.
bool SimulatedMac::SystemPower::requestSystemSleep() {
    bool refused = false;
    {
        std::lock_guard lock(mac_.mutex_);
        mac_.systemPowerRequests_.push_back(SystemPowerRequest::sleep);
        refused = mac_.refusesSystemSleep_;
    }
    // post takes the mutex itself and runs handlers, so the block above has to end first.
    if (!refused) mac_.post(Notification::willSleep);
    return !refused;
}

// Records the request first, as requestSystemSleep does. A refusal is known at once and returned
// as notShown, so the RefusedLater callback is not used. Otherwise willPowerOff is posted before
// the return, as if the shutdown were already going ahead.
SystemPowerControl::ShutdownConfirmation SimulatedMac::SystemPower::requestShutdownConfirmation(double, RefusedLater) {
    bool refused = false;
    {
        std::lock_guard lock(mac_.mutex_);
        mac_.systemPowerRequests_.push_back(SystemPowerRequest::shutdownConfirmation);
        refused = mac_.refusesShutdownRequests_;
    }
    if (refused) return ShutdownConfirmation::notShown;
    mac_.post(Notification::willPowerOff);
    return ShutdownConfirmation::sessionDialog;
}

void SimulatedMac::setRefusesSystemSleep(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesSystemSleep_ = refuses;
}

void SimulatedMac::setRefusesShutdownRequests(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesShutdownRequests_ = refuses;
}

// A copy in the order the requests were made, refused ones included.
std::vector<SimulatedMac::SystemPowerRequest> SimulatedMac::systemPowerRequests() const {
    std::lock_guard lock(mutex_);
    return systemPowerRequests_;
}

SystemPowerControl& SimulatedMac::systemPowerControl() { return *systemPowerControl_; }

// Sets the starting battery and builds the service objects, which keep a reference to this object.
// It takes no lock, so it has to run before other threads can reach the simulated Mac.
void SimulatedMac::makeSystemServices() {
    powerSources_ = JSONValue(JSONValue::Array{defaultBatteryDescription()});
    powerSourceService_ = std::make_unique<PowerSources>(*this);
    processInfoService_ = std::make_unique<ProcessInfo>(*this);
    workspace_ = std::make_unique<SimWorkspace>(*this);
    screenService_ = std::make_unique<Screens>(*this);
    inputEventSource_ = std::make_unique<Input>(*this);
    userNotificationCenter_ = std::make_unique<UserNotifications>(*this);
    systemPowerControl_ = std::make_unique<SystemPower>(*this);
}

std::optional<JSONValue> SimulatedMac::powerSources() const {
    std::lock_guard lock(mutex_);
    return powerSources_;
}

// An empty optional is stored as it is and is what copyPowerSources then returns, which is
// distinct from an array with no sources in it. No notification is posted, so a reader sees the
// change on its next read.
void SimulatedMac::setPowerSources(std::optional<JSONValue> sources) {
    std::lock_guard lock(mutex_);
    powerSources_ = std::move(sources);
}

// Wraps the description in an array of one, which replaces the whole list of sources and not just
// the battery in it. The lock is taken in setPowerSources.
void SimulatedMac::setBatteryDescription(JSONObject description) {
    setPowerSources(JSONValue(JSONValue::Array{JSONValue(std::move(description))}));
}

bool SimulatedMac::isLowPowerModeEnabled() const {
    std::lock_guard lock(mutex_);
    return lowPowerMode_;
}

void SimulatedMac::setLowPowerModeEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    lowPowerMode_ = enabled;
}

int SimulatedMac::thermalState() const {
    std::lock_guard lock(mutex_);
    return thermalState_;
}

// Posts only on a real change: going from 0 to 2 runs the observers once, and setting 2 again does
// nothing.
void SimulatedMac::setThermalState(int state) {
    {
        // The comparison and the write share one lock, so two threads that set the same new value
        // cause one notification between them.
        std::lock_guard lock(mutex_);
        if (thermalState_ == state) return;
        thermalState_ = state;
    }
    post(Notification::thermalStateDidChange);
}

double SimulatedMac::secondsSinceLastInput() const {
    std::lock_guard lock(mutex_);
    return secondsSinceLastInput_;
}

void SimulatedMac::setSecondsSinceLastInput(double seconds) {
    std::lock_guard lock(mutex_);
    secondsSinceLastInput_ = seconds;
}

bool SimulatedMac::isSessionActive() const {
    std::lock_guard lock(mutex_);
    return sessionActive_;
}

// Observers of becoming active and of resigning are separate, so one change reaches only the kind
// that matches the new value. Setting the current value again posts nothing.
void SimulatedMac::setSessionActive(bool active) {
    {
        std::lock_guard lock(mutex_);
        if (sessionActive_ == active) return;
        sessionActive_ = active;
    }
    post(active ? Notification::sessionDidBecomeActive : Notification::sessionDidResignActive);
}

std::vector<std::string> SimulatedMac::sleepLocksOfOtherUsers() const {
    std::lock_guard lock(mutex_);
    return sleepLocksOfOtherUsers_;
}

void SimulatedMac::setSleepLocksOfOtherUsers(std::vector<std::string> holders) {
    std::lock_guard lock(mutex_);
    sleepLocksOfOtherUsers_ = std::move(holders);
}

bool SimulatedMac::areScreensAwake() const {
    std::lock_guard lock(mutex_);
    return screensAwake_;
}

// Changes only the flag and its notifications. The list from displays does not depend on it, so
// sleeping screens are still listed.
void SimulatedMac::setScreensAwake(bool awake) {
    {
        std::lock_guard lock(mutex_);
        if (screensAwake_ == awake) return;
        screensAwake_ = awake;
    }
    post(awake ? Notification::screensDidWake : Notification::screensDidSleep);
}

// Returns the identifier to pass to disconnectExternalDisplay. The counter only goes up here, so a
// display connected again gets a new identifier. Observers run before the caller has the
// identifier, but they already find the display in displays.
std::uint32_t SimulatedMac::connectExternalDisplay() {
    std::uint32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextDisplayID_++;
        externalDisplays_.push_back(id);
    }
    post(Notification::screenParametersDidChange);
    return id;
}

void SimulatedMac::disconnectExternalDisplay(std::uint32_t displayID) {
    {
        std::lock_guard lock(mutex_);
        // An unknown or already disconnected identifier leaves the list as it was, so no change is
        // announced.
        if (std::erase(externalDisplays_, displayID) == 0) return;
    }
    post(Notification::screenParametersDidChange);
}

// The built-in display comes first and only while the lid is open, then the external ones in the
// order they were connected. With the lid closed and one external display the result is a single
// entry whose second field is false; with none it is empty.
std::vector<DisplayDescription> SimulatedMac::displays() const {
    // Read before the lock is taken, so the lid and the external displays are two separate
    // readings.
    bool lidClosed = isLidClosed();
    std::lock_guard lock(mutex_);
    std::vector<DisplayDescription> list;
    if (!lidClosed) list.push_back({kBuiltinDisplayID, true});
    for (std::uint32_t id : externalDisplays_) list.push_back({id, false});
    return list;
}

// The token's number comes from the counter that addApplicationTerminationObserver also uses, so a
// number names one observer across both lists.
NotificationObserverToken SimulatedMac::addObserver(Notification name, NotificationHandler handler) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = nextObserverID_++;
    observers_.push_back({id, name, std::move(handler)});
    return {id};
}

// The token does not say which list it belongs to, so both are searched. A token already removed
// matches nothing and is ignored. Handlers that post or terminateApplication has already copied
// still run once more.
void SimulatedMac::removeObserver(NotificationObserverToken token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const Observer& o) { return o.id == token.id; });
    std::erase_if(terminationObservers_, [&](const TerminationObserver& o) { return o.id == token.id; });
}

// Without a list the handler hears of any application that terminates. With one it hears only of
// the processes in it, so an empty list is not the same as no list: it matches nothing.
NotificationObserverToken SimulatedMac::addApplicationTerminationObserver(
    ApplicationTerminationHandler handler, std::optional<std::vector<std::int32_t>> only) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = nextObserverID_++;
    terminationObservers_.push_back({id, std::move(handler), std::move(only)});
    return {id};
}

std::size_t SimulatedMac::allProcessTerminationObserverCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(terminationObservers_.begin(), terminationObservers_.end(),
                                                  [](const TerminationObserver& o) { return !o.only; }));
}

// The rest after the observers without a list are taken away: with three observers, one of them
// without a list, the answer is 2. An observer with an empty list counts as chosen.
std::size_t SimulatedMac::chosenProcessTerminationObserverCount() const {
    std::lock_guard lock(mutex_);
    return terminationObservers_.size() - static_cast<std::size_t>(std::count_if(
        terminationObservers_.begin(), terminationObservers_.end(), [](const TerminationObserver& o) { return !o.only; }));
}

std::vector<RunningApplication> SimulatedMac::runningApplications() const {
    std::lock_guard lock(mutex_);
    return launchedApplications_;
}

// Appends without looking for the same process identifier and tells no observer.
void SimulatedMac::launchApplication(RunningApplication application) {
    std::lock_guard lock(mutex_);
    launchedApplications_.push_back(std::move(application));
}

// Removes the first application with this process identifier and tells the observers that apply.
// An identifier that is not running returns early, so terminating the same process twice is
// announced once.
void SimulatedMac::terminateApplication(std::int32_t processIdentifier) {
    std::optional<RunningApplication> terminated;
    std::vector<ApplicationTerminationHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(launchedApplications_.begin(), launchedApplications_.end(),
                                  [&](const RunningApplication& a) { return a.processIdentifier == processIdentifier; });
        if (found == launchedApplications_.end()) return;
        // Copied before the erase, which ends the life of the listed entry. The copy is marked as
        // terminated for the handlers, while runningApplications no longer contains it.
        terminated = *found;
        terminated->isTerminated = true;
        launchedApplications_.erase(found);
        for (const auto& observer : terminationObservers_) {
            // Skips an observer only if it has a list and this process is not in it; one without a
            // list falls through and is told.
            if (observer.only && std::find(observer.only->begin(), observer.only->end(), processIdentifier) ==
                                     observer.only->end()) {
                continue;
            }
            handlers.push_back(observer.handler);
        }
    }
    // Outside the lock, as handlers read the state back.
    for (const auto& handler : handlers) handler(*terminated);
}

// Runs the handlers in the order they were added and returns when the last is done. Since they are
// copied first, a handler may add or remove observers without disturbing the loop, and one added
// meanwhile waits for the next post.
void SimulatedMac::post(Notification name) {
    // Handlers run outside the lock, as they read the state back.
    std::vector<NotificationHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& observer : observers_) {
            if (observer.name == name) handlers.push_back(observer.handler);
        }
    }
    for (const auto& handler : handlers) handler();
}

std::vector<UserNotificationRequest> SimulatedMac::userNotifications() const {
    std::lock_guard lock(mutex_);
    return userNotifications_;
}

void SimulatedMac::clearUserNotifications() {
    std::lock_guard lock(mutex_);
    userNotifications_.clear();
}

// These accessors dereference what makeSystemServices built, so calling one before it has run is
// undefined. The references stay owned by the simulated Mac.
PowerSourceService& SimulatedMac::powerSourceService() { return *powerSourceService_; }
ProcessInfoService& SimulatedMac::processInfoService() { return *processInfoService_; }
Workspace& SimulatedMac::workspace() { return *workspace_; }
ScreenService& SimulatedMac::screenService() { return *screenService_; }
InputEventSource& SimulatedMac::inputEventSource() { return *inputEventSource_; }
UserNotificationCenter& SimulatedMac::userNotificationCenter() { return *userNotificationCenter_; }

}  // namespace zolvat::platform

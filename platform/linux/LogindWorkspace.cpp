/*
 * Turns system bus signals, screen saver changes and process exits into calls to registered
 * observers. Bus handlers run while the connection is locked, so they just read the message and
 * hand the rest to `afterDispatch`, whose tasks may call the bus again. Before a sleep or shutdown
 * the observers are told first and the delay lock is dropped afterwards, which lets logind go on;
 * a wake or a cancelled shutdown takes it again. `lock_` guards the observer maps, the loop, the
 * session-end handler and the delay lock, and is released before observers are called.
 */
#include "platform/linux/LogindWorkspace.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/MainLoop.hpp"
#include "platform/linux/DesktopScreenSaver.hpp"
#include "platform/linux/Logind.hpp"
#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {

// The Boolean argument of PrepareForSleep and PrepareForShutdown.
std::optional<bool> starting(sd_bus_message* signal) {
    // sd-bus stores a "b" value in an int, so a `bool` here would be too small for what it writes.
    // A message without the argument gives nothing, and the callers then ignore the signal.
    int flag = 0;
    if (sd_bus_message_read(signal, "b", &flag) <= 0) return std::nullopt;
    return flag != 0;
}

// Whether a lock on `what`, logind's colon-separated list, keeps the machine from sleeping.
bool keepsTheMachineAwake(std::string_view what) {
    // Whole parts are compared, not substrings: "shutdown:sleep" first yields "shutdown", then
    // drops 9 characters and matches "sleep", while "handle-lid-switch" matches nothing. An empty
    // list gives false.
    while (!what.empty()) {
        const auto colon = what.find(':');
        const std::string_view part = what.substr(0, colon);
        if (part == "sleep" || part == "idle") return true;
        if (colon == std::string_view::npos) break;
        what.remove_prefix(colon + 1);
    }
    return false;
}

// The names of the holders in a ListInhibitors reply (what, who, why, mode, uid, pid) whose
// blocking locks keep the machine awake and who run as a user other than `self`, each once.
std::vector<std::string> otherUsersSleepLockHolders(sd_bus_message* reply, uid_t self) {
    std::vector<std::string> holders;
    if (reply == nullptr || sd_bus_message_enter_container(reply, 'a', "(ssssuu)") <= 0) return holders;
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
    // The strings point into the reply and are valid just as long as it is, so the names that are
    // kept are copied into `holders`. A read error ends the loop like the end of the array, with
    // the names found so far.
    while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
        // "delay" locks are passed over, since they only postpone a sleep for a while.
        if (uid == self || std::string_view(mode) != "block" || !keepsTheMachineAwake(what)) continue;
        if (std::find(holders.begin(), holders.end(), who) == holders.end()) holders.emplace_back(who);
    }
    return holders;
}

}  // namespace

LogindWorkspace::LogindWorkspace(MessageBus* systemBus, std::optional<std::string> sessionPath,
                                 ProcessApplications::Sources applications, DesktopScreenSaver* screenSaver)
    : bus_(systemBus),
      applications_(std::make_unique<ProcessApplications>(
          std::move(applications), [this](const RunningApplication& application) { postTermination(application); })) {
    // Set up before the check for a bus, so the screen notices come even when `systemBus` is null.
    if (screenSaver != nullptr) {
        screenSaver->observeActiveChanges([this](bool active) {
            post(active ? WorkspaceNotification::screensDidSleep : WorkspaceNotification::screensDidWake);
        });
    }
    if (bus_ == nullptr) return;
    // Taken before the subscriptions, so that logind already waits when the first sleep or
    // shutdown is announced.
    takeDelayLock();
    std::string failure;
    // Without logind these matches simply never fire; a logind started later is heard.
    bus_->subscribe(logind::kService, logind::kManagerPath, logind::kManagerInterface, "PrepareForSleep",
                    [this](sd_bus_message* signal) {
                        // The flag is read inside the handler, while the signal is still valid;
                        // the deferred task carries the value alone.
                        auto before = starting(signal);
                        if (!before) return;
                        bus_->afterDispatch([this, before] {
                            if (*before) {
                                postBeforeGoing(WorkspaceNotification::willSleep);
                            } else {
                                // The lock is requested before the observers hear of the wake, so
                                // their work does not delay protection for the next sleep.
                                takeDelayLock();
                                post(WorkspaceNotification::didWake);
                            }
                        });
                    },
                    failure);
    bus_->subscribe(logind::kService, logind::kManagerPath, logind::kManagerInterface, "PrepareForShutdown",
                    [this](sd_bus_message* signal) {
                        auto before = starting(signal);
                        if (!before) return;
                        bus_->afterDispatch([this, before] {
                            // PrepareForShutdown(false): the shutdown was cancelled.
                            if (*before) {
                                postBeforeGoing(WorkspaceNotification::willPowerOff);
                            } else {
                                takeDelayLock();
                            }
                        });
                    },
                    failure);
    // Without a session the workspace keeps reporting itself active, and the session-end handler
    // is never run.
    if (!sessionPath) return;
    // The signal below tells changes only, so the starting value has to be asked for. If that
    // fails, `sessionActive_` stays true.
    if (auto active = bus_->property(logind::kService, sessionPath->c_str(), logind::kSessionInterface, "Active", failure);
        active && std::holds_alternative<bool>(*active)) {
        sessionActive_ = std::get<bool>(*active);
    }
    bus_->subscribe(logind::kService, sessionPath->c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
                    [this](sd_bus_message* signal) {
                        auto changed = MessageBus::changedProperties(signal, logind::kSessionInterface);
                        // One signal can carry both State and Active, so a closing session still
                        // goes on to the check of Active.
                        if (changed && textValue(*changed, "State") == "closing") sessionEnded();
                        auto active = changed ? boolValue(*changed, "Active") : std::nullopt;
                        // Signals that leave Active out, or repeat the known value, give no
                        // notice.
                        if (!active || *active == sessionActive_) return;
                        // Stored before the notice is queued, so an observer that asks
                        // `isSessionActive` does not see the old value.
                        sessionActive_ = *active;
                        auto notice = *active ? WorkspaceNotification::sessionDidBecomeActive
                                              : WorkspaceNotification::sessionDidResignActive;
                        bus_->afterDispatch([this, notice] { post(notice); });
                    },
                    failure);
    bus_->subscribe(logind::kService, logind::kManagerPath, logind::kManagerInterface, "SessionRemoved",
                    [this, path = *sessionPath](sd_bus_message* signal) {
                        // The session id comes first in the signal and must be read to reach the
                        // object path, which is what identifies the session here.
                        const char* id = nullptr;
                        const char* removed = nullptr;
                        if (sd_bus_message_read(signal, "so", &id, &removed) <= 0) return;
                        if (path == removed) sessionEnded();
                    },
                    failure);
}

void LogindWorkspace::sessionEnded() {
    // A logout can bring both State "closing" and SessionRemoved; the first one counts and the
    // second stops here.
    if (sessionEnded_) return;
    sessionEnded_ = true;
    bus_->afterDispatch([this] {
        std::function<void()> handler;
        {
            std::lock_guard guard(lock_);
            // Copied under the lock and called outside it, so the handler may itself call
            // `whenSessionEnds`.
            handler = sessionEndHandler_;
        }
        if (handler) handler();
    });
}

// Must be set before the session ends: the end is told once, and a handler set after that is not
// run. A second call replaces the first handler.
void LogindWorkspace::whenSessionEnds(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    sessionEndHandler_ = std::move(handler);
}

// `answer` gets an empty list when there is no bus, when the call cannot be sent, or when logind
// answers with an error. In the first two cases it runs at once on the caller's thread. A reply is
// handled while the bus connection is locked, so `answer` should hand on any work that calls the
// bus.
void LogindWorkspace::findSleepLocksOfOtherUsers(std::function<void(std::vector<std::string>)> answer) const {
    if (bus_ == nullptr) return answer({});
    // Shared, because the reply handler is moved into `callAsync` and is lost if sending fails;
    // the last line still needs `answer` then.
    auto shared = std::make_shared<std::function<void(std::vector<std::string>)>>(std::move(answer));
    std::string failure;
    const bool sent = bus_->callAsync(
        logind::kService, logind::kManagerPath, logind::kManagerInterface, "ListInhibitors",
        [](sd_bus_message*) { return 0; },
        [shared](sd_bus_message* reply, const std::string&) { (*shared)(otherUsersSleepLockHolders(reply, ::getuid())); },
        failure);
    if (!sent) (*shared)({});
}

// Only a pointer is kept, so `loop` must outlive the notices that post to it.
void LogindWorkspace::follow(MainLoop& loop) {
    std::lock_guard guard(lock_);
    loop_ = &loop;
}

bool LogindWorkspace::holdsDelayLock() const {
    std::lock_guard guard(lock_);
    return delayLock_.isOpen();
}

// The call to logind is made without `lock_`, so observers can be added or removed while it waits
// for the answer.
void LogindWorkspace::takeDelayLock() {
    std::string failure;
    // Refused: the notices come as before, only without logind waiting for them.
    auto lock = logind::inhibit(*bus_, "sleep:shutdown", "Recording sleep and shutdown before they happen",
                                logind::InhibitMode::delay, failure);
    std::lock_guard guard(lock_);
    // A lock that is still held is kept, and the new one goes at the end of this method.
    if (!delayLock_.isOpen()) delayLock_ = std::move(lock);
}

void LogindWorkspace::postBeforeGoing(WorkspaceNotification name) {
    post(name);
    // The release may run on the loop long after this method returns, so it holds a weak reference
    // instead of `this`.
    std::weak_ptr<LogindWorkspace*> weak = self_;
    auto release = [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard guard((*self)->lock_);
        (*self)->delayLock_ = Files::FileDescriptor();
    };
    MainLoop* loop = nullptr;
    {
        std::lock_guard guard(lock_);
        loop = loop_;
    }
    // The observers post their work to the loop; what is posted after it runs after it.
    if (loop != nullptr) {
        // Example: an observer posts a write to the loop during `post(name)`; the release queues
        // behind it, so logind waits until the write has run.
        loop->post(release);
    } else {
        release();
    }
}

// Ids come from one counter shared with the termination observers, so a token fits one map at most
// and `removeObserver` needs no kind.
NotificationObserverToken LogindWorkspace::addObserver(WorkspaceNotification name, NotificationHandler handler) {
    std::lock_guard guard(lock_);
    std::uint64_t id = nextObserverID_++;
    observers_.emplace(id, std::make_pair(name, std::move(handler)));
    return {id};
}

// The bus handlers capture `this` and are not removed here, so the bus must have stopped
// dispatching before the workspace is destroyed.
LogindWorkspace::~LogindWorkspace() { applications_->setWatchingExits(false); }

// Undoes what the matching add method switched on. The calls to `applications_` come after `lock_`
// is released, because exits are reported through `postTermination`, which takes the same lock.
void LogindWorkspace::removeObserver(NotificationObserverToken token) {
    bool lastOfEveryProcess = false;
    std::optional<std::vector<std::int32_t>> chosen;
    {
        std::lock_guard guard(lock_);
        observers_.erase(token.id);
        auto found = terminationObservers_.find(token.id);
        if (found == terminationObservers_.end()) return;
        chosen = std::move(found->second.only);
        terminationObservers_.erase(found);
        // With two observers of every process, removing the first leaves the watch on and removing
        // the second ends it. Observers of chosen processes do not count here.
        lastOfEveryProcess = !chosen && std::none_of(terminationObservers_.begin(), terminationObservers_.end(),
                                                     [](const auto& entry) { return !entry.second.only; });
    }
    if (chosen) applications_->stopWatchingExitsOf(*chosen);
    if (lastOfEveryProcess) applications_->setWatchingExits(false);
}

std::vector<std::string> LogindWorkspace::runningApplicationBundleIdentifiers() const {
    return applications_->bundleIdentifiers();
}

std::vector<RunningApplication> LogindWorkspace::runningApplications() const {
    return applications_->runningApplications();
}

NotificationObserverToken LogindWorkspace::addApplicationTerminationObserver(ApplicationTerminationHandler handler) {
    std::uint64_t id = 0;
    {
        std::lock_guard guard(lock_);
        id = nextObserverID_++;
        terminationObservers_.emplace(id, TerminationObserver{std::move(handler), std::nullopt});
    }
    // Switched on after the observer is stored, so an exit reported at once already finds it.
    applications_->setWatchingExits(true);
    return {id};
}

NotificationObserverToken LogindWorkspace::addProcessTerminationObserver(std::vector<std::int32_t> processIdentifiers,
                                                                         ApplicationTerminationHandler handler) {
    std::uint64_t id = 0;
    {
        std::lock_guard guard(lock_);
        id = nextObserverID_++;
        // The list is copied into the observer, as it is needed again below and once more in
        // `removeObserver`. An empty list matches no process, unlike `std::nullopt`, which matches
        // every one.
        terminationObservers_.emplace(id, TerminationObserver{std::move(handler), processIdentifiers});
    }
    applications_->watchExitsOf(processIdentifiers);
    return {id};
}

// Works on copies of the handlers, so they may add or remove observers. One removed by another
// thread during the round can still be called once more.
void LogindWorkspace::postTermination(const RunningApplication& application) {
    std::vector<ApplicationTerminationHandler> handlers;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, observer] : terminationObservers_) {
            const auto& only = observer.only;
            if (only && std::find(only->begin(), only->end(), application.processIdentifier) == only->end()) continue;
            handlers.push_back(observer.handler);
        }
    }
    for (const auto& handler : handlers) handler(application);
}

// Observers run on the calling thread in the order they were added, since the map is sorted by
// rising id. `postBeforeGoing` relies on them having returned when this does.
void LogindWorkspace::post(WorkspaceNotification name) {
    std::vector<NotificationHandler> handlers;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, observer] : observers_) {
            if (observer.first == name) handlers.push_back(observer.second);
        }
    }
    // Outside the lock, as observers may remove themselves.
    for (const auto& handler : handlers) handler();
}

}  // namespace zolvat::platform

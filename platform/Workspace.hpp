#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.hpp"
#include "platform/NotificationObserver.hpp"

namespace zolvat::platform {

enum class WorkspaceNotification {
    sessionDidBecomeActive,
    sessionDidResignActive,
    screensDidWake,
    screensDidSleep,
    willSleep,     // the system is about to sleep
    didWake,       // the system has woken from sleep
    willPowerOff,  // the system is about to shut down or restart
};

// One application of the user's session as the workspace lists it.
struct RunningApplication {
    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> executablePath;  // absolute; absent when the system gives none
    std::optional<Date> launchDate;
    bool isTerminated = false;
    std::optional<std::string> localizedName;  // the name people see; absent when there is none
    // Who runs it and how it was started, so that a person can tell one process from another of
    // the same name; absent where the system does not say.
    std::optional<std::string> ownerName{};
    std::optional<std::string> commandLine{};  // its arguments, separated by spaces
    bool isOwnedByCurrentUser = true;

    bool operator==(const RunningApplication&) const = default;
};

// Receives the application that has just terminated.
using ApplicationTerminationHandler = std::function<void(const RunningApplication&)>;

// The user's workspace: the login session, the screens' sleep, the system's sleep and power-off,
// and the running applications.
class Workspace {
public:
    virtual ~Workspace() = default;

    virtual NotificationObserverToken addObserver(WorkspaceNotification name, NotificationHandler handler) = 0;
    // Whether the user's login session is the one at the machine now; from any thread. Active
    // while the system names no session.
    virtual bool isSessionActive() const = 0;
    // Asks, without waiting, which programs of other users keep the machine from sleeping now (a
    // blocking lock on sleep or on idleness): `answer` runs once, on any thread, with their names,
    // each once; none where the system does not say.
    virtual void findSleepLocksOfOtherUsers(std::function<void(std::vector<std::string> holders)> answer) const = 0;
    // Harmless for an unknown token.
    virtual void removeObserver(NotificationObserverToken token) = 0;

    // The bundle identifiers of the running applications that have one.
    virtual std::vector<std::string> runningApplicationBundleIdentifiers() const = 0;

    // The running applications with their process details, in launch order.
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    // Called once for each application that terminates, on any thread; removed through
    // removeObserver.
    virtual NotificationObserverToken addApplicationTerminationObserver(ApplicationTerminationHandler handler) = 0;
    // The same for these processes alone: only they are watched, so that watching one process
    // costs what one process costs.
    virtual NotificationObserverToken addProcessTerminationObserver(std::vector<std::int32_t> processIdentifiers,
                                                                    ApplicationTerminationHandler handler) = 0;
};

}  // namespace zolvat::platform

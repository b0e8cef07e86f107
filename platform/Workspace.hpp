#pragma once

#include <string>
#include <vector>

#include "platform/NotificationObserver.hpp"

namespace zolvat::platform {

enum class WorkspaceNotification {
    sessionDidBecomeActive,
    sessionDidResignActive,
    screensDidWake,
    screensDidSleep,
    willSleep,     // the system is about to sleep
    willPowerOff,  // the system is about to shut down or restart
};

// The user's workspace: the login session, the screens' sleep, the system's sleep and power-off,
// and the running applications.
class Workspace {
public:
    virtual ~Workspace() = default;

    virtual NotificationObserverToken addObserver(WorkspaceNotification name, NotificationHandler handler) = 0;
    // Harmless for an unknown token.
    virtual void removeObserver(NotificationObserverToken token) = 0;

    // The bundle identifiers of the running applications that have one.
    virtual std::vector<std::string> runningApplicationBundleIdentifiers() const = 0;
};

}  // namespace zolvat::platform

#pragma once

#include <string>
#include <vector>

#include "platform/NotificationObserver.hpp"

namespace zolvat::platform {

enum class WorkspaceNotification { sessionDidBecomeActive, sessionDidResignActive, screensDidWake, screensDidSleep };

// The user's workspace: the login session, the screens' sleep and the running applications.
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

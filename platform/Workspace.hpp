#pragma once

#include "platform/NotificationObserver.hpp"

namespace zolvat::platform {

enum class WorkspaceNotification { sessionDidBecomeActive, sessionDidResignActive, screensDidWake, screensDidSleep };

// The user's workspace: the login session and the screens' sleep.
class Workspace {
public:
    virtual ~Workspace() = default;

    virtual NotificationObserverToken addObserver(WorkspaceNotification name, NotificationHandler handler) = 0;
    // Harmless for an unknown token.
    virtual void removeObserver(NotificationObserverToken token) = 0;
};

}  // namespace zolvat::platform

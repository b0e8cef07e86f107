#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace zolvat::platform {

// A change the administrator's authorisation was not given for: it could not be asked for (no
// authorising program, no agent to show its prompt), or its prompt was dismissed or refused.
// `what()` names the cause in words a person can act on.
class ServiceAuthorizationUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system's registry of the privileged daemons an application bundle carries, each named by
// its launchd property list in the bundle's "Contents/Library/LaunchDaemons".
class ServiceManager {
public:
    // Hears null when the change was made, else the platform's error (a std::system_error). It
    // runs on the main loop, and may run before the call that started the change returns.
    using Completion = std::function<void(std::exception_ptr failure)>;

    virtual ~ServiceManager() = default;

    // The platform's status number: 0 not registered, 1 enabled, 2 awaiting the administrator's
    // approval, 3 not found; anything else is a status the application does not know.
    virtual long long daemonStatus(const std::string& propertyListName) const = 0;
    // A change may wait for the user to authorise it; the main loop turns meanwhile.
    virtual void registerDaemon(const std::string& propertyListName, Completion done) = 0;
    virtual void unregisterDaemon(const std::string& propertyListName, Completion done) = 0;
    // Stops the registered daemon's running instance and starts a new one.
    virtual void restartDaemon(const std::string& propertyListName, Completion done) = 0;
    // Shows the system settings page where the administrator approves background daemons.
    virtual void openSystemSettingsLoginItems() = 0;
    // The changes from beginChanges() to endChanges() are one action's: a platform that asks for
    // the administrator's authorisation for each change asks once for all of them. Outside such a
    // group every change is its own.
    virtual void beginChanges() {}
    virtual void endChanges() {}
};

}  // namespace zolvat::platform

#pragma once

#include <string>

namespace zolvat::platform {

// The system's registry of the privileged daemons an application bundle carries, each named by
// its launchd property list in the bundle's "Contents/Library/LaunchDaemons".
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // The platform's status number: 0 not registered, 1 enabled, 2 awaiting the administrator's
    // approval, 3 not found; anything else is a status the application does not know.
    virtual long long daemonStatus(const std::string& propertyListName) const = 0;
    // Throw std::system_error when the platform refuses.
    virtual void registerDaemon(const std::string& propertyListName) = 0;
    virtual void unregisterDaemon(const std::string& propertyListName) = 0;
    // Shows the system settings page where the administrator approves background daemons.
    virtual void openSystemSettingsLoginItems() = 0;
};

}  // namespace zolvat::platform

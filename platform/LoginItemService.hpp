#pragma once

namespace zolvat::platform {

// Whether the application starts when the user logs in.
enum class LoginItemStatus {
    notRegistered,
    enabled,
    requiresApproval,
    notFound,
    // An item under the application's name that does not start this installation (switched off,
    // or starting another program); registering again mends it.
    startsAnotherProgram,
};

// The application's own login item. Registering and unregistering throw std::system_error when
// the platform refuses.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
    virtual LoginItemStatus status() const = 0;
    // Shows the system's list of login items to the user, where there is one.
    virtual void openSystemSettingsLoginItems() = 0;
};

}  // namespace zolvat::platform

#pragma once

namespace zolvat::platform {

// Asks the system to sleep or to shut down. An accepted request is not yet done: the workspace's
// will-sleep or will-power-off notice confirms it later.
class SystemPowerControl {
public:
    virtual ~SystemPowerControl() = default;

    // False when power management cannot be reached or refuses.
    virtual bool requestSystemSleep() = 0;
    // Asks the login session to show its shutdown confirmation, in which the user can still
    // cancel; false when the request cannot be delivered within `timeoutSeconds`.
    virtual bool requestShutdownConfirmation(double timeoutSeconds) = 0;
};

}  // namespace zolvat::platform
